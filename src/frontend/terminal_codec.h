// The terminal frontend's pure parts: the fit of the picture in the terminal,
// the 256-colour approximation, the picture as terminal cells (half blocks and
// caption text), the byte stream that updates only the changed cells, and the
// decoder of the bytes a terminal sends for keys. No I/O here.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/host.h"
#include "platform/keys.h"

namespace frontend::term {

// ---------------------------------------------------------------------------
// Colours

struct Rgb {
    uint8_t r, g, b;
};

// Levels of the xterm 6 x 6 x 6 colour cube (indices 16-231).
inline constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

inline int nearest_cube_level(int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(v - kCubeLevels[i]) < std::abs(v - kCubeLevels[best])) best = i;
    return best;
}

// The nearest xterm colour among the cube and the grey ramp (232-255 are
// 8, 18, ... 238); 0-15 are left out, as every terminal shows them its own way.
inline uint8_t nearest_xterm256(Rgb c) {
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

// A colour as the terminal is told it: 0 is the terminal's own default,
// 0x01rrggbb a 24-bit colour, 0x020000nn an xterm 256-colour index.
using Colour = uint32_t;
inline constexpr Colour kDefaultColour = 0;
inline Colour true_colour(Rgb c) { return 0x01000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }
inline Colour indexed_colour(uint8_t i) { return 0x02000000u | i; }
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

// The two pixels of a half-block cell: a space when they are alike.
inline Cell pixel_pair(Colour top, Colour bottom) {
    if (top == bottom) return Cell{U' ', kDefaultColour, bottom};
    return Cell{kUpperHalf, top, bottom};
}

struct Frame {
    int cols = 0, rows = 0;
    std::vector<Cell> cells;  // rows x cols, row by row
    void reset(int c, int r) {
        cols = c;
        rows = r;
        cells.assign(static_cast<size_t>(c) * static_cast<size_t>(r), Cell{});
    }
    Cell& at(int col, int row) { return cells[static_cast<size_t>(row) * cols + col]; }
    const Cell& at(int col, int row) const { return cells[static_cast<size_t>(row) * cols + col]; }
};

// ---------------------------------------------------------------------------
// Fit

// Where the picture goes, in terminal cells. Each cell shows two pixel rows.
struct Layout {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Layout&) const = default;
};

// The largest picture of shape aspect_w : aspect_h that fits a terminal of
// cols x rows, centred. A cell is taken as twice as tall as wide, so a
// picture `width` cells wide and `height` tall looks width : 2 * height.
inline Layout fit(int cols, int rows, int aspect_w, int aspect_h) {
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

// ---------------------------------------------------------------------------
// The picture as cells

// The character a caption cell shows: code page 437, with the codes that are
// controls on a terminal shown as their PC glyphs.
inline char32_t caption_char(uint8_t code) {
    switch (code) {
    case '\a': return U'\u2022';  // •
    case '\b': return U'\u25D8';  // ◘
    case '\t': return U'\u25CB';  // ○
    case '\n': return U'\u25D9';  // ◙
    case '\r': return U'\u266A';  // ♪
    default: break;
    }
    // Decode the glyph's UTF-8.
    const auto* s = reinterpret_cast<const unsigned char*>(pc::cp437_utf8(code));
    if (s[0] < 0x80) return s[0];
    int extra = s[0] >= 0xF0 ? 3 : s[0] >= 0xE0 ? 2 : 1;
    char32_t c = s[0] & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) c = (c << 6) | (s[i] & 0x3F);
    return c;
}

// Draws `picture` into `frame` (cols x rows, margins blank) at `layout`.
// Pixels are sampled nearest, one per half cell. The 8 x 8 cells that hold
// caption text are shown in their background colour 0, and their characters
// as terminal text: a run of characters starts at the terminal cell under the
// centre of its first 8 x 8 cell and goes on left to right, one a cell, so it
// stays readable however small the picture is.
inline void render(const pc::Picture& picture, const Layout& layout, int cols, int rows, bool truecolor,
                   Frame& frame) {
    frame.reset(cols, rows);
    Colour palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = terminal_colour(Rgb{pc::widen_dac(picture.dac[i][0]), pc::widen_dac(picture.dac[i][1]),
                                         pc::widen_dac(picture.dac[i][2])},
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
            const char32_t ch = caption_char(cell.code);
            frame.at(col, row) = ch == U' ' ? Cell{U' ', kDefaultColour, palette[0]}
                                            : Cell{ch, palette[cell.colour], palette[0]};
        }
    }
}

