// Screenshots: the picture on screen, when the user asks for one, saved as an
// indexed PNG named spritedemo-NNNN.png with the next free number.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/host.h"

namespace record {

class Screenshot final : public pc::PictureObserver {
public:
    // Saves into `dir` (the current directory when empty) and says where on
    // `messages`: "spritedemo: screenshot saved as DIR/spritedemo-0001.png".
    explicit Screenshot(std::string dir = "", std::FILE* messages = stderr)
        : dir_(std::move(dir)), messages_(messages) {}

    // Makes `dir` if needed (see prepare_directory) and checks that files can
    // be created in it; null with `error` set otherwise. An empty `dir` is
    // the current directory.
    static std::unique_ptr<Screenshot> open(const std::string& dir, std::string& error, bool* made = nullptr);
    // Screenshots with nowhere to go: each one asked for is refused with `why`.
    static std::unique_ptr<Screenshot> nowhere(std::string why);

    bool show(uint64_t, const pc::Picture&, std::string&) override { return true; }
    // Names already taken (by a file, a link, anything) are passed over and
    // never written through; the file is created new, never replaced.
    bool snapshot(uint64_t refresh, const pc::Picture& picture, std::string& error) override;

private:
    std::string dir_;
    std::string nowhere_;  // why none can be saved, when none can
    std::FILE* messages_;
    int next_ = 1;  // no number below it is free
};

}  // namespace record
