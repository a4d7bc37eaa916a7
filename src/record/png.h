// Pictures as files: the 8-bit indexed PNG of one emulated screen. Pixel
// values are the screen bytes; the palette is the DAC's 256 entries, each
// 6-bit component widened as the monitor shows it.
#pragma once

#include <cstdint>
#include <string>

#include "record/output_file.h"

namespace record {

// Writes a 320 x 200 indexed PNG into `file` (left to be committed). False
// with `error` set when libpng or the file reports a failure.
bool write_png(OutputFile& file, const uint8_t* pixels, const uint8_t (*dac)[3], std::string& error);

}  // namespace record