// ---------------------------------------------------------------------------
// Output

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline void append_sgr_colour(std::string& out, Colour c, bool background) {
    if (c == kDefaultColour) {
        out += background ? "49" : "39";
    } else if (c >> 24 == 1) {
        out += background ? "48;2;" : "38;2;";
        out += std::to_string((c >> 16) & 0xFF) + ';' + std::to_string((c >> 8) & 0xFF) + ';' +
               std::to_string(c & 0xFF);
    } else {
        out += background ? "48;5;" : "38;5;";
        out += std::to_string(c & 0xFF);
    }
}

// Appends to `out` the bytes that turn a terminal showing `front` into one
// showing `back`, and makes `front` a copy of `back`. Only the cells that
// differ are written, each reached by a cursor move unless the cursor is
// already there. A front of another size (or none) means the screen is
// cleared first. Colours and the cursor position are set afresh in every
// update, so it never depends on what came before. Returns the cells written.
inline int emit_changes(Frame& front, const Frame& back, std::string& out) {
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
            append_utf8(out, want.ch);
            have = want;
            ++written;
            cursor_row = row;
            // After the last column the cursor waits to wrap: place it anew.
            cursor_col = col + 1 < back.cols ? col + 1 : -1;
        }
    }
    return written;
}

// ---------------------------------------------------------------------------
// Keys

// What a terminal's bytes mean: a PC key, or Ctrl+C (the user asks to quit).
struct KeyEvent {
    enum class Kind { key, interrupt };
    Kind kind = Kind::key;
    pc::KeyWord word = 0;
    bool operator==(const KeyEvent&) const = default;
};

// Turns the bytes a terminal sends into key events. Escape sequences may
// arrive split over several reads; a lone Esc is told from the start of a
// sequence by the time that passes without another byte. Sequences it does
// not know are dropped whole.
class KeyDecoder {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kEscTimeout{50};

    void feed(std::string_view bytes, Time now, std::vector<KeyEvent>& out) {
        expire(now, out);
        for (char b : bytes) byte(static_cast<uint8_t>(b), out);
        if (state_ != State::ground) since_ = now;
    }

    // What waits for more bytes is taken as typed once the timeout has passed.
    void expire(Time now, std::vector<KeyEvent>& out) {
        if (state_ == State::ground || now - since_ < kEscTimeout) return;
        if (state_ == State::escape) {
            key(out, pc::Key::esc);
        } else if ((state_ == State::csi || state_ == State::ss3) && params_.empty()) {
            // Esc, then '[' or 'O' typed on their own.
            key(out, pc::Key::esc);
            out.push_back({KeyEvent::Kind::key, pc::char_key(state_ == State::csi ? '[' : 'O')});
        }
        state_ = State::ground;
        params_.clear();
    }

    // When expire() should be called if no byte comes first.
    std::optional<Time> deadline() const {
        if (state_ == State::ground) return std::nullopt;
        return since_ + kEscTimeout;
    }

private:
    enum class State { ground, escape, csi, ss3, linux_function };
    static constexpr size_t kMaxParams = 16;

    static void key(std::vector<KeyEvent>& out, pc::Key k) { out.push_back({KeyEvent::Kind::key, pc::key_word(k)}); }

    void ground(uint8_t b, std::vector<KeyEvent>& out) {
        switch (b) {
        case 0x1B: state_ = State::escape; return;
        case 0x03: out.push_back({KeyEvent::Kind::interrupt, 0}); return;
        case '\r':
        case '\n': key(out, pc::Key::enter); return;
        case 0x7F:
        case 0x08: key(out, pc::Key::backspace); return;
        case '\t': key(out, pc::Key::tab); return;
        case ' ': key(out, pc::Key::space); return;
        default: break;
        }
        if (b > 0x20 && b < 0x7F) out.push_back({KeyEvent::Kind::key, pc::char_key(static_cast<char>(b))});
        // Other control bytes and non-ASCII characters have no PC key here.
    }

