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
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 16;
constexpr int kMaxIconSize = 1024;

struct Pixel {
    uint8_t index = 0;
    uint8_t rgb[3] = {};
};

bool fail(const std::string& message) {
    std::fprintf(stderr, "mkicon: %s\n", message.c_str());
    return false;
}

bool parse(const std::string& path, std::vector<Pixel>& pixels) {
    std::ifstream in(path);
    if (!in) return fail("cannot read " + path);
    std::map<char, Pixel> legend;
    enum { none, in_legend, in_picture } section = none;
    std::string line;
    int row = 0, number = 0;
    pixels.assign(kSize * kSize, Pixel{});
    while (std::getline(in, line)) {
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (section != in_picture && (line.empty() || line[0] == ';')) continue;
        if (line == "legend") {
            section = in_legend;
        } else if (line == "picture") {
            section = in_picture;
        } else if (section == in_legend) {
            std::istringstream fields(line);
            std::string symbol;
            int index, r, g, b;
            if (!(fields >> symbol >> index >> r >> g >> b) || symbol.size() != 1 || index < 0 || index > 255 ||
                r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
                return fail(where + "legend line must be: symbol index red green blue");
            if (legend.count(symbol[0])) return fail(where + "symbol '" + symbol + "' given twice");
            legend[symbol[0]] = Pixel{static_cast<uint8_t>(index),
                                      {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)}};
        } else if (section == in_picture) {
            if (row == kSize) return fail(where + "the picture has more than 16 rows");
            if (line.size() != kSize) return fail(where + "a picture row must have 16 symbols");
            for (int x = 0; x < kSize; ++x) {
                auto it = legend.find(line[x]);
                if (it == legend.end()) return fail(where + "symbol '" + line.substr(x, 1) + "' is not in the legend");
                pixels[row * kSize + x] = it->second;
            }
            ++row;
        } else {
            return fail(where + "expected 'legend' or 'picture'");
        }
    }
    if (row != kSize) return fail(path + ": the picture must have 16 rows");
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
