// Recording a run as an animated GIF: everything the emulated monitor showed
// in mode 13h, from the first picture to the return to text mode (or the end
// of the run), looping for ever.
//
// Pixel-exact: a frame's pixels are the screen bytes, its colour table the
// DAC's 256 colours widened as the monitor shows them. Time-exact: GIF delays
// are whole hundredths, and each frame starts at its picture's true time
// (refresh count / 70.086 Hz from the first picture) rounded to the nearest
// hundredth, so the rounding never adds up. Small: a frame stores only the
// rectangle that changed since the frame before (with a transparent index
// when that is cheaper), and a colour table of its own only when the DAC is
// not the first picture's.
//
// The file is written as an OutputFile: under a temporary name beside the
// target, renamed into place when the recording is complete, so a partial
// GIF never takes its name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"
#include "record/output_file.h"
#include "record/recording.h"

namespace record {

struct GifOptions {
    // Shortest frame, in hundredths. A picture that would be on screen for
    // less is merged into the next one (the next picture takes its place and
    // its start), as a slower display would never show it. Browsers show
    // delays of 1 as 10, so an animation for them wants 2.
    int min_delay = 1;
    // 640 x 480 instead of 320 x 200: the CRT's 4:3 with square pixels.
    // Columns are doubled; rows repeat 2, 2, 3, 2, 3 times (scaled_row).
    bool scale_4_3 = false;
};

// Whole hundredths of a second from the start of refresh 0 to the start of
// refresh `refreshes`, rounded to the nearest (exact: no floating point).
uint64_t refresh_hundredths(uint64_t refreshes);

class GifRecorder final : public Recording {
public:
    // Creates the temporary file beside `path` at once, so a path that cannot
    // be written (its directory missing or not writable, `path` a directory
    // or a device) is refused before the run starts: null with `error`
    // saying why.
    static std::unique_ptr<GifRecorder> open(const std::string& path, const GifOptions& options, std::string& error,
                                             Existing existing = Existing::file);

private:
    struct Encoder;  // pictures to frames, frames to bytes
    explicit GifRecorder(std::unique_ptr<OutputFile> file) : Recording(std::move(file)) {}
};

}  // namespace record
