// Every picture as DIR/NNNNNN.png.
#include "record/frames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "record/png.h"

namespace record {

bool prepare_directory(const std::string& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!std::filesystem::is_directory(dir, ec)) {
        error = "not a directory";
        return false;
    }
    // Whether a file can be made there is only known by making one.
    std::string probe = dir + "/.spritedemo-XXXXXX";
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

std::unique_ptr<FramesRecorder> FramesRecorder::open(const std::string& dir, std::string& error) {
    if (!prepare_directory(dir, error)) return nullptr;
    return std::unique_ptr<FramesRecorder>(new FramesRecorder(dir));
}

bool FramesRecorder::show(uint64_t refresh, const pc::Picture& picture, std::string& error) {
    char name[32];
    std::snprintf(name, sizeof name, "/%06llu.png", static_cast<unsigned long long>(refresh));
    if (write_png_file(dir_ + name, picture.pixels, picture.dac, error)) return true;
    error = "cannot write a frame: " + error;
    return false;
}

}  // namespace record
