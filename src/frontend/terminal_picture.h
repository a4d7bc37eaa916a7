// The picture on a terminal, without I/O.
// Owns the terminal colours (24-bit or the nearest of xterm's 256), the fit
// of the picture in the terminal, the picture as terminal cells (half blocks
// and caption text) and the byte stream that updates only the changed cells.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace frontend::term {

// ---------------------------------------------------------------------------
// Colours

using Rgb = pc::Rgb;

// A colour in CIE L*a*b* (D65 white), where distances are as a person sees
// them, unlike distances in RGB.
struct Lab {
    float l, a, b;
};
Lab cie_lab(Rgb c);  // of an sRGB colour

// The CIEDE2000 difference of two colours: about 1 where a person just sees
// one; it weighs hue more than lightness or chroma.
float ciede2000(const Lab& x, const Lab& y);

// The xterm colour a person sees as nearest (by CIEDE2000) among the cube
// (16-231) and the grey ramp (232-255); 0-15 are left out, as every terminal
// shows them its own way.
uint8_t nearest_xterm256(Rgb c);

// A colour as the terminal is told it: 0 is the terminal's own default,
// 0x01rrggbb a 24-bit colour, 0x020000nn an xterm 256-colour index.
using Colour = uint32_t;
inline constexpr Colour kDefaultColour = 0;
constexpr Colour true_colour(Rgb c) { return 0x01000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }
constexpr Colour indexed_colour(uint8_t i) { return 0x02000000u | i; }
inline Colour terminal_colour(Rgb c, bool truecolor) {
    return truecolor ? true_colour(c) : indexed_colour(nearest_xterm256(c));
}

// ---------------------------------------------------------------------------
// Cells

inline constexpr char32_t kUpperHalf = U'\u2580';  // ▀: foreground on top

struct Cell {
    char32_t ch = U' ';
    Colour fg = kDefaultColour;  // unused (kept default) for a space
    Colour bg = kDefaultColour;
    bool operator==(const Cell&) const = default;
};

// A rectangle of terminal cells. Where the picture goes: each cell shows
// two pixel rows.
struct Layout {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Layout&) const = default;
};

// The most cells a frame holds: one a pixel column and one for two pixel
// rows, for nothing is gained beyond that.
inline constexpr int kMaxHeldCols = pc::kScreenWidth;
inline constexpr int kMaxHeldRows = pc::kScreenHeight / 2;

// What a terminal of cols x rows shows, of which only the cells in `area`
// are held: the others are blank. So a terminal that says it is huge costs
// no more than the picture.
struct Frame {
    int cols = 0, rows = 0;
    Layout area;
    std::vector<Cell> cells;  // area.height x area.width, row by row

    // Blank, holding `held` as far as it lies in the terminal and within
    // kMaxHeldCols x kMaxHeldRows.
    void reset(int c, int r, const Layout& held);
    bool holds(int col, int row) const {
        return col >= area.left && col - area.left < area.width && row >= area.top && row - area.top < area.height;
    }
    // Any cell of the terminal: blank outside the area.
    Cell at(int col, int row) const { return holds(col, row) ? cells[index(col, row)] : Cell{}; }
    // Outside the area nothing is set.
    void set(int col, int row, const Cell& c) {
        if (holds(col, row)) cells[index(col, row)] = c;
    }

private:
    size_t index(int col, int row) const {
        return static_cast<size_t>(row - area.top) * static_cast<size_t>(area.width) +
               static_cast<size_t>(col - area.left);
    }
};

// ---------------------------------------------------------------------------
// Fit

// The largest picture of shape aspect_w : aspect_h that fits a terminal of
// cols x rows, and kMaxHeldCols x kMaxHeldRows, centred. A cell is taken as
// twice as tall as wide, so a picture `width` cells wide and `height` tall
// looks width : 2 * height.
Layout fit(int cols, int rows, int aspect_w, int aspect_h);

// ---------------------------------------------------------------------------
// The picture as cells

// Draws `picture` into `frame` (cols x rows, margins blank) at `layout`; the
// frame holds the picture's cells, and room on their right for captions
// that go on past a picture narrower than they are. Pixels are sampled
// nearest, one per half cell. The 8 x 8 cells that hold
// caption text are shown in their background colour 0, and their characters
// as terminal text: a run of characters starts at the terminal cell under the
// centre of its first 8 x 8 cell and goes on left to right, one a cell, so it
// stays readable however small the picture is.
void render(const pc::Picture& picture, const Layout& layout, int cols, int rows, bool truecolor, Frame& frame);

// ---------------------------------------------------------------------------
// Output

// Appends to `out` the bytes that turn a terminal showing `front` into one
// showing `back`, and makes `front` a copy of `back`. Only the cells that
// differ are written, each reached by a cursor move unless the cursor is
// already there. A front of another size or area (or none) means the screen
// is cleared first: the cells outside the area are blank from then on. Colours and the cursor position are set afresh
// in every update, so it never depends on what came before. Returns the cells written.
int emit_changes(Frame& front, const Frame& back, std::string& out);

// ---------------------------------------------------------------------------
// The picture kept on a terminal

// What a terminal shows of the picture in half blocks, kept from picture to
// picture so that only the cells a picture's changes reach are sampled and
// compared. Every update appends exactly the bytes that emit_changes() gives
// for a whole new render() of the picture.
class CellScreen {
public:
    // The picture at `layout` on a terminal of cols x rows, whose contents
    // are not known: the next update clears it and draws all.
    void resize(const Layout& layout, int cols, int rows);
    const Layout& layout() const { return layout_; }

    // Appends the bytes that turn what the terminal shows into `picture`,
    // which follows the picture last given (its changed rectangle covers
    // every picture since). The first time, after resize, with a new palette
    // or another colour mode every cell is rendered again; otherwise those
    // the changed pixels reach and the rows that hold text before or after.
    // Returns the cells written.
    int update(const pc::Picture& picture, bool truecolor, std::string& out);

private:
    Layout layout_;
    int cols_ = 0, rows_ = 0;
    bool known_ = false;  // back_ holds the last picture, rendered at layout_
    bool truecolor_ = false;
    Colour palette_[256] = {};
    pc::TextCell text_[pc::kTextRows][pc::kTextColumns] = {};
    Frame front_, back_;
    std::vector<std::pair<int, int>> spans_;  // of each row of the area: the columns to compare
};

}  // namespace frontend::term
