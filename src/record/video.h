// Recording a run as an animated PNG, an MP4 (H.264, yuv420p) or a WebM
// (VP9) through FFmpeg's libraries: everything the emulated monitor showed in
// mode 13h, from the first picture to the return to text mode (or the end of
// the run), as the GIF recorder records it.
//
// Pictures are scaled by whole repeats, never smoothed: at 4:3 columns are
// doubled and rows repeat 2, 2, 3, 2, 3 times (scaled_row), at 1:1 nothing is
// repeated. MP4 and WebM double that again (1280 x 960 or 640 x 400), so that
// every 2 x 2 block whose colour yuv420p subsampling shares lies inside one
// screen pixel: chroma never blends two of them.
//
// Timing: a picture lasts from its refresh to the next picture's. APNG
// delays are fractions of 16-bit numbers; each picture starts at its true
// time (refreshes / 70.086 Hz) rounded to the nearest 1/50000 s, so rounding
// never adds up, and a picture longer than 65535/50000 s is stored as one
// frame of whole seconds and, for the rest, a second frame of the same
// picture. MP4 counts time in refreshes exactly; WebM counts milliseconds.
// The APNG loops for ever, as the GIF does; the videos play once.
//
// Memory stays bounded whatever the waits: one picture is held back (until
// its length is known), a wait adds no frame, and the encoders keep a fixed
// number of frames. The file is written to a temporary file beside the
// target and renamed into place when the recording is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"
#include "record/output_file.h"
#include "record/recording.h"

namespace record {

struct VideoOptions {
    Format format = Format::mp4;  // apng, mp4 or webm
    bool four_three = true;
};

// The recorded picture's size for `options`.
int video_width(const VideoOptions& options);
int video_height(const VideoOptions& options);

// 1/50000 s from the start of refresh 0 to the start of refresh
// `refreshes`, rounded to the nearest (exact: no floating point).
uint64_t refresh_apng_units(uint64_t refreshes);

class VideoRecorder final : public Recording {
public:
    // Creates the temporary file beside `path` and starts the encoder at
    // once, so a path that cannot be written (its directory missing or not
    // writable, `path` a directory or a device) or an encoder this system
    // lacks is refused before the run starts: null with `error` saying why.
    static std::unique_ptr<VideoRecorder> open(const std::string& path, const VideoOptions& options, std::string& error,
                                               Existing existing = Existing::file);

private:
    struct Encoder;  // pictures to frames, frames to packets, packets to the file
    explicit VideoRecorder(std::unique_ptr<OutputFile> file) : Recording(std::move(file)) {}
};

// The recorder is a module of its own (spritedemo-video.so), opened when a
// recording in one of its formats is asked for, so that no other run loads
// FFmpeg's libraries; a program may also link it in. Its one entry:
struct VideoModule {
    std::unique_ptr<Recording> (*open)(const std::string& path, const VideoOptions& options, std::string& error,
                                       Existing existing);
};

}  // namespace record

extern "C" const record::VideoModule* spritedemo_video_module();
