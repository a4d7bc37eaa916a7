// The formats a recording can take, and the recorder each one opens.
#include "record/recording.h"

#include <cctype>

#if SPRITEDEMO_HAVE_GIF
#include "record/gif.h"
#endif
#if SPRITEDEMO_HAVE_VIDEO
#include "platform/module.h"
#include "record/video.h"

// Linked into a program, the video recorder is used as it is; otherwise its
// module is opened.
extern "C" const record::VideoModule* spritedemo_video_module() __attribute__((weak));
#endif

namespace record {

namespace {

// One format's entry. The first extension is the one new files get; a second is only recognised in
// names given, and null fills an unused place. Formats that were not built keep their row, so that
// messages can still name them and their packages.
struct Row {
    Format format;
    const char* name;
    const char* extensions[2];
    bool built;
    const char* packages;
};

#if SPRITEDEMO_HAVE_GIF
constexpr bool kGifBuilt = true;
#else
constexpr bool kGifBuilt = false;
#endif
#if SPRITEDEMO_HAVE_VIDEO
constexpr bool kVideoBuilt = true;
#else
constexpr bool kVideoBuilt = false;
#endif

constexpr const char* kVideoPackages = "libavcodec-dev libavformat-dev libswscale-dev";

// The row order is also the order in which known_extensions lists the extensions. A new Format
// needs a row here, or row() answers with the GIF's.
constexpr Row kFormats[] = {
    {Format::gif, "GIF", {".gif", nullptr}, kGifBuilt, "libgif-dev"},
    {Format::apng, "APNG", {".png", ".apng"}, kVideoBuilt, kVideoPackages},
    {Format::mp4, "MP4", {".mp4", nullptr}, kVideoBuilt, kVideoPackages},
    {Format::webm, "WebM", {".webm", nullptr}, kVideoBuilt, kVideoPackages},
};

const Row& row(Format format) {
    for (const Row& r : kFormats)
        if (r.format == format) return r;
    return kFormats[0];
}

// Only `text` is lowered, so `ending` must be in lower case already: "CLIP.GIF" matches ".gif",
// but nothing would match ".GIF".
bool ends_with_any_case(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    text.remove_prefix(text.size() - ending.size());
    for (size_t i = 0; i < ending.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != ending[i]) return false;
    return true;
}

}  // namespace

std::optional<Format> format_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    // The directory is cut off first so that the length test below sees the name alone:
    // "shots/.gif" leaves ".gif", four characters against four, and is refused, while "a.gif" has
    // five and passes.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const Row& r : kFormats)
        for (const char* ext : r.extensions)
            // A name that is only the extension (".gif") is a hidden file, not a GIF.
            if (ext != nullptr && name.size() > std::string_view(ext).size() && ends_with_any_case(name, ext))
                return r.format;
    return std::nullopt;
}

std::string known_extensions() {
    std::string list;
    // The first pass counts the extensions, so that the second knows which is the last and puts "
    // or " before it. With the five in the table, the second to fourth get a comma and the fifth "
    // or ". The first is tested before the last, so a lone extension would get no separator.
    size_t count = 0, total = 0;
    for (const Row& r : kFormats)
        for (const char* ext : r.extensions) total += ext != nullptr;
    for (const Row& r : kFormats)
        for (const char* ext : r.extensions) {
            if (ext == nullptr) continue;
            ++count;
            list += (count == 1 ? "" : count == total ? " or " : ", ") + std::string(ext);
        }
    return list;
}

const char* extension(Format format) { return row(format).extensions[0]; }
const char* format_name(Format format) { return row(format).name; }
bool built(Format format) { return row(format).built; }
const char* packages_needed(Format format) { return row(format).packages; }

bool four_three(Format format, const RecordOptions& options) {
    if (options.aspect != Aspect::automatic) return options.aspect == Aspect::four_three;
    return format != Format::apng;
}

Recording::~Recording() { discard(); }

