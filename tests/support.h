// Shared test fixtures: the ship's drawing read independently of the loader,
// a recording host on a virtual clock, temporary directories, reading files
// and a process's state, PPM screenshots and PNGs. Running the program is
// run.h's.
#pragma once

#include <sys/types.h>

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

// The screen of a DOS console after `bytes` were written to it, from the top
// left of a blank one, as DOS writes to its console: a line feed goes to the
// start of the next row (the C library writes it as CR LF), carriage return
// to the start of the row, backspace one column left but not past the edge,
// bell nowhere, tab with spaces to the next multiple of 8 columns; every
// other byte is its character, and the cursor wraps after column 80 and
// scrolls the screen after row 25.
struct ConsoleScreen {
    std::vector<uint8_t> codes = std::vector<uint8_t>(80 * 25, ' ');  // row by row
    int row = 0, column = 0;                                          // the cursor
};
ConsoleScreen console_screen(const std::string& bytes);

// What the demo prints in text mode after a full run, from the drawing
// alone: the heading, the dump of every pixel byte and the credits.
std::string demo_text_mode_output();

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
    void show_text(uint64_t n, const pc::Picture& picture) override {
        const size_t size = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
        texts.push_back({n, std::vector<uint8_t>(picture.pixels, picture.pixels + size)});
    }

    uint64_t clock = 0;
    bool interactive_host = false;
    std::vector<int> modes;
    std::vector<Shown> shown;
    std::vector<Shown> texts;  // text mode's pictures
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

// A process's state letter from /proc ('S' asleep, 'T' stopped); '?' when
// there is no such process.
char process_state(pid_t pid);

}  // namespace test
