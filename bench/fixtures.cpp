/*
 * Makes the benchmarks' inputs at the first request and keeps them in function-local statics, so
 * the references handed out stay valid until the program exits. The 16-pixel sprite is decoded
 * from the picture on disk, the other sizes come from a number generator with a fixed seed. The
 * pictures are that same file's raw bytes and a computed screen, encoded here and also written to
 * the temporary directory. A file that cannot be read or written ends the program with status 1.
 */
#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "demo/demo.h"
#include "image/pcx.h"

namespace bench {

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "spritedemo_bench: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kShipPath = SPRITEDEMO_ASSETS "/vaisseau.pcx";

// The 256 pixel bytes of the demo's picture.
std::vector<unsigned char> ship() {
    const std::vector<uint8_t> file = read_file(kShipPath);
    std::vector<unsigned char> pixels(256);
    spritedemo::RleState etat;
    spritedemo::decode_rle(etat, file.data() + 128, file.size() - 128, pixels.data(), 256);
    return pixels;
}

// A PCX file (version 5, one 8-bit plane, run-length encoded) of `pixels`,
// with a grey-scale palette.
std::vector<uint8_t> encode_pcx(const std::vector<unsigned char>& pixels, int width, int height) {
    std::vector<uint8_t> file(128, 0);
    // Low byte first: 319 is stored as 3F 01.
    auto put16 = [&](int at, int value) {
        file[at] = static_cast<uint8_t>(value);
        file[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    file[0] = 10;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    // The header holds the last column and row, not the size; the first ones stay 0 from the fill.
    put16(8, width - 1);
    put16(10, height - 1);
    put16(12, 72);
    put16(14, 72);
    file[65] = 1;
    put16(66, width);
    put16(68, 1);
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width;) {
            int run = 1;
            while (x + run < width && run < 63 && row[x + run] == row[x]) ++run;
            // A single byte of 0xC0 or more would read as a count, so it gets a count of 1: C5
            // becomes C1 C5, while a lone 05 stays 05.
            if (run > 1 || (row[x] & 0xC0) == 0xC0) file.push_back(static_cast<uint8_t>(0xC0 | run));
            file.push_back(row[x]);
            x += run;
        }
    }
    file.push_back(0x0C);
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) file.push_back(static_cast<uint8_t>(i));
    return file;
}

std::vector<Picture> make_pictures() {
    std::vector<Picture> result;
    result.push_back({"16x16", 16, 16, read_file(kShipPath), kShipPath});

    // Bands of flat colour (long runs) crossed by a fine pattern (single bytes).
    const int w = 320, h = 200;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h);
    // The last band is 19 * 13 = 247, still within a byte; the right half's sums go past 255 and
    // keep their low eight bits.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<size_t>(y) * w + x] =
                static_cast<unsigned char>(x < 160 ? (y / 10) * 13 : (x * 7 + y * 3) ^ (x >> 2));
    Picture screen{"320x200", w, h, encode_pcx(pixels, w, h), ""};
    screen.path = (std::filesystem::temp_directory_path() / "spritedemo_bench_320x200.pcx").string();
    std::ofstream out(screen.path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(screen.file.data()), static_cast<std::streamsize>(screen.file.size()));
    // A failed open is caught here too, since writing to an unopened stream sets its error state.
    if (!out) {
        std::fprintf(stderr, "spritedemo_bench: cannot write %s\n", screen.path.c_str());
        std::exit(1);
    }
    result.push_back(std::move(screen));
    return result;
}

}  // namespace

const std::vector<unsigned char>& sprite_pixels(int n) {
    static const std::vector<unsigned char> ship16 = ship();
    // Indexed by n up to 256; at() throws beyond that. The outer vector never grows, so earlier
    // references hold.
    static std::vector<std::vector<unsigned char>> others(257);
    if (n == 16) return ship16;
    std::vector<unsigned char>& pixels = others.at(static_cast<size_t>(n));
    if (pixels.empty()) {
        pixels.resize(static_cast<size_t>(n) * n);
        uint32_t state = 12345;
        for (auto& p : pixels) {
            state = state * 1103515245u + 12345u;
            // Bits 16 and 17 choose transparency; the other branch gives 1 to 255, never 0.
            p = (state >> 16) % 4 == 0 ? 0 : static_cast<unsigned char>(1 + (state >> 8) % 255);
        }
    }
    return pixels;
}

const std::vector<float>& driver_angles() {
    static const std::vector<float> angles = [] {
        float table[256];
        spritedemo::build_cos_table(table);
        std::vector<float> a;
        for (float cosine : table) a.push_back(spritedemo::frame_angle(cosine));
        return a;
    }();
    return angles;
}

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> all = make_pictures();
    return all;
}

}  // namespace bench
