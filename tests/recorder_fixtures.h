// What the recorders' tests share: a picture as the machine hands it over,
// made-up palettes and noise, the end of a run, a file size limit, and
// reading back a directory or a message stream.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support.h"

namespace test {

inline const pc::TextCell kNoText[pc::kTextRows][pc::kTextColumns] = {};

// The end of a run as the machine tells a recorder: in refresh `refresh`.
inline pc::RunSummary ended_in(uint64_t refresh) {
    pc::RunSummary run;
    run.refresh = refresh;
    return run;
}

// A picture as the machine hands it over: screen bytes and a 6-bit DAC,
// shown in the monitor's colours. It says it is all new: the recorders must
// find out themselves what changed.
struct Pic {
    int width = pc::kScreenWidth, height = pc::kScreenHeight;  // text mode's: 720 x 400
    std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    uint8_t dac[256][3] = {};
    mutable pc::Rgb colours[256] = {};

    pc::Picture view() const {
        pc::widen_palette(dac, colours);
        return pc::Picture{pixels.data(), colours, kNoText, pc::Rect{0, 0, width, height}, true, width, height};
    }
    uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
    // Screen pixel (x, y) as the monitor shows it, 8 bits a component.
    Rgb colour(int x, int y) const {
        const uint8_t* c = dac[pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]];
        auto eight = [](int v) { return v * 4 + v / 16; };  // 0 -> 0, 63 -> 255
        return Rgb{eight(c[0]), eight(c[1]), eight(c[2])};
    }
};

// A DAC whose entries all differ: entry i is (i % 64, i / 4 % 64, 63 - i % 64).
inline void distinct_dac(uint8_t dac[256][3]) {
    for (int i = 0; i < 256; ++i) {
        dac[i][0] = static_cast<uint8_t>(i % 64);
        dac[i][1] = static_cast<uint8_t>(i / 4 % 64);
        dac[i][2] = static_cast<uint8_t>(63 - i % 64);
    }
}

// Reproducible noise, which no encoder makes small: a linear congruential sequence.
inline void fill_noise(Pic& pic, uint32_t seed) {
    for (auto& v : pic.pixels) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 16);
    }
}

// The names in `dir`, sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// All that was written to `file`.
inline std::string read_all(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

// Files larger than `bytes` cannot be written while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int);
};

}  // namespace test
