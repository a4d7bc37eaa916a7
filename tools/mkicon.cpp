// mkicon: makes the program's icons from the ship's text drawing.
//
//   mkicon DRAWING SIZE OUTPUT.png
//   mkicon DRAWING SIZE OUTPUT.svg
//   mkicon DRAWING SIZE OUTPUT.h
//
// Reads the drawing mkpcx reads (a `legend` of symbol, palette index, red,
// green, blue and a `picture` of 16 rows of 16 symbols) and writes a
// SIZE x SIZE icon: as PNG (the desktop's), RGBA where each icon pixel takes
// the drawing pixel under its centre (nearest scaling, so a multiple of 16
// gives square blocks), in the legend's colour; or as SVG (the web page's),
// each drawing pixel a square, with crisp edges at any size; or as a C++
// header (the window's own icon), the PNG's pixels as `frontend::kIcon`, row
// by row in 0xAARRGGBB, `frontend::kIconSize` on a side. Palette index 0, the
// colour around the ship, is fully transparent. Built without libpng (as for
// the web page, compiled to WebAssembly), it writes no PNG.
#if __has_include(<png.h>)
#include <png.h>
#define MKICON_PNG 1
#endif

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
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

// The drawing as SVG: one path a colour, each row's runs of that colour as
// rectangles one pixel high.
std::string svg(const std::vector<Pixel>& drawing, int size) {
    std::map<uint32_t, std::string> paths;  // colour -> path data
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize;) {
            const Pixel& p = drawing[y * kSize + x];
            int run = 1;
            while (x + run < kSize && drawing[y * kSize + x + run].index == p.index) ++run;
            if (p.index != 0) {
                const uint32_t colour = uint32_t{p.rgb[0]} << 16 | uint32_t{p.rgb[1]} << 8 | p.rgb[2];
                paths[colour] += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(run) +
                                 "v1h-" + std::to_string(run) + "z";
            }
            x += run;
        }
    std::string out = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(size) + "' height='" +
                      std::to_string(size) + "' viewBox='0 0 16 16' shape-rendering='crispEdges'>";
    for (const auto& [colour, d] : paths) {
        char fill[8];
        std::snprintf(fill, sizeof fill, "#%06x", static_cast<unsigned>(colour));
        out += std::string("<path fill='") + fill + "' d='" + d + "'/>";
    }
    return out + "</svg>\n";
}

// The drawing as SIZE x SIZE RGBA, nearest scaled.
std::vector<uint8_t> rgba(const std::vector<Pixel>& drawing, int size) {
    // The drawing pixel under the centre of icon pixel `i`.
    auto source = [size](int i) { return (2 * i + 1) * kSize / (2 * size); };
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const Pixel& p = drawing[source(y) * kSize + source(x)];
            uint8_t* out = &pixels[(static_cast<size_t>(y) * size + x) * 4];
            const bool clear = p.index == 0;
            out[0] = clear ? 0 : p.rgb[0];
            out[1] = clear ? 0 : p.rgb[1];
            out[2] = clear ? 0 : p.rgb[2];
            out[3] = clear ? 0 : 255;
        }
    return pixels;
}

// The drawing as a C++ header of its SIZE x SIZE pixels.
std::string header(const std::vector<Pixel>& drawing, int size) {
    const std::vector<uint8_t> pixels = rgba(drawing, size);
    std::string out =
        "// The window's icon, drawn by mkicon from the ship's drawing: do not edit.\n"
        "#pragma once\n\n#include <cstdint>\n\nnamespace frontend {\n\nconstexpr int kIconSize = " +
        std::to_string(size) + ";\nconstexpr uint32_t kIcon[] = {";
    for (size_t i = 0; i < pixels.size(); i += 4) {
        char word[16];
        std::snprintf(word, sizeof word, "0x%02X%02X%02X%02Xu,", pixels[i + 3], pixels[i], pixels[i + 1],
                      pixels[i + 2]);
        out += (i % 32 == 0 ? "\n    " : " ") + std::string(word);
    }
    return out + "\n};\n\n}  // namespace frontend\n";
}

// The drawing as a SIZE x SIZE RGBA PNG.
bool write_png(const std::vector<Pixel>& drawing, int size, const std::string& output) {
#ifndef MKICON_PNG
    (void)drawing, (void)size;
    return fail("built without libpng: it writes no PNG, not " + output);
#else
    const std::vector<uint8_t> pixels = rgba(drawing, size);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, output.c_str(), 0, pixels.data(), 0, nullptr))
        return fail("cannot write " + output + ": " + image.message);
    return true;
#endif
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkicon DRAWING SIZE OUTPUT.png|OUTPUT.svg|OUTPUT.h\n");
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
    const std::string output = argv[3];
    if (ends_with(output, ".svg") || ends_with(output, ".h")) {
        std::ofstream out(output, std::ios::binary);
        out << (ends_with(output, ".h") ? header(drawing, size) : svg(drawing, size));
        return out.flush() ? 0 : (fail("cannot write " + output), 1);
    }
    return write_png(drawing, size, output) ? 0 : 1;
}
