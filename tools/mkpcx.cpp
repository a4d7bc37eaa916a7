// mkpcx: makes the demo's picture file from its text drawing.
//
//   mkpcx DRAWING OUTPUT.pcx           write the PCX file
//   mkpcx --check DRAWING FILE.pcx     exit 1 unless FILE.pcx is what DRAWING makes
//
// The drawing has a `legend` (symbol, palette index, red, green, blue) and a
// `picture` of 16 rows of 16 symbols; ';' at the start of a line outside the
// picture starts a comment. The output is a 16 x 16, 8-bit, one-plane PCX,
// run-length encoded line by line, with the 256-colour palette at its end.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 16;

struct Drawing {
    uint8_t pixels[kSize * kSize] = {};
    uint8_t palette[256][3] = {};
};

bool fail(const std::string& message) {
    std::fprintf(stderr, "mkpcx: %s\n", message.c_str());
    return false;
}

bool parse(const std::string& path, Drawing& drawing) {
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

void put16(std::vector<uint8_t>& out, size_t at, int value) {
    out[at] = static_cast<uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

std::vector<uint8_t> encode(const Drawing& drawing) {
    std::vector<uint8_t> out(128, 0);
    out[0] = 0x0A;              // PCX
    out[1] = 5;                 // version 3.0 and later: 256-colour palette at the end
    out[2] = 1;                 // run-length encoded
    out[3] = 8;                 // bits per pixel
    put16(out, 8, kSize - 1);   // xmax
    put16(out, 10, kSize - 1);  // ymax
    put16(out, 12, 72);         // resolution
    put16(out, 14, 72);
    out[65] = 1;            // planes
    put16(out, 66, kSize);  // bytes per line
    put16(out, 68, 1);      // colour palette
    for (int y = 0; y < kSize; ++y) {
        const uint8_t* line = drawing.pixels + y * kSize;
        for (int x = 0; x < kSize;) {
            int run = 1;
            while (x + run < kSize && run < 63 && line[x + run] == line[x]) ++run;
            if (run > 1 || line[x] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
            out.push_back(line[x]);
            x += run;
        }
    }
    out.push_back(0x0C);
    for (const auto& entry : drawing.palette) out.insert(out.end(), entry, entry + 3);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 4 && std::string(argv[1]) == "--check";
    if (!check && argc != 3) {
        std::fprintf(stderr, "usage: mkpcx DRAWING OUTPUT.pcx | mkpcx --check DRAWING FILE.pcx\n");
        return 2;
    }
    const char* drawing_path = argv[check ? 2 : 1];
    const char* pcx_path = argv[check ? 3 : 2];
    Drawing drawing;
    if (!parse(drawing_path, drawing)) return 1;
    const std::vector<uint8_t> bytes = encode(drawing);
    if (check) {
        std::ifstream in(pcx_path, std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (file != bytes) {
            std::fprintf(stderr, "mkpcx: %s is not what %s makes; run mkpcx %s %s\n", pcx_path, drawing_path,
                         drawing_path, pcx_path);
            return 1;
        }
        return 0;
    }
    std::ofstream out(pcx_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        fail(std::string("cannot write ") + pcx_path);
        return 1;
    }
    return 0;
}
