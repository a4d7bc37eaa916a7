// Reading 256-colour PCX pictures: the run-length decoder over bytes in
// memory, and `loadpcx`, which reads a file, programs its palette into the
// DAC and decodes a caller-given number of pixel bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace spritedemo {

// Where a run-length stream stands between two blocks of input.
struct RleState {
    uint32_t index = 0;        // bytes stored so far
    int nb_octets = -1;        // >= 0: a run marker was read, its value byte is next
    bool packet_seen = false;  // at least one packet was decoded
};

// Decodes bytes until `taille` pixel bytes have been produced (tested after
// each packet; a run that would go past `taille` is cut there). Returns how
// many input bytes were consumed; fewer than `n` means the picture is done.
size_t decode_rle(RleState& etat, const uint8_t* octets, size_t n, unsigned char* image, uint32_t taille);

// True once `taille` bytes have been produced.
inline bool rle_complete(const RleState& etat, uint32_t size) { return etat.packet_seen && etat.index >= size; }

// Reads `nomfich`: its last 768 bytes are the palette (8-bit components, cut
// to 6 bits), pixel data starts at offset 128. Returns 1 on success. Returns 0
// when the file cannot be opened, is not a regular file (a directory, a FIFO,
// a device: refused at once, never waited on), or is not a whole picture (too
// short for the header and palette, or pixel data ending before `taille`
// bytes): the DAC and `image` are then left as they were, and `reason` (if
// given) says why.
int loadpcx(const char* nomfich, uint32_t taille, unsigned char* image, const char** reason = nullptr);

}  // namespace spritedemo