    void byte(uint8_t b, std::vector<KeyEvent>& out) {
        switch (state_) {
        case State::ground: ground(b, out); return;
        case State::escape:
            if (b == '[' || b == 'O') {
                state_ = b == '[' ? State::csi : State::ss3;
                params_.clear();
                return;
            }
            // Esc, then another key (or another Esc) right after it.
            key(out, pc::Key::esc);
            state_ = State::ground;
            ground(b, out);
            return;
        case State::linux_function:
            state_ = State::ground;
            if (b >= 'A' && b <= 'E') key(out, *pc::function_key(1 + (b - 'A')));
            else if (b < 0x40 || b > 0x7E) ground(b, out);
            return;
        case State::csi:
        case State::ss3:
            if (state_ == State::csi && b == '[' && params_.empty()) {
                state_ = State::linux_function;  // the Linux console's F1-F5
                return;
            }
            if (b >= 0x20 && b <= 0x3F) {
                // Parameters and intermediates; an overlong sequence is marked
                // so that it matches nothing.
                if (params_.size() < kMaxParams) params_ += static_cast<char>(b);
                else params_[0] = '!';
                return;
            }
            if (b >= 0x40 && b <= 0x7E) {
                if (state_ == State::csi) csi_final(static_cast<char>(b), out);
                else ss3_final(static_cast<char>(b), out);
                state_ = State::ground;
                params_.clear();
                return;
            }
            // Any other byte breaks the sequence off; it counts on its own.
            state_ = State::ground;
            params_.clear();
            ground(b, out);
            return;
        }
    }

    // The parameters as "N" or "N;M" (M, a modifier, is not told apart);
    // 0 when there is no number; nullopt when they are anything else.
    std::optional<int> number() const {
        std::string_view p = params_;
        if (size_t semi = p.find(';'); semi != std::string_view::npos) {
            std::string_view mod = p.substr(semi + 1);
            if (mod.empty() || mod.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
            p = p.substr(0, semi);
        }
        if (p.find_first_not_of("0123456789") != std::string_view::npos || p.size() > 3) return std::nullopt;
        int n = 0;
        for (char c : p) n = n * 10 + (c - '0');
        return n;
    }

    static std::optional<pc::Key> letter_key(char final) {
        switch (final) {
        case 'A': return pc::Key::up;
        case 'B': return pc::Key::down;
        case 'C': return pc::Key::right;
        case 'D': return pc::Key::left;
        case 'H': return pc::Key::home;
        case 'F': return pc::Key::end;
        case 'P': return pc::Key::f1;
        case 'Q': return pc::Key::f2;
        case 'R': return pc::Key::f3;
        case 'S': return pc::Key::f4;
        default: return std::nullopt;
        }
    }

    void csi_final(char final, std::vector<KeyEvent>& out) {
        const std::optional<int> n = number();
        if (!n) return;
        if (final == '~') {
            using pc::Key;
            static constexpr struct {
                int n;
                Key key;
            } kTilde[] = {{1, Key::home}, {2, Key::ins}, {3, Key::del},  {4, Key::end},  {5, Key::pgup},
                          {6, Key::pgdn}, {7, Key::home}, {8, Key::end}, {11, Key::f1},  {12, Key::f2},
                          {13, Key::f3},  {14, Key::f4},  {15, Key::f5}, {17, Key::f6},  {18, Key::f7},
                          {19, Key::f8},  {20, Key::f9},  {21, Key::f10}, {23, Key::f11}, {24, Key::f12}};
            for (const auto& t : kTilde)
                if (t.n == *n) key(out, t.key);
            return;
        }
        if (*n > 1) return;
        if (auto k = letter_key(final)) key(out, *k);
    }

    void ss3_final(char final, std::vector<KeyEvent>& out) {
        const std::optional<int> n = number();
        if (!n || *n > 1) return;
        if (auto k = letter_key(final)) key(out, *k);
    }

    State state_ = State::ground;
    std::string params_;
    Time since_{};
};

}  // namespace frontend::term
