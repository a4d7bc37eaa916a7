// The video BIOS (interrupt 10h) as the demo uses it: the mode set, the
// cursor, and the teletype: in mode 13h it draws text with our 8 x 8 font and
// keeps the text cells it drew that still stand on the screen, so that a host
// can show captions as text; in mode 3 it writes the characters into the text
// memory (text_mode.h). It works on the screen memory, text memory and DAC it
// is given, and knows nothing of the clock or of who watches the screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/adapter.h"
#include "platform/host.h"
#include "platform/text_mode.h"

namespace pc {

class VideoBios {
public:
    // Over `screen` (64000 bytes at least, in the screen geometry), `text`
    // (kTextMemoryBytes, laid out as text_memory) and `dac`.
    VideoBios(uint8_t* screen, uint8_t* text, Dac& dac) : screen_(screen), text_memory_(text), dac_(dac) {}

    // AH=00h: enters `mode` (13h or 3, bit 7 clear): the screen memory is
    // cleared, every cell of the text memory made a space in light grey on
    // black, the default palette loaded, the cursor put at the top left, and
    // no text stands in mode 13h.
    void set_mode(uint8_t mode);
    int mode() const { return mode_; }

    // AH=02h on page 0: the cursor to `row`, `column`. A place outside the
    // screen is brought back to its edge when text is drawn there.
    void set_cursor(uint8_t row, uint8_t column) {
        cursor_row_ = row;
        cursor_column_ = column;
    }
    int cursor_row() const { return cursor_row_; }
    int cursor_column() const { return cursor_column_; }

    // AH=0Eh: puts `code` at the cursor and moves the cursor on, to the next
    // row after the last column; line feed (down one row, same column),
    // carriage return and backspace move it, bell does nothing; going down
    // from the last row scrolls the screen up one text row. In mode 13h the
    // glyph is drawn in `colour` on colour 0 (40 columns); in mode 3 the
    // character goes into the text memory and keeps the cell's attribute (80
    // columns), and a row scrolled in is blank in light grey on black.
    void teletype(uint8_t code, uint8_t colour);
    // `count` codes, each as teletype() puts it. In mode 13h the characters
    // that fall on one row before its last column are drawn together, a row
    // of pixels at a time (a caption printed at every frame).
    void teletype(const uint8_t* codes, size_t count, uint8_t colour);

    // The text that still stands: a cell keeps its character only while its
    // pixels hold the glyph. Only the cells that can have changed since the
    // last check are looked at: those `changed` reaches, which holds every
    // pixel that differs from the screen of the last check, and those the
    // BIOS drew on since with a character other than the one that stood
    // there then (a caption printed again as it stood is not looked at).
    void check_text(const Rect& changed);
    // 25 rows of 40 cells (code 0: no text).
    const TextCell (*text() const)[kTextColumns] { return text_; }

private:
    // Brings a cursor outside the screen back to its edge; the columns of a row.
    int clamp_cursor();
    // `count` glyphs from `column` on, all on text row `row` of the screen
    // (`column` + `count` <= kTextColumns).
    void draw_glyphs(int column, int row, const uint8_t* codes, size_t count, uint8_t colour);
    void scroll_up();
    void scroll_text_up();

    uint8_t* screen_;
    uint8_t* text_memory_;
    Dac& dac_;
    int mode_ = 3;
    int cursor_row_ = 0;
    int cursor_column_ = 0;
    TextCell text_[kTextRows][kTextColumns] = {};
    TextCell checked_[kTextRows][kTextColumns] = {};  // the text as it stood at the last check
    // Bit r: the BIOS drew on text row r since the text was last checked.
    uint32_t rows_drawn_ = 0;
    static_assert(kTextRows <= 32);
};

}  // namespace pc
