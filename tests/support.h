// Shared test fixtures: the ship's drawing read independently of the loader,
// a recording host on a virtual clock, temporary directories, PNG reading and
// running the program as a child process.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

// How the program is run. Standard input is /dev/null and standard output a
// file, unless `terminal` is set: then the program has a pseudo-terminal of
// cols x rows of its own as controlling terminal, and standard input and
// output (and error, with `err_tty`) are that terminal where `in_tty` /
// `out_tty` say so. The test reads
// the terminal at most `bytes_per_read` bytes every `pause` (a slow terminal),
// then to the end.
struct RunSpec {
    std::string dir = assets_dir();
    std::vector<std::string> args;
    std::string program = SPRITEDEMO_PROGRAM;
    bool terminal = false;
    bool in_tty = true, out_tty = true, err_tty = false;
    int cols = 80, rows = 25;
    size_t bytes_per_read = 65536;
    std::chrono::milliseconds pause{0};
    // Variables set for the program; those with no value are removed.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

struct RunResult {
    int status = -1;                        // exit status, or 128 + signal
    std::string out, err;                   // standard output (when a file) and error
    std::string terminal;                   // all the program wrote to its terminal
    double seconds = 0;                     // from start to exit
    termios modes_before{}, modes_after{};  // the terminal's, around the run
};
RunResult run(const RunSpec& setup);

// Runs the program in `dir` with `args`; standard input is /dev/null and
// standard output a file, or both a pseudo-terminal when `tty` is set (then
// `out` is what was written to it).
RunResult run_program(const std::string& dir, const std::vector<std::string>& args, bool tty = false,
                      const std::string& program = SPRITEDEMO_PROGRAM);

}  // namespace test
