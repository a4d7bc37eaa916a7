// The adapter's text mode: the text memory and its scan-out.
#include "platform/text_mode.h"

#include "platform/font.h"

namespace pc {

// Turns character cells into a whole screen of palette indices, working only from its arguments
// and the font, so equal cells, cursor position and blink phase give equal pixels.
uint8_t text_memory[kTextMemoryBytes];

void scan_out_text(const uint8_t* cells, int cursor_row, int cursor_column, uint64_t refresh, uint8_t* pixels) {
    const bool cursor_on = refresh / kCursorBlink % 2 == 0;
    // Refreshes 0-15 show blinking characters and 16-31 hide them; with the cursor's 8 on, 8 off,
    // the picture repeats every 32 refreshes.
    const bool blinking_on = refresh / kCharacterBlink % 2 == 0;
    for (int row = 0; row < kTextModeRows; ++row)
        for (int column = 0; column < kTextModeColumns; ++column) {
            const uint8_t* cell = cells + (row * kTextModeColumns + column) * 2;
            const uint8_t code = cell[0], attribute = cell[1];
            // Bit 7 is the blink flag, so the background keeps three bits: 9Eh is colour 14 on 1,
            // blinking.
            const uint8_t foreground = attribute & 0x0F, background = (attribute >> 4) & 0x07;
            const bool hidden = (attribute & 0x80) != 0 && !blinking_on;
            const bool line_drawing = code >= 0xC0 && code <= 0xDF;
            const bool cursor = cursor_on && row == cursor_row && column == cursor_column;
            const uint8_t* glyph = text_glyph(code);
            for (int y = 0; y < kCellHeight; ++y) {
                // Bits 8-1: the glyph's eight columns; bit 0: the ninth.
                unsigned bits = hidden ? 0u : unsigned{glyph[y]} << 1;
                // Shift binds before AND: bit 1, the eighth column, is copied into bit 0.
                if (line_drawing) bits |= bits >> 1 & 1u;
                // Comes after the blink blanking, so the cursor still shows on a hidden character.
                if (cursor && y >= kCursorFirstRow && y <= kCursorLastRow) bits = 0x1FF;
                uint8_t* out = pixels + (row * kCellHeight + y) * kTextScreenWidth + column * kCellWidth;
                for (int x = 0; x < kCellWidth; ++x) out[x] = (bits >> (8 - x) & 1u) ? foreground : background;
            }
        }
}

}  // namespace pc
