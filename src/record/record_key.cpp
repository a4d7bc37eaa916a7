// Recordings started and stopped by the record key.
#include "record/record_key.h"

#include <cerrno>

#include "platform/keys.h"

namespace record {

namespace {

// Eight digits, the most that next_number in output_file.cpp accepts or produces when a name turns
// out to be taken at commit.
constexpr int kLastNumber = 99999999;

}  // namespace

// The list order is the preference. APNG and WebM are built under the same flag as MP4, so trying
// them too would find nothing more.
std::optional<Format> record_key_format() {
    for (Format f : {Format::mp4, Format::gif})
        if (built(f)) return f;
    return std::nullopt;
}

bool RecordKey::record_key(uint64_t refresh, const pc::Picture& picture, std::string& error) {
    if (recording_) return save(refresh, error);
    return start(refresh, picture, error);
}

// A failure at any step leaves recording_ null, so the next key press tries again from here.
bool RecordKey::start(uint64_t refresh, const pc::Picture& picture, std::string& error) {
    if (!nowhere_.empty()) {
        error = "cannot record: " + nowhere_;
        return false;
    }
    if (!format_) {
        error = "cannot record: no recorder was built (install " + std::string(packages_needed(Format::mp4)) +
                " and build again)";
        return false;
    }
    // next_ outlives the call, so names found taken are not tried again. With 0001 and 0002 taken,
    // the loop passes both, records to 0003 and leaves next_ at 4.
    for (; next_ <= kLastNumber; ++next_) {
        char name[40];
        std::snprintf(name, sizeof name, "spritedemo-%04d%s", next_, extension(*format_));
        const std::string path = dir_.empty() ? name : dir_ + (dir_.back() == '/' ? "" : "/") + name;
        std::string why;
        recording_ = open_recording(path, *format_, options_, why, Existing::fresh);
        // OutputFile::create reports a taken name as EEXIST in errno, so errno must be read before
        // any other call can change it. Other failures end the search, as another number would not
        // cure them.
        if (!recording_ && errno == EEXIST) continue;
        if (!recording_) {
            error = "cannot record to " + path + ": " + why;
            return false;
        }
        // Counted as used before the first picture is given, so a recording that fails just below
        // does not get its number tried again.
        ++next_;
        // The picture on screen is the recording's first (a recorder takes
        // its first picture whole, whatever it says changed).
        if (!recording_->mode_changed(refresh, 0x13, why) || !recording_->show(refresh, picture, why)) {
            // Destroying the recording discards its temporary file.
            recording_.reset();
            error = why;
            return false;
        }
        pc::say("recording to " + path, messages_);
        std::fflush(messages_);
        return true;
    }
    error = std::string("cannot record: every name up to spritedemo-") + std::to_string(kLastNumber) +
            extension(*format_) + " is taken in " + (dir_.empty() ? "." : dir_);
    return false;
}

// Needs a recording under way. Whether or not it can be saved, recording_ is null afterwards, so
// the next key press starts a new one.
bool RecordKey::save(uint64_t refresh, std::string& error) {
    pc::RunSummary end;
    end.refresh = refresh;
    std::string why;
    const bool saved = recording_->finish(end, why);
    if (saved) {
        // Asks for the name only after finish, since commit may have moved a fresh file on to a
        // higher number than the one announced at the start.
        pc::say("recording saved as " + recording_->saved_as(), messages_);
        std::fflush(messages_);
    } else {
        recording_->abandon(end);
        error = why;
    }
    recording_.reset();
    return saved;
}

void RecordKey::stopped(const std::string& why) {
    recording_->abandon(pc::RunSummary{});
    recording_.reset();
    pc::say("recording stopped: " + why, messages_);
    std::fflush(messages_);
}

// Returns true even when saving fails: the failure goes to messages_ and the caller's error stays
// untouched, so it does not count as a failure of the run.
bool RecordKey::mode_changed(uint64_t refresh, int mode, std::string&) {
    if (!recording_ || mode == 0x13) return true;
    // Back in text mode the demo's pictures are over: the recording is saved.
    std::string why;
    if (!save(refresh, why)) {
        pc::say(why, messages_);
        std::fflush(messages_);
    }
    return true;
}

// As in mode_changed, a failure ends the recording but is not passed to the caller. Later pictures
// then find recording_ null and are ignored.
bool RecordKey::show(uint64_t refresh, const pc::Picture& picture, std::string&) {
    std::string why;
    if (recording_ && !recording_->show(refresh, picture, why)) stopped(why);
    return true;
}

bool RecordKey::finish(const pc::RunSummary& run, std::string&) {
    // The run ends (a quit key, a signal): what was recorded is saved.
    std::string why;
    if (recording_ && !save(run.refresh, why)) {
        pc::say(why, messages_);
        std::fflush(messages_);
    }
    return true;
}

void RecordKey::abandon(const pc::RunSummary& run) {
    if (recording_) recording_->abandon(run);
    recording_.reset();
}

}  // namespace record
