// Fuzzes the picture decoder. The input's first two bytes choose the pixel
// count, the third how the rest is cut into blocks; the rest is a PCX file.
// Checks that decoding it whole and in blocks agree with each other and with
// a plain reading of the run-length scheme, into buffers of exactly the
// pixel count, and that loadpcx accepts the file exactly when its data is
// whole, then holds those pixels and the palette cut to 6 bits.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/pcx.h"
#include "platform/pc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The scheme read plainly: a byte C0h-FFh repeats the next byte (its low six
// bits times), any other byte is one pixel; packets go on until `size`
// pixels are there, a run past the end is cut. Nullopt when the data ends first.
std::optional<Bytes> decode_plainly(const uint8_t* data, size_t n, uint32_t size) {
    Bytes out;
    bool packet = false;
    size_t i = 0;
    while (!(packet && out.size() >= size)) {
        if (i >= n) return std::nullopt;
        const uint8_t b = data[i++];
        int count = 1;
        uint8_t value = b;
        if ((b & 0xC0) == 0xC0) {
            if (i >= n) return std::nullopt;
            count = b & 0x3F;
            value = data[i++];
        }
        for (int k = 0; k < count && out.size() < size; ++k) out.push_back(value);
        packet = true;
    }
    return out;
}

// memcmp, also for no bytes (when a pointer may be null).
bool same(const uint8_t* a, const uint8_t* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_pcx: %s\n", what);
        std::abort();
    }
}

// Decodes `data` in blocks whose sizes come from `seed`, into a buffer of
// exactly `size` bytes. Returns the bytes consumed.
size_t decode_in_blocks(const uint8_t* data, size_t n, uint32_t size, uint8_t seed, spritedemo::RleState& state,
                        unsigned char* image) {
    size_t at = 0;
    uint32_t step = seed;
    while (at < n && !spritedemo::rle_complete(state, size)) {
        step = step * 1103515245u + 12345u;
        const size_t block = std::min<size_t>(n - at, 1 + (step >> 16) % 9);
        const size_t used = spritedemo::decode_rle(state, data + at, block, image, size);
        check(used <= block, "more bytes consumed than given");
        at += used;
        if (used < block) check(spritedemo::rle_complete(state, size), "stopped early without being done");
    }
    return at;
}

// A memory file holding the input, reachable by a path as loadpcx needs.
std::string as_file(const uint8_t* data, size_t n) {
    static const int fd = memfd_create("vaisseau.pcx", 0);
    check(fd >= 0, "memfd_create failed");
    check(ftruncate(fd, 0) == 0 && pwrite(fd, data, n, 0) == static_cast<ssize_t>(n), "cannot write the memory file");
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint32_t pixels = (data[0] | data[1] << 8) % 1024;
    const uint8_t seed = data[2];
    data += 3;
    size -= 3;

    // Whole, in blocks, and plainly, over the bytes after a 128-byte header.
    const uint8_t* stream = size > 128 ? data + 128 : data + size;
    const size_t stream_size = size > 128 ? size - 128 : 0;
    const std::optional<Bytes> plain = decode_plainly(stream, stream_size, pixels);

    std::unique_ptr<unsigned char[]> whole(new unsigned char[pixels]);
    std::unique_ptr<unsigned char[]> blocks(new unsigned char[pixels]);
    std::memset(whole.get(), 0xEE, pixels);
    std::memset(blocks.get(), 0xEE, pixels);
    spritedemo::RleState a, b;
    const size_t used_whole = spritedemo::decode_rle(a, stream, stream_size, whole.get(), pixels);
    const size_t used_blocks = decode_in_blocks(stream, stream_size, pixels, seed, b, blocks.get());
    check(used_whole == used_blocks, "whole and blocks consumed different counts");
    check(a.index == b.index && a.packet_seen == b.packet_seen && a.nb_octets == b.nb_octets, "states differ");
    check(spritedemo::rle_complete(a, pixels) == plain.has_value(), "done, or not, unlike the plain reading");
    check(same(whole.get(), blocks.get(), pixels), "whole and blocks decoded different pixels");
    if (plain) check(same(whole.get(), plain->data(), pixels), "pixels differ from the plain reading");

    // The file: loaded exactly when there is room for header and palette and
    // its data is whole; otherwise nothing changes.
    uint8_t dac_before[256][3];
    std::memcpy(dac_before, pc::machine().dac().entries(), sizeof dac_before);
    std::unique_ptr<unsigned char[]> image(new unsigned char[pixels]);
    std::memset(image.get(), 0xEE, pixels);
    const char* why = nullptr;
    const int loaded = spritedemo::loadpcx(as_file(data, size).c_str(), pixels, image.get(), &why);
    const bool whole_picture = size >= 128 + 768 && plain.has_value();
    check(loaded == (whole_picture ? 1 : 0), "loadpcx disagrees with the plain reading");
    if (loaded) {
        check(same(image.get(), plain->data(), pixels), "loaded pixels differ");
        const uint8_t* palette = data + size - 768;
        const uint8_t(*dac)[3] = pc::machine().dac().entries();
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) check(dac[i][c] == palette[3 * i + c] >> 2, "palette not cut to 6 bits");
    } else {
        check(why != nullptr && *why != '\0', "a refusal without a reason");
        check(std::memcmp(dac_before, pc::machine().dac().entries(), sizeof dac_before) == 0, "DAC changed on failure");
        for (uint32_t i = 0; i < pixels; ++i) check(image[i] == 0xEE, "image changed on failure");
    }
    return 0;
}
