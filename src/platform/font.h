// The character fonts of the emulated video adapter and BIOS.
// Owns the 8 x 8 glyphs the BIOS draws text with in graphics mode (mode 13h):
// printable ASCII drawn by hand, every other code shown as a small hollow box;
// and the 8 x 16 glyphs of text mode: the whole of code page 437 (font.cpp,
// text_font.cpp).
#pragma once

#include <cstdint>

namespace pc {

// The 8 rows of the glyph for character `code`, top row first; bit 7 is the leftmost pixel.
const uint8_t* glyph(uint8_t code);

// Text mode's glyphs: 8 pixels wide, 16 rows high.
constexpr int kTextGlyphRows = 16;

// The 16 rows of the text-mode glyph for character `code`, top row first;
// bit 7 is the leftmost pixel. The adapter shows each in a cell nine pixels
// wide.
const uint8_t* text_glyph(uint8_t code);

}  // namespace pc
