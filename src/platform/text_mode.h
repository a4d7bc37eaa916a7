// The adapter in text mode (mode 3): its text memory at segment B800h, 80 x 25
// cells of a character and its attribute, and how it scans them out for the
// monitor: 720 x 400 pixels, each cell nine pixels wide and sixteen high
// through the 8 x 16 font (font.h), with the blinking cursor and characters.
// It knows nothing of the clock but the refresh number it is given.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace pc {

constexpr int kTextModeColumns = 80;
constexpr int kTextModeRows = 25;
constexpr int kCellWidth = kTextScreenWidth / kTextModeColumns;  // 9
constexpr int kCellHeight = kTextScreenHeight / kTextModeRows;   // 16
constexpr int kTextMemoryBytes = kTextModeColumns * kTextModeRows * 2;

// Page 0 of the text memory: row by row, each cell its character code, then
// its attribute (bits 0-3 the foreground colour, 4-6 the background, 7 blink).
extern uint8_t text_memory[kTextMemoryBytes];

// What a mode set leaves in each cell: a space, light grey on black.
constexpr uint8_t kBlankCharacter = 0x20;
constexpr uint8_t kDefaultAttribute = 0x07;

// The cursor scan lines of mode 3 in a 16-row cell, as the BIOS sets them.
constexpr int kCursorFirstRow = 13;
constexpr int kCursorLastRow = 14;

// Blinking, in refreshes: the cursor shows for 8 and hides for 8; a
// character whose attribute has bit 7 set shows for 16 and hides for 16.
constexpr uint64_t kCursorBlink = 8;
constexpr uint64_t kCharacterBlink = 16;

// The blinking's phase at refresh `refresh`: two refreshes in the same phase
// show the same text memory alike.
constexpr uint64_t blink_phase(uint64_t refresh) { return refresh / kCursorBlink % 4; }

// The first refresh after `refresh` whose phase differs.
constexpr uint64_t next_blink(uint64_t refresh) { return (refresh / kCursorBlink + 1) * kCursorBlink; }

// Writes into `pixels` (kTextScreenWidth x kTextScreenHeight palette
// indices) what the monitor shows of `cells` (kTextMemoryBytes, laid out as
// text_memory) at refresh `refresh`, with the cursor at `cursor_row`,
// `cursor_column` (none when outside the screen). A cell shows its glyph in
// its foreground colour on its background, the attribute's colour being the
// palette index itself (the default palette holds the 16 colours at 0-15).
// The ninth column of a cell is its background, except for the line-drawing
// characters C0h-DFh, whose eighth column it repeats so that their lines join
// the next cell's. The cursor lights rows 13 and 14 of its cell in the
// cell's foreground colour.
void scan_out_text(const uint8_t* cells, int cursor_row, int cursor_column, uint64_t refresh, uint8_t* pixels);

}  // namespace pc
