// Pictures as files: the 8-bit indexed PNG of one emulated screen. Pixel
// values are the screen bytes; the palette is the DAC's 256 entries, each
// 6-bit component widened as the monitor shows it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace record {

// Writes a 320 x 200 indexed PNG to `file` (left open). False with `error`
// set when libpng or the file reports a failure.
bool write_indexed_png(std::FILE* file, const uint8_t* pixels, const uint8_t (*dac)[3], std::string& error);

// Writes `path` safely: the picture goes to a new temporary file created
// exclusively beside it (never following a link) and is renamed over `path`
// once complete, so whatever stood at `path` (a planted link, a FIFO) is
// replaced, never written through or waited on, and a partial file never
// takes the name.
bool write_png_file(const std::string& path, const uint8_t* pixels, const uint8_t (*dac)[3], std::string& error);

// Creates `path` exclusively (never following a link, never replacing what is
// there) and writes the picture into it. False with `exists` set when the
// name is taken.
bool write_new_png_file(const std::string& path, const uint8_t* pixels, const uint8_t (*dac)[3], bool& exists,
                        std::string& error);

}  // namespace record
