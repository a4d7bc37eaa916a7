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
#include <string>
#include <vector>

#include "drawing.h"

namespace {

using tools::Drawing;
using tools::kSize;

bool fail(const std::string& message) { return tools::drawing_error("mkpcx", message); }

bool parse(const std::string& path, Drawing& drawing) { return tools::parse_drawing("mkpcx", path, drawing); }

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
