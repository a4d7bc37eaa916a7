// Recording every picture: each new mode 13h picture is written as
// DIR/NNNNNN.png, NNNNNN its refresh number.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace record {

class FramesRecorder final : public pc::PictureObserver {
public:
    // Makes `dir` if needed (see prepare_directory) and checks that files can
    // be created in it; null with `error` set otherwise.
    static std::unique_ptr<FramesRecorder> open(const std::string& dir, std::string& error, bool* made = nullptr);

    // Whatever stands at a frame's name is replaced, never written through.
    bool show(uint64_t refresh, const pc::Picture& picture, std::string& error) override;

private:
    explicit FramesRecorder(std::string dir) : dir_(std::move(dir)) {}
    std::string dir_;
};

// Checks that new files can be created in the directory `dir`, making it
// when it is missing: only its last component, as mkdir does, so that a
// mistyped parent is an error rather than a tree of new directories. `made`
// (when given) says whether it was made. False with `error` set when files
// cannot be created there; a directory made for the check is then removed.
bool prepare_directory(const std::string& dir, std::string& error, bool* made = nullptr);

}  // namespace record
