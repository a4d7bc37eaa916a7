// Every picture as DIR/NNNNNN.png.
#include "record/frames.h"

#include <cstdio>
#include <filesystem>

#include "record/output_file.h"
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
    return OutputFile::create(dir + "/.spritedemo-check", Existing::replace, error) != nullptr;
}

std::unique_ptr<FramesRecorder> FramesRecorder::open(const std::string& dir, std::string& error) {
    if (!prepare_directory(dir, error)) return nullptr;
    return std::unique_ptr<FramesRecorder>(new FramesRecorder(dir));
}

bool FramesRecorder::show(uint64_t refresh, const pc::Picture& picture, std::string& error) {
    char name[32];
    std::snprintf(name, sizeof name, "/%06llu.png", static_cast<unsigned long long>(refresh));
    const std::string path = dir_ + name;
    std::string why;
    auto file = OutputFile::create(path, Existing::replace, why);
    if (file && write_png(*file, picture, why) && file->commit(why, false)) return true;
    error = "cannot write a frame: " + path + ": " + why;
    return false;
}

}  // namespace record
