// The tests' GIF composer, written apart from the recorder so that it checks
// the recorder's file rather than repeating it: giflib decodes, and the
// frames are composed here by the format's own rules (disposal,
// transparency, local or global colour table) into the whole screen each
// frame leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gif {

struct Frame {
    int delay = 0;         // hundredths
    int disposal = 0;      // DISPOSE_* of giflib
    int transparent = -1;  // the transparent index, -1 for none (giflib's NO_TRANSPARENT_COLOR)
    int left = 0, top = 0, width = 0, height = 0;
    bool local = false;
    std::vector<uint8_t> table;    // the colour table it is drawn with, 3 bytes an entry
    std::vector<uint8_t> indices;  // the whole screen after it: the index each pixel was drawn with
    std::vector<uint8_t> rgb;      // the whole screen after it, 3 bytes a pixel
};

struct Gif {
    int width = 0, height = 0;
    bool loops_for_ever = false;  // a NETSCAPE2.0 block asks for endless loops
    std::vector<uint8_t> global;
    std::vector<Frame> frames;
    long duration() const {
        long sum = 0;
        for (const Frame& f : frames) sum += f.delay;
        return sum;
    }
};

// Reads the file at `path` into `gif`; the failure says why.
::testing::AssertionResult read_gif(const std::string& path, Gif& gif);

}  // namespace gif
