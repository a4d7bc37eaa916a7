// Indexed PNG files of the screen.
#include "record/png.h"

#include <png.h>

#include <csetjmp>

#include "platform/host.h"

namespace record {

namespace {

// Where libpng's bytes go: the file, and the first failure.
struct Sink {
    OutputFile& file;
    std::string error;
};

// libpng calls this for each run of bytes it has ready. OutputFile::write fills sink->error before
// png_error jumps, so write_png still finds the file's own reason after the jump. png_error does
// not return here.
void write_bytes(png_structp png, png_bytep bytes, size_t count) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    if (!sink->file.write(bytes, count, sink->error)) png_error(png, "write failed");
}

// OutputFile::write keeps no buffer, so there is nothing to flush. A null function in its place
// would make libpng use its default, which takes the io pointer for a FILE*.
void flush_nothing(png_structp) {}

// libpng's own messages would go to standard error: the failure is reported
// once, by the caller, with the file's name.
[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_warning(png_structp, png_const_charp) {}

}  // namespace

bool write_png(OutputFile& file, const pc::Picture& picture, std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    Sink sink{file, ""};
    // A libpng failure below jumps back here through quiet_error. The jump runs no destructors, so
    // create no object that needs one after this point. An empty sink.error means that libpng
    // failed, not the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = sink.error.empty() ? "cannot write PNG" : sink.error;
        return false;
    }
    png_set_write_fn(png, &sink, write_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = png_color{picture.colours[i].r, picture.colours[i].g, picture.colours[i].b};
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    // Rows lie packed, one byte a pixel: at width 320, row 2 starts at byte 640.
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, const_cast<png_bytep>(picture.pixels + static_cast<size_t>(y) * picture.width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace record
