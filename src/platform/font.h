// The character font of the emulated video BIOS.
// Owns the 8 x 8 glyphs the BIOS draws text with in graphics mode (mode 13h):
// printable ASCII drawn by hand, every other code shown as a small hollow box.
#pragma once

#include <cstdint>

namespace pc {

// The 8 rows of the glyph for character `code`, top row first; bit 7 is the leftmost pixel.
const uint8_t* glyph(uint8_t code);

}  // namespace pc
