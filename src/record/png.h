// Pictures as files: the 8-bit indexed PNG of one emulated screen. Pixel
// values are the screen bytes; the palette is the DAC's 256 entries as the
// monitor shows them (Picture::colours).
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"
#include "record/output_file.h"

namespace record {

// Writes a 320 x 200 indexed PNG into `file` (left to be committed). False
// with `error` set when libpng or the file reports a failure.
bool write_png(OutputFile& file, const pc::Picture& picture, std::string& error);

}  // namespace record
