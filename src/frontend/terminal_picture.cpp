#include "frontend/terminal_picture.h"

#include <cstdlib>

#include "platform/cp437.h"

namespace frontend::term {
namespace {

// Levels of the xterm 6 x 6 x 6 colour cube (indices 16-231).
constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

int nearest_cube_level(int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(v - kCubeLevels[i]) < std::abs(v - kCubeLevels[best])) best = i;
    return best;
}

// The two pixels of a half-block cell: a space when they are alike.
Cell pixel_pair(Colour top, Colour bottom) {
    if (top == bottom) return Cell{U' ', kDefaultColour, bottom};
    return Cell{kUpperHalf, top, bottom};
}

void append_sgr_colour(std::string& out, Colour c, bool background) {
    if (c == kDefaultColour) {
        out += background ? "49" : "39";
    } else if (c >> 24 == 1) {
        out += background ? "48;2;" : "38;2;";
        out +=
            std::to_string((c >> 16) & 0xFF) + ';' + std::to_string((c >> 8) & 0xFF) + ';' + std::to_string(c & 0xFF);
    } else {
        out += background ? "48;5;" : "38;5;";
        out += std::to_string(c & 0xFF);
    }
}

}  // namespace

// 232-255 are the greys 8, 18, ... 238.
uint8_t nearest_xterm256(Rgb c) {
    auto dist2 = [&](int r, int g, int b) {
        return (c.r - r) * (c.r - r) + (c.g - g) * (c.g - g) + (c.b - b) * (c.b - b);
    };
    const int ri = nearest_cube_level(c.r), gi = nearest_cube_level(c.g), bi = nearest_cube_level(c.b);
    const int cube = dist2(kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]);
    int best_grey = 0;
    for (int s = 1; s < 24; ++s) {
        const int v = 8 + 10 * s, bv = 8 + 10 * best_grey;
        if (dist2(v, v, v) < dist2(bv, bv, bv)) best_grey = s;
    }
    const int gv = 8 + 10 * best_grey;
    if (dist2(gv, gv, gv) < cube) return static_cast<uint8_t>(232 + best_grey);
    return static_cast<uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

void Frame::reset(int c, int r) {
    cols = c;
    rows = r;
    cells.assign(static_cast<size_t>(c) * static_cast<size_t>(r), Cell{});
}

Layout fit(int cols, int rows, int aspect_w, int aspect_h) {
    Layout l;
    if (cols <= 0 || rows <= 0) return l;
    // width = 2 * height * aspect_w / aspect_h, rounded to the nearest cell.
    l.height = rows;
    l.width = static_cast<int>((4LL * rows * aspect_w + aspect_h) / (2LL * aspect_h));
    if (l.width > cols) {
        l.width = cols;
        l.height = static_cast<int>((1LL * cols * aspect_h + aspect_w) / (2LL * aspect_w));
    }
    if (l.width < 1) l.width = 1;
    if (l.height < 1) l.height = 1;
    if (l.height > rows) l.height = rows;
    l.left = (cols - l.width) / 2;
    l.top = (rows - l.height) / 2;
    return l;
}

void render(const pc::Picture& picture, const Layout& layout, int cols, int rows, bool truecolor, Frame& frame) {
    frame.reset(cols, rows);
    Colour palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = terminal_colour(
            Rgb{pc::widen_dac(picture.dac[i][0]), pc::widen_dac(picture.dac[i][1]), pc::widen_dac(picture.dac[i][2])},
            truecolor);
    const int w = layout.width, h = layout.height;
    auto pixel = [&](int x, int y) {
        if (picture.text[y / 8][x / 8].code != 0) return palette[0];
        return palette[picture.pixels[y * pc::kScreenWidth + x]];
    };
    for (int j = 0; j < h; ++j) {
        const int row = layout.top + j;
        if (row < 0 || row >= rows) continue;
        // Half rows 2j and 2j + 1 of 2h, sampled at their centres.
        const int y_top = static_cast<int>((4LL * j + 1) * pc::kScreenHeight / (4LL * h));
        const int y_bottom = static_cast<int>((4LL * j + 3) * pc::kScreenHeight / (4LL * h));
        for (int i = 0; i < w; ++i) {
            const int col = layout.left + i;
            if (col < 0 || col >= cols) continue;
            const int x = static_cast<int>((2LL * i + 1) * pc::kScreenWidth / (2LL * w));
            frame.at(col, row) = pixel_pair(pixel(x, y_top), pixel(x, y_bottom));
        }
    }
    for (int r = 0; r < pc::kTextRows; ++r) {
        const int row = layout.top + static_cast<int>((8LL * r + 4) * h / pc::kScreenHeight);
        if (row < 0 || row >= rows) continue;
        int next = -1;        // the first terminal column free on this row
        bool in_run = false;  // the previous 8 x 8 cell holds text too
        for (int c = 0; c < pc::kTextColumns; ++c) {
            const pc::TextCell& cell = picture.text[r][c];
            if (cell.code == 0) {
                in_run = false;
                continue;
            }
            int col = layout.left + static_cast<int>((8LL * c + 4) * w / pc::kScreenWidth);
            if (in_run || col < next) col = next;
            in_run = true;
            next = col + 1;
            if (col < 0 || col >= cols) continue;
            // The PC's glyph, so that no code acts as a control on the terminal.
            const char32_t ch = pc::cp437_glyph(cell.code);
            frame.at(col, row) =
                ch == U' ' ? Cell{U' ', kDefaultColour, palette[0]} : Cell{ch, palette[cell.colour], palette[0]};
        }
    }
}

int emit_changes(Frame& front, const Frame& back, std::string& out) {
    if (front.cols != back.cols || front.rows != back.rows) {
        out += "\x1b[0m\x1b[2J";
        front.reset(back.cols, back.rows);
    }
    int cursor_col = -1, cursor_row = -1;
    bool fg_known = false, bg_known = false;
    Colour fg = kDefaultColour, bg = kDefaultColour;
    int written = 0;
    for (int row = 0; row < back.rows; ++row) {
        for (int col = 0; col < back.cols; ++col) {
            const Cell& want = back.at(col, row);
            Cell& have = front.at(col, row);
            if (want == have) continue;
            if (row != cursor_row || col != cursor_col) {
                if (row == cursor_row && col > cursor_col) {
                    const int gap = col - cursor_col;
                    out += gap == 1 ? std::string("\x1b[C") : "\x1b[" + std::to_string(gap) + "C";
                } else {
                    out += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(col + 1) + 'H';
                }
            }
            const bool need_fg = want.ch != U' ' && (!fg_known || fg != want.fg);
            const bool need_bg = !bg_known || bg != want.bg;
            if (need_fg || need_bg) {
                out += "\x1b[";
                if (need_fg) append_sgr_colour(out, want.fg, false);
                if (need_fg && need_bg) out += ';';
                if (need_bg) append_sgr_colour(out, want.bg, true);
                out += 'm';
                if (need_fg) {
                    fg = want.fg;
                    fg_known = true;
                }
                bg = want.bg;
                bg_known = true;
            }
            pc::append_utf8(out, want.ch);
            have = want;
            ++written;
            cursor_row = row;
            // After the last column the cursor waits to wrap: place it anew.
            cursor_col = col + 1 < back.cols ? col + 1 : -1;
        }
    }
    return written;
}

}  // namespace frontend::term
