// Indexed PNG files of the screen, written safely.
#include "record/png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "platform/host.h"

namespace record {

bool write_indexed_png(std::FILE* file, const uint8_t* pixels, const uint8_t (*dac)[3], std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = errno != 0 ? std::strerror(errno) : "cannot write PNG";
        return false;
    }
    errno = 0;
    png_init_io(png, file);
    png_set_IHDR(png, info, pc::kScreenWidth, pc::kScreenHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = png_color{pc::widen_dac(dac[i][0]), pc::widen_dac(dac[i][1]), pc::widen_dac(dac[i][2])};
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    for (int y = 0; y < pc::kScreenHeight; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels + y * pc::kScreenWidth));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file) != 0 || std::ferror(file)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

// Writes the picture to the open descriptor `fd` and closes it.
bool write_to(int fd, const uint8_t* pixels, const uint8_t (*dac)[3], std::string& error) {
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        close(fd);
        return false;
    }
    bool ok = write_indexed_png(file, pixels, dac, error);
    if (std::fclose(file) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    return ok;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool write_png_file(const std::string& path, const uint8_t* pixels, const uint8_t (*dac)[3], std::string& error) {
    std::string temporary = directory_of(path) + "/.spritedemo-XXXXXX";
    // mkstemp creates the file exclusively (O_EXCL): it never opens a link.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // As a file created with mode 0666 would be: the user's umask applies.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::string why;
    if (!write_to(fd, pixels, dac, why) || std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (why.empty()) why = std::strerror(errno);
        unlink(temporary.c_str());
        error = path + ": " + why;
        return false;
    }
    return true;
}

bool write_new_png_file(const std::string& path, const uint8_t* pixels, const uint8_t (*dac)[3], bool& exists,
                        std::string& error) {
    exists = false;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        exists = errno == EEXIST;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string why;
    if (!write_to(fd, pixels, dac, why)) {
        unlink(path.c_str());
        error = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace record
