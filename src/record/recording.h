// Recording a run into one file whose name says its format: the table of
// formats (extension, what builds it, the package it needs), the choices a
// recording takes (shape, timing) and opening the right recorder.
//
//   .gif          animated GIF (giflib): 256 colours, delays in hundredths
//   .png, .apng   animated PNG (FFmpeg): lossless, each picture at its time
//   .mp4          H.264 in yuv420p (FFmpeg, libx264): for phones and browsers
//   .webm         VP9 (FFmpeg, libvpx)
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "record/output_file.h"

namespace record {

enum class Format { gif, apng, mp4, webm };

// The shape of the recorded picture. `automatic` is the format's own choice:
// 4:3 for GIF, MP4 and WebM, which are made to be watched, square pixels for
// the APNG, the exact archive (one file pixel a screen pixel, 320 x 200).
enum class Aspect { automatic, four_three, square };

// GIF delays are whole hundredths and browsers show a delay under 2 as 10:
// `browser` merges pictures so that no delay is under 2 hundredths, each kept
// picture still starting at its true time to the hundredth; `exact` keeps
// every picture. The other formats keep every picture at its time either way.
enum class Timing { browser, exact };

// The monitor's 4:3 with square pixels and no smoothing, as the README's
// pictures are made: 640 x 480, columns doubled, rows repeated 2, 2, 3, 2, 3
// times. Source row r covers output rows scaled_row(r) to scaled_row(r + 1) - 1.
constexpr int kScaledWidth = 640;
constexpr int kScaledHeight = 480;
constexpr int scaled_row(int row) { return row * 12 / 5; }

struct RecordOptions {
    Aspect aspect = Aspect::automatic;
    Timing timing = Timing::browser;
};

// The format a file name asks for by its extension (any case), if any.
std::optional<Format> format_of(std::string_view path);
// ".gif, .png, .apng, .mp4 or .webm", for messages.
std::string known_extensions();
// The extension a new file of the format takes (".gif", ".png", ".mp4", ".webm").
const char* extension(Format format);
// "GIF", "APNG", "MP4", "WebM".
const char* format_name(Format format);
// Whether this build records the format; when not, the Debian packages its
// recorder needs at build time.
bool built(Format format);
const char* packages_needed(Format format);
// The shape `options` gives `format`.
bool four_three(Format format, const RecordOptions& options);

// What a format does with the pictures: turns them into the file's bytes.
class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    // Whether a picture was given.
    virtual bool started() const = 0;
    virtual bool show(uint64_t refresh, const pc::Picture& picture, std::string& error) = 0;
    // The last picture stays on screen through refresh `refresh`; the file
    // is then whole.
    virtual bool complete(uint64_t refresh, std::string& error) = 0;
};

// A recording of a run into one file, whatever its format: everything the
// monitor showed in mode 13h, from the first picture to the return to text
// mode (or the end of the run). The file takes its name at finish; a run
// that showed no picture in mode 13h writes none; the first failure is kept
// and reported on every later call.
class Recording : public pc::PictureObserver {
public:
    // A recording neither finished nor abandoned is abandoned.
    ~Recording() override;
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    bool mode_changed(uint64_t refresh, int mode, std::string& error) final;
    bool show(uint64_t refresh, const pc::Picture& picture, std::string& error) final;
    bool finish(const pc::RunSummary& run, std::string& error) final;
    void abandon(const pc::RunSummary&) final { discard(); }
    // Where the file is once complete (for a `fresh` name, the one it took).
    const std::string& saved_as() const { return file_->path(); }

protected:
    explicit Recording(std::unique_ptr<OutputFile> file) : file_(std::move(file)), path_(file_->path()) {}
    OutputFile& file() { return *file_; }
    void encode_with(std::unique_ptr<FrameEncoder> encoder) { encoder_ = std::move(encoder); }

private:
    bool complete(uint64_t refresh, std::string& error);
    // Removes what was written, unless the file took its name.
    void discard();
    bool fail(const std::string& why, std::string& error);

    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<FrameEncoder> encoder_;  // before the file goes
    std::string path_;
    enum class State { recording, complete, renamed, empty, failed, abandoned } state_ = State::recording;
    std::string error_;
};

// A recorder for `format` writing `path` (which may hold what `existing`
// says), whose temporary file beside `path` is created at once: null with
// `error` saying why when the path cannot be written, the format was not
// built, or its encoder cannot start.
std::unique_ptr<Recording> open_recording(const std::string& path, Format format, const RecordOptions& options,
                                          std::string& error, Existing existing = Existing::file);

}  // namespace record
