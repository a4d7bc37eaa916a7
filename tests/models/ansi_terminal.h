// A small ANSI terminal for the tests, written apart from the frontend so
// that it checks the frontend's bytes rather than repeating them.
// Owns the cell grid a byte stream leaves on a terminal (cursor moves,
// colours, clear, UTF-8 text), the reading of a tmux pane captured with its
// colours, and the check that bytes sent to a terminal are whole.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ansi {

// A colour as SGR sets it: the terminal's default, 24-bit, one of the 256
// indexed colours, or a basic colour (kept as its SGR number, 30-37, 40-47,
// 90-97 or 100-107).
struct Colour {
    enum Kind { normal, rgb, indexed, basic };
    Kind kind = normal;
    int value = 0;  // 0xRRGGBB, the index, or the SGR number
    bool operator==(const Colour&) const = default;
    bool operator<(const Colour& o) const { return kind != o.kind ? kind < o.kind : value < o.value; }
};
Colour rgb(int r, int g, int b);
Colour indexed(int i);
std::string show(const Colour& c);

// A cell as a person sees it. A space shows no foreground, so a space's is
// always the default: cells compare equal when they look the same.
struct Cell {
    char32_t ch = U' ';
    Colour fg, bg;
    bool operator==(const Cell&) const = default;
};

std::string utf8(char32_t c);
// For test failure messages.
std::ostream& operator<<(std::ostream& out, const Colour& c);
std::ostream& operator<<(std::ostream& out, const Cell& c);

std::string text_of(const std::vector<Cell>& cells);  // the characters as UTF-8

// A terminal of cols x rows cells after the bytes it was sent. It knows
// CUP (ESC [ r ; c H), CUF (ESC [ n C), ED 2 (ESC [ 2 J, blanks in the
// current background), SGR 0, 39, 49, 38/48;2;r;g;b, 38/48;5;n and the basic
// colours, printable UTF-8, and the wait to wrap after the last column.
// Anything else is a fault in what was sent: a control byte, another
// sequence, broken UTF-8, the cursor sent off the grid, a scroll. It may
// keep only a window of its cells (a huge terminal is tested so); then text
// written outside the window is a fault too.
struct Screen {
    Screen() = default;
    Screen(int c, int r);  // every cell kept, blank in default colours
    Screen(int c, int r, int window_left, int window_top, int window_width, int window_height);

    int cols = 0, rows = 0;
    int left = 0, top = 0, width = 0, height = 0;  // the window
    std::vector<Cell> cells;                       // the window's, row by row
    int row = 0, col = 0;
    bool wrap_pending = false;
    Colour fg, bg;    // what SGR last set
    int printed = 0;  // characters written

    bool kept(int c, int r) const { return c >= left && c - left < width && r >= top && r - top < height; }
    // A cell of the window (blank outside it).
    Cell at(int c, int r) const {
        return kept(c, r) ? cells[static_cast<size_t>(r - top) * static_cast<size_t>(width) + (c - left)] : Cell{};
    }

    // Applies `bytes`; returns "" when all of them were understood, else
    // what was not (and stops there).
    std::string apply(std::string_view bytes);
};

// A pane as `tmux capture-pane -p -e` prints it: one line of cells a row
// (tmux leaves out a row's cells that were never written), with the colours
// its SGR sequences set. tmux carries colours over line ends.
using Capture = std::vector<std::vector<Cell>>;
Capture parse_capture(std::string_view capture);

// Whether `s` is whole UTF-8 text, whole CSI sequences (ESC [ params
// final) and whole control strings (ESC _ or ESC P ... ESC \), as a
// terminal must be sent: nothing cut into by what follows.
// Only its very end may be cut off.
bool well_formed(std::string_view s);

}  // namespace ansi
