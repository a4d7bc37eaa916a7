// Every picture as DIR/NNNNNN.png.
#include "record/frames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "record/output_file.h"
#include "record/png.h"

namespace record {

bool prepare_directory(const std::string& dir, std::string& error, bool* made) {
    if (made != nullptr) *made = false;
    bool making = false;
    // EEXIST is no failure yet: the name may belong to a directory or to something else, which the
    // stat below decides.
    if (::mkdir(dir.c_str(), 0777) == 0) {
        making = true;
    } else if (errno != EEXIST) {
        error = std::strerror(errno);
        return false;
    }
    // Removes only a directory this call made; one that already stood there is left alone.
    auto refuse = [&](const std::string& why) {
        error = why;
        if (making) ::rmdir(dir.c_str());
        return false;
    };
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return refuse(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return refuse("not a directory");
    // Whether a file can be made there is only known by making one.
    if (!OutputFile::create(dir + "/.spritedemo-check", Existing::replace, error)) return refuse(error);
    // Set only on success, so after a refusal `*made` is still false.
    if (made != nullptr) *made = making;
    return true;
}

std::unique_ptr<FramesRecorder> FramesRecorder::open(const std::string& dir, std::string& error, bool* made) {
    if (!prepare_directory(dir, error, made)) return nullptr;
    return std::unique_ptr<FramesRecorder>(new FramesRecorder(dir));
}

bool FramesRecorder::show(uint64_t refresh, const pc::Picture& picture, std::string& error) {
    char name[32];
    // Six digits are a minimum: refresh 42 gives /000042.png, 1234567 gives /1234567.png. Even a
    // 20-digit number takes 26 bytes with its terminator, so `name` holds it.
    std::snprintf(name, sizeof name, "/%06llu.png", static_cast<unsigned long long>(refresh));
    const std::string path = dir_ + name;
    std::string why;
    auto file = OutputFile::create(path, Existing::replace, why);
    // Each step runs only if the one before it succeeded, so `why` comes from the step that
    // failed.
    if (file && write_png(*file, picture, why) && file->commit(why, false)) return true;
    error = "cannot write a frame: " + path + ": " + why;
    return false;
}

}  // namespace record
