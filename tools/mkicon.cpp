// mkicon: makes the program's desktop icon from the ship's text drawing.
//
//   mkicon DRAWING SIZE OUTPUT.png
//
// Reads the drawing mkpcx reads (a `legend` of symbol, palette index, red,
// green, blue and a `picture` of 16 rows of 16 symbols) and writes a
// SIZE x SIZE RGBA PNG: each icon pixel takes the drawing pixel under its
// centre (nearest scaling, so a multiple of 16 gives square blocks), in the
// legend's colour; palette index 0, the colour around the ship, is fully
// transparent.
#include <png.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "drawing.h"

namespace {

using tools::kSize;
constexpr int kMaxIconSize = 1024;

struct Pixel {
    uint8_t index = 0;
    uint8_t rgb[3] = {};
};

bool fail(const std::string& message) { return tools::drawing_error("mkicon", message); }

// The drawing's pixels with their colours.
bool parse(const std::string& path, std::vector<Pixel>& pixels) {
    tools::Drawing drawing;
    if (!tools::parse_drawing("mkicon", path, drawing)) return false;
    pixels.assign(kSize * kSize, Pixel{});
    for (int i = 0; i < kSize * kSize; ++i) {
        pixels[i].index = drawing.pixels[i];
        for (int c = 0; c < 3; ++c) pixels[i].rgb[c] = drawing.palette[drawing.pixels[i]][c];
    }
    return true;
}

// The drawing pixel under the centre of icon pixel `i` of `size`.
int source(int i, int size) { return (2 * i + 1) * kSize / (2 * size); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkicon DRAWING SIZE OUTPUT.png\n");
        return 2;
    }
    const std::string size_text = argv[2];
    int size = 0;
    const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (ec != std::errc() || end != size_text.data() + size_text.size() || size < 1 || size > kMaxIconSize) {
        fail("SIZE must be a number from 1 to " + std::to_string(kMaxIconSize) + ", not '" + size_text + "'");
        return 2;
    }
    std::vector<Pixel> drawing;
    if (!parse(argv[1], drawing)) return 1;

    std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const Pixel& p = drawing[source(y, size) * kSize + source(x, size)];
            uint8_t* out = &rgba[(static_cast<size_t>(y) * size + x) * 4];
            const bool clear = p.index == 0;
            out[0] = clear ? 0 : p.rgb[0];
            out[1] = clear ? 0 : p.rgb[1];
            out[2] = clear ? 0 : p.rgb[2];
            out[3] = clear ? 0 : 255;
        }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, argv[3], 0, rgba.data(), 0, nullptr)) {
        fail(std::string("cannot write ") + argv[3] + ": " + image.message);
        return 1;
    }
    return 0;
}
