// Shared test fixtures: the ship's drawing read independently of the loader,
// a recording host on a virtual clock, temporary directories, reading files,
// PPM screenshots and PNGs. Running the program is run.h's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/host.h"

namespace test {

// assets/vaisseau.txt: 256 pixels and the palette (8-bit components).
struct Drawing {
    std::vector<uint8_t> pixels;
    uint8_t palette[256][3] = {};
};
const Drawing& ship_drawing();
std::string assets_dir();

// A still stage (1 plain, 2 colour 0 transparent, 3 scaled ten times) as the
// 320 x 200 palette indices the screen must hold, from the drawing alone.
std::vector<uint8_t> still_stage(int stage);

// Palette entry `index` as the monitor shows it: the file's 8-bit component
// cut to the DAC's 6 bits, then widened back as (v << 2) | (v >> 4).
struct Rgb {
    int r, g, b;
};
Rgb shown_colour(int index);

// A host on a virtual clock that keeps every picture shown.
class RecordingHost : public pc::Host {
public:
    struct Shown {
        uint64_t refresh;
        std::vector<uint8_t> pixels;
    };
    uint64_t now() override { return clock; }
    void wait_until(uint64_t n) override {
        if (n > clock) clock = n;
    }
    int poll(pc::KeySink&) override { return 0; }
    bool interactive() const override { return interactive_host; }
    void mode_changed(int mode) override { modes.push_back(mode); }
    void show(uint64_t n, const pc::Picture& picture) override {
        shown.push_back({n, std::vector<uint8_t>(picture.pixels, picture.pixels + pc::kScreenBytes)});
    }

    uint64_t clock = 0;
    bool interactive_host = false;
    std::vector<int> modes;
    std::vector<Shown> shown;
};

// A fresh empty directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::string path_;
};

// A screenshot as the X server gives it (binary PPM, 8 bits a component).
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Rgb at(int x, int y) const {
        const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return Rgb{p[0], p[1], p[2]};
    }
};
bool read_ppm(const std::string& path, Image& image);
// "(r,g,b)", for messages.
std::string text(const Rgb& c);

struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;   // palette indices
    std::vector<uint8_t> palette;  // 3 bytes an entry
};
bool read_png(const std::string& path, Png& png);

// The whole of a file's contents; empty when it cannot be read.
std::string slurp(const std::string& path);

}  // namespace test