// Keeps the first failure and returns false, so callers can return its result directly. Once
// failed, `why` is ignored, which is why later calls pass an empty one and still get the first
// message back.
bool Recording::fail(const std::string& why, std::string& error) {
    if (state_ != State::failed) {
        state_ = State::failed;
        error_ = "cannot write " + path_ + ": " + why;
    }
    error = error_;
    return false;
}

// Pictures that come after the recording is complete or abandoned are accepted and dropped, not
// treated as errors.
bool Recording::show(uint64_t refresh, const pc::Picture& picture, std::string& error) {
    if (state_ == State::failed) return fail("", error);
    if (state_ != State::recording) return true;
    std::string why;
    return encoder_->show(refresh, picture, why) || fail(why, error);
}

// Completes the file's contents but does not name it: the commit waits for finish().
bool Recording::mode_changed(uint64_t refresh, int mode, std::string& error) {
    if (state_ == State::failed) return fail("", error);
    // Text mode before any picture is not the end of the recording.
    if (state_ != State::recording || mode == 0x13 || !encoder_->started()) return true;
    return complete(refresh, error);
}

bool Recording::complete(uint64_t refresh, std::string& error) {
    if (!encoder_->started()) {
        // No picture was shown: there is no recording, and no file.
        discard();
        // Set after discard(), which marks the recording abandoned and would return at once, with
        // the file still there, if the state were already empty.
        state_ = State::empty;
        return true;
    }
    std::string why;
    if (!encoder_->complete(refresh, why)) return fail(why, error);
    // The encoder goes before finish() commits the file, because commit() closes the descriptor.
    encoder_.reset();
    state_ = State::complete;
    return true;
}

// Brings the recording to its end from whichever state it is in. If the return to text mode
// completed it already, only the commit is left; if it is still recording, run.refresh ends the
// last picture first. An empty or abandoned recording has no file to name and counts as success.
bool Recording::finish(const pc::RunSummary& run, std::string& error) {
    if (state_ == State::recording && !complete(run.refresh, error)) return false;
    if (state_ == State::failed) return fail("", error);
    if (state_ != State::complete) return true;
    std::string why;
    if (!file_->commit(why)) return fail(why, error);
    state_ = State::renamed;
    return true;
}

// Does nothing once the file has its name or is already gone, so the destructor may call it after
// any ending. A recording that is complete but not yet committed is removed too. The encoder is
// destroyed while the file is still open.
void Recording::discard() {
    if (state_ == State::renamed || state_ == State::abandoned || state_ == State::empty) return;
    encoder_.reset();
    file_->discard();
    state_ = State::abandoned;
}

// RecordKey::start reads errno after a null result to tell a taken name from other failures, so a
// recorder's open must leave the errno of OutputFile::create in place.
std::unique_ptr<Recording> open_recording(const std::string& path, Format format, const RecordOptions& options,
                                          std::string& error, Existing existing) {
    if (!built(format)) {
        error = std::string("the ") + format_name(format) + " recorder was not built (install " +
                packages_needed(format) + " and build again)";
        return nullptr;
    }
#if SPRITEDEMO_HAVE_GIF
    if (format == Format::gif) {
        GifOptions gif;
        gif.min_delay = options.timing == Timing::browser ? 2 : 1;
        gif.scale_4_3 = four_three(format, options);
        return GifRecorder::open(path, gif, error, existing);
    }
#endif
#if SPRITEDEMO_HAVE_VIDEO
    VideoOptions video;
    video.format = format;
    video.four_three = four_three(format, options);
    // The function is declared weak, so its address is null when the video recorder is not linked
    // into the program. It must be tested before the call; the module is then looked up by the
    // same entry name.
    const VideoModule* module = spritedemo_video_module != nullptr ? spritedemo_video_module() : nullptr;
    std::string why;
    if (module == nullptr) module = pc::module_entry_of<VideoModule>("video", "spritedemo_video_module", why);
    if (module == nullptr) {
        error = std::string("the ") + format_name(format) + " recorder is not installed (" + why +
                "; install spritedemo again)";
        return nullptr;
    }
    return module->open(path, video, error, existing);
#else
    (void)path;
    (void)options;
    (void)existing;
    error = "no recorder";
    return nullptr;
#endif
}

}  // namespace record
