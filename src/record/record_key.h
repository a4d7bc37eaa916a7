// The record key: a recording the user starts and stops while the demo runs,
// saved beside the screenshots as spritedemo-NNNN.EXT under the next free
// number, in the format and shape given (MP4 by default, for sharing). One
// line on `messages` says where when it starts, one where it was saved.
//
// It is the user's request, as a screenshot is: a recording that cannot be
// made or saved is reported, removed, and the run goes on. Everything else a
// recording promises holds (the file written under a temporary name and
// given its name when complete, never over another file).
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/host.h"
#include "record/recording.h"

namespace record {

// The format the record key records in: MP4 when this build has it, else
// the GIF, else none.
std::optional<Format> record_key_format();

class RecordKey final : public pc::PictureObserver {
public:
    // Saves into `dir` (the current directory when empty).
    RecordKey(std::string dir, std::optional<Format> format, RecordOptions options, std::FILE* messages = stderr)
        : dir_(std::move(dir)), format_(format), options_(options), messages_(messages) {}

    // Every recording asked for is refused with `why`: there is nowhere to
    // save it.
    void save_nowhere(std::string why) { nowhere_ = std::move(why); }

    bool record_key(uint64_t refresh, const pc::Picture& picture, std::string& error) override;
    // While recording: what the recording is given. The return to text mode
    // ends it and saves it.
    bool mode_changed(uint64_t refresh, int mode, std::string& error) override;
    bool show(uint64_t refresh, const pc::Picture& picture, std::string& error) override;
    bool finish(const pc::RunSummary& run, std::string& error) override;
    void abandon(const pc::RunSummary& run) override;

private:
    bool start(uint64_t refresh, const pc::Picture& picture, std::string& error);
    // Completes the recording and gives it its name.
    bool save(uint64_t refresh, std::string& error);
    // A recording that failed on its way is reported and removed.
    void stopped(const std::string& why);

    std::string dir_;
    std::string nowhere_;  // why none can be saved, when none can
    std::optional<Format> format_;
    RecordOptions options_;
    std::FILE* messages_;
    std::unique_ptr<Recording> recording_;
    int next_ = 1;  // no number below it is free
};

}  // namespace record
