// Recording every picture: each new mode 13h picture is written as
// DIR/NNNNNN.png, NNNNNN its refresh number.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace record {

class FramesRecorder final : public pc::PictureObserver {
public:
    // Makes `dir` (and its parents) if needed and checks that files can be
    // created in it; null with `error` set otherwise.
    static std::unique_ptr<FramesRecorder> open(const std::string& dir, std::string& error);

    // Whatever stands at a frame's name is replaced, never written through.
    bool show(uint64_t refresh, const pc::Picture& picture, std::string& error) override;

private:
    explicit FramesRecorder(std::string dir) : dir_(std::move(dir)) {}
    std::string dir_;
};

// Checks that new files can be created in the directory `dir` (making it and
// its parents when missing): false with `error` set when they cannot.
bool prepare_directory(const std::string& dir, std::string& error);

}  // namespace record
