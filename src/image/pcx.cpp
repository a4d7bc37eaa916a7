// The PCX loader: the run-length decoder and the file wrapper.
#include "image/pcx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "display/display.h"

// The loader's byte count keeps its name, `taille`, though the pixel store's
// size of the same name is in scope: the two are the same quantity whenever
// the driver calls it.
#pragma GCC diagnostic ignored "-Wshadow"

namespace spritedemo {

namespace {
constexpr long kHeaderBytes = 128;
constexpr long kPaletteBytes = 768;
constexpr uint8_t kRunMarker = 0xC0;
}  // namespace

size_t decode_rle(RleState& etat, const uint8_t* octets, size_t n, unsigned char* image, uint32_t taille) {
    size_t i = 0;
    while (i < n && !rle_complete(etat, taille)) {
        uint8_t data = octets[i++];
        if (etat.nb_octets >= 0) {
            for (int k = 0; k < etat.nb_octets && etat.index < taille; ++k) image[etat.index++] = data;
            etat.nb_octets = -1;
            etat.packet_seen = true;
        } else if ((data & kRunMarker) == kRunMarker) {
            etat.nb_octets = data & 0x3F;
        } else {
            if (etat.index < taille) image[etat.index++] = data;
            etat.packet_seen = true;
        }
    }
    return i;
}

namespace {

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

int refuse(const char** reason, const char* why) {
    if (reason) *reason = why;
    return 0;
}

// Opens `nomfich` for reading if it is a regular file. The open never waits
// (a FIFO without a writer would block it for ever); anything that is not a
// regular file is refused at once. Null with `reason` set otherwise.
std::FILE* open_picture(const char* nomfich, const char** reason) {
    static char message[4096 + 128];
    const int fd = open(nomfich, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // The directory looked in, so that a user who ran the program from
        // elsewhere sees where it was sought.
        const int why = errno;
        char directory[4096];
        if (getcwd(directory, sizeof directory) == nullptr) std::strcpy(directory, ".");
        std::snprintf(message, sizeof message, "cannot be opened in %s: %s", directory, std::strerror(why));
        refuse(reason, message);
        return nullptr;
    }
    struct stat st {};
    const char* kind = nullptr;
    if (fstat(fd, &st) != 0)
        kind = "cannot be examined";
    else if (S_ISDIR(st.st_mode))
        kind = "is a directory, not a picture file";
    else if (S_ISFIFO(st.st_mode))
        kind = "is a FIFO, not a picture file";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        kind = "is a device, not a picture file";
    else if (!S_ISREG(st.st_mode))
        kind = "is not a regular file";
    std::FILE* file = nullptr;
    if (kind == nullptr && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        refuse(reason, kind != nullptr ? kind : "cannot be read");
    }
    return file;
}

}  // namespace

int loadpcx(const char* nomfich, uint32_t taille, unsigned char* image, const char** reason) {
    std::unique_ptr<std::FILE, CloseFile> fichpcx(open_picture(nomfich, reason));
    if (!fichpcx) return 0;

    uint8_t palette[kPaletteBytes];
    if (std::fseek(fichpcx.get(), 0, SEEK_END) != 0) return refuse(reason, "cannot be read");
    long length = std::ftell(fichpcx.get());
    if (length < kHeaderBytes + kPaletteBytes) return refuse(reason, "file too short to hold a header and a palette");
    if (std::fseek(fichpcx.get(), -kPaletteBytes, SEEK_END) != 0 ||
        std::fread(palette, 1, kPaletteBytes, fichpcx.get()) != static_cast<size_t>(kPaletteBytes))
        return refuse(reason, "cannot read the palette");

    // Decode into a scratch copy first: a picture cut short changes nothing.
    std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[taille ? taille : 1]);
    if (!pixels) return refuse(reason, "no memory to decode the picture");
    if (std::fseek(fichpcx.get(), kHeaderBytes, SEEK_SET) != 0) return refuse(reason, "cannot be read");
    RleState etat;
    uint8_t block[4096];
    while (!rle_complete(etat, taille)) {
        size_t got = std::fread(block, 1, sizeof block, fichpcx.get());
        if (got == 0) return refuse(reason, "pixel data ends before the picture is complete");
        decode_rle(etat, block, got, pixels.get(), taille);
    }

    for (uint16_t coul = 0; coul < 256; ++coul)
        setpal(static_cast<uint8_t>(coul), palette[3 * coul] >> 2, palette[3 * coul + 1] >> 2,
               palette[3 * coul + 2] >> 2);
    std::memcpy(image, pixels.get(), taille);
    return 1;
}

}  // namespace spritedemo
