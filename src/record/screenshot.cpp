// Screenshots as spritedemo-NNNN.png, never over another file.
#include "record/screenshot.h"

#include <cerrno>
#include <cstdio>

#include "platform/keys.h"
#include "record/frames.h"
#include "record/output_file.h"
#include "record/png.h"

namespace record {

namespace {

// The four digits in the name are a minimum width: 9999 is followed by 10000, and the longest
// name, with eight digits, takes 24 bytes with its terminator.
constexpr int kLastNumber = 99999999;

}  // namespace

std::unique_ptr<Screenshot> Screenshot::open(const std::string& dir, std::string& error, bool* made) {
    if (made != nullptr) *made = false;
    if (!dir.empty() && !prepare_directory(dir, error, made)) return nullptr;
    return std::make_unique<Screenshot>(dir);
}

std::unique_ptr<Screenshot> Screenshot::nowhere(std::string why) {
    auto shot = std::make_unique<Screenshot>();
    // A non-empty reason is itself the mark that snapshot tests, so `why` must not be empty.
    shot->nowhere_ = std::move(why);
    return shot;
}

bool Screenshot::snapshot(uint64_t, const pc::Picture& picture, std::string& error) {
    if (!nowhere_.empty()) {
        error = nowhere_;
        return false;
    }
    // The search resumes at the number the last call reached; a failed save leaves it there for
    // the next request to try again.
    for (; next_ <= kLastNumber; ++next_) {
        char name[32];
        std::snprintf(name, sizeof name, "spritedemo-%04d.png", next_);
        const std::string path = dir_.empty() ? name : dir_ + (dir_.back() == '/' ? "" : "/") + name;
        std::string why;
        auto file = OutputFile::create(path, Existing::keep, why);
        // Only a taken name moves on; errno is read before another call can change it.
        if (!file && errno == EEXIST) continue;
        if (file && write_png(*file, picture, why) && file->commit(why)) {
            // The return below skips the loop's own increment.
            ++next_;
            pc::say("screenshot saved as " + path, messages_);
            return true;
        }
        error = path + ": " + why;
        return false;
    }
    error = "every name up to spritedemo-" + std::to_string(kLastNumber) + ".png is taken in " +
            (dir_.empty() ? "." : dir_);
    return false;
}

}  // namespace record
