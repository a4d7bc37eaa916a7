// The ship's text drawing, as the tools read it: a `legend` (symbol, palette
// index, red, green, blue) and a `picture` of 16 rows of 16 symbols; ';' at
// the start of a line outside the picture starts a comment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tools {

inline constexpr int kSize = 16;

// The drawing: 16 x 16 palette indices and the palette (8-bit components;
// entries no symbol names are black).
struct Drawing {
    uint8_t pixels[kSize * kSize] = {};
    uint8_t palette[256][3] = {};
};

// Says what is wrong with the drawing on standard error, `tool: message`.
inline bool drawing_error(const char* tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return false;
}

// Reads the drawing at `path`; false, with the reason on standard error
// (prefixed by `tool`), when it is not a whole, valid drawing.
inline bool parse_drawing(const char* tool, const std::string& path, Drawing& drawing) {
    auto fail = [tool](const std::string& message) { return drawing_error(tool, message); };
    std::ifstream in(path);
    if (!in) return fail("cannot read " + path);
    std::map<char, uint8_t> legend;
    enum { none, in_legend, in_picture } section = none;
    std::string line;
    int row = 0, number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (section != in_picture && (line.empty() || line[0] == ';')) continue;
        if (line == "legend") {
            section = in_legend;
            continue;
        }
        if (line == "picture") {
            section = in_picture;
            continue;
        }
        if (section == in_legend) {
            std::istringstream fields(line);
            std::string symbol;
            int index, r, g, b;
            if (!(fields >> symbol >> index >> r >> g >> b) || symbol.size() != 1 || index < 0 || index > 255 ||
                r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
                return fail(where + "legend line must be: symbol index red green blue");
            if (legend.count(symbol[0])) return fail(where + "symbol '" + symbol + "' given twice");
            legend[symbol[0]] = static_cast<uint8_t>(index);
            drawing.palette[index][0] = static_cast<uint8_t>(r);
            drawing.palette[index][1] = static_cast<uint8_t>(g);
            drawing.palette[index][2] = static_cast<uint8_t>(b);
        } else if (section == in_picture) {
            if (row == kSize) return fail(where + "the picture has more than 16 rows");
            if (line.size() != kSize) return fail(where + "a picture row must have 16 symbols");
            for (int x = 0; x < kSize; ++x) {
                auto it = legend.find(line[x]);
                if (it == legend.end()) return fail(where + "symbol '" + line.substr(x, 1) + "' is not in the legend");
                drawing.pixels[row * kSize + x] = it->second;
            }
            ++row;
        } else {
            return fail(where + "expected 'legend' or 'picture'");
        }
    }
    if (row != kSize) return fail(path + ": the picture must have 16 rows");
    return true;
}

}  // namespace tools
