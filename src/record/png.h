// Pictures as files: the 8-bit indexed PNG of one emulated screen, mode 13h's
// 320 x 200 or text mode's 720 x 400. Pixel values are the screen's palette
// indices; the palette is the DAC's 256 entries as the monitor shows them
// (Picture::colours).
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"
#include "record/output_file.h"

namespace record {

// Writes `picture` as an indexed PNG of its size into `file` (left to be
// committed). False with `error` set when libpng or the file reports a failure.
bool write_png(OutputFile& file, const pc::Picture& picture, std::string& error);

}  // namespace record
