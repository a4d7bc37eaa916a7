// The picture as terminal cells, and the bytes that update only what changed.
#include "frontend/terminal_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/cp437.h"

namespace frontend::term {
namespace {

// Levels of the xterm 6 x 6 x 6 colour cube (indices 16-231); 232-255 are
// the greys 8, 18, ... 238.
constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr long double radians(long double degrees) { return degrees * kPi / 180; }

constexpr long double seventh(long double v) { return v * v * v * v * v * v * v; }

// 25^7, where CIEDE2000 weighs chroma.
constexpr long double kChromaPivot = 6103515625.0L;

// The 240 colours the match chooses from, in L*a*b*, index 16 first.
const std::array<Lab, 240>& xterm_labs() {
    static const std::array<Lab, 240> labs = [] {
        std::array<Lab, 240> t{};
        for (int i = 0; i < 216; ++i)
            t[i] = cie_lab(Rgb{kCubeLevels[i / 36], kCubeLevels[i / 6 % 6], kCubeLevels[i % 6]});
        for (int s = 0; s < 24; ++s) {
            const auto v = static_cast<uint8_t>(8 + 10 * s);
            t[216 + s] = cie_lab(Rgb{v, v, v});
        }
        return t;
    }();
    return labs;
}

// The lightness term alone: CIEDE2000 is never less (its other terms add
// up to no less than zero), and it costs one square root, not a dozen
// trigonometric functions.
long double lightness_bound(const Lab& x, const Lab& y) {
    const long double l50 = (static_cast<long double>(x.l) + y.l) / 2 - 50;
    const long double s_l = 1 + 0.015L * l50 * l50 / std::sqrt(20 + l50 * l50);
    return std::fabs(static_cast<long double>(y.l) - x.l) / s_l;
}

uint8_t search_xterm256(Rgb c) {
    const Lab lab = cie_lab(c);
    const std::array<Lab, 240>& labs = xterm_labs();
    int best = -1;
    float best_distance = 0;
    for (int i = 0; i < 240; ++i) {
        if (best >= 0 && lightness_bound(lab, labs[i]) > best_distance) continue;
        const float d = ciede2000(lab, labs[i]);
        if (best < 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return static_cast<uint8_t>(16 + best);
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

Lab cie_lab(Rgb c) {
    // sRGB to linear light, then to XYZ. Each row is divided by its own sum,
    // which is the white point's, so that every grey has a* = b* = 0.
    auto linear = [](uint8_t v) {
        const long double s = v / 255.0L;
        return s <= 0.04045L ? s / 12.92L : std::pow((s + 0.055L) / 1.055L, 2.4L);
    };
    static constexpr long double kToXyz[3][3] = {{0.4124564L, 0.3575761L, 0.1804375L},
                                                 {0.2126729L, 0.7151522L, 0.0721750L},
                                                 {0.0193339L, 0.1191920L, 0.9503041L}};
    const long double rgb[3] = {linear(c.r), linear(c.g), linear(c.b)};
    long double f[3];
    for (int i = 0; i < 3; ++i) {
        const long double* m = kToXyz[i];
        const long double t = (m[0] * rgb[0] + m[1] * rgb[1] + m[2] * rgb[2]) / (m[0] + m[1] + m[2]);
        f[i] = t > 216.0L / 24389 ? std::cbrt(t) : (24389.0L / 27 * t + 16) / 116;
    }
    return Lab{static_cast<float>(116 * f[1] - 16), static_cast<float>(500 * (f[0] - f[1])),
               static_cast<float>(200 * (f[1] - f[2]))};
}

// CIEDE2000 as Sharma, Wu and Dalal set it out (2005), with kL = kC = kH = 1.
float ciede2000(const Lab& x, const Lab& y) {
    const long double l1 = x.l, a1 = x.a, b1 = x.b, l2 = y.l, a2 = y.a, b2 = y.b;
    // a* is stretched for colours of little chroma.
    const long double c7 = seventh((std::hypot(a1, b1) + std::hypot(a2, b2)) / 2);
    const long double stretch = 1 + 0.5L * (1 - std::sqrt(c7 / (c7 + kChromaPivot)));
    const long double a1p = stretch * a1, a2p = stretch * a2;
    const long double c1p = std::hypot(a1p, b1), c2p = std::hypot(a2p, b2);
    auto hue = [](long double bp, long double ap) {
        if (ap == 0 && bp == 0) return 0.0L;
        const long double h = std::atan2(bp, ap) * 180 / kPi;
        return h < 0 ? h + 360 : h;
    };
    const long double h1p = hue(b1, a1p), h2p = hue(b2, a2p);
    const bool both_chromatic = c1p * c2p != 0;

    const long double delta_l = l2 - l1, delta_c = c2p - c1p;
    long double delta_h = 0;  // in degrees
    if (both_chromatic) {
        delta_h = h2p - h1p;
        if (delta_h > 180)
            delta_h -= 360;
        else if (delta_h < -180)
            delta_h += 360;
    }
    const long double delta_big_h = 2 * std::sqrt(c1p * c2p) * std::sin(radians(delta_h / 2));

    const long double l_mean = (l1 + l2) / 2, c_mean = (c1p + c2p) / 2;
    long double h_mean = h1p + h2p;
    if (both_chromatic) {
        if (std::fabs(h1p - h2p) <= 180)
            h_mean /= 2;
        else
            h_mean = h_mean < 360 ? (h_mean + 360) / 2 : (h_mean - 360) / 2;
    }
    const long double t = 1 - 0.17L * std::cos(radians(h_mean - 30)) + 0.24L * std::cos(radians(2 * h_mean)) +
                          0.32L * std::cos(radians(3 * h_mean + 6)) - 0.20L * std::cos(radians(4 * h_mean - 63));
    const long double hue_bump = (h_mean - 275) / 25;
    const long double delta_theta = 30 * std::exp(-hue_bump * hue_bump);
    const long double cm7 = seventh(c_mean);
    const long double r_c = 2 * std::sqrt(cm7 / (cm7 + kChromaPivot));
    const long double l50 = (l_mean - 50) * (l_mean - 50);
    const long double s_l = 1 + 0.015L * l50 / std::sqrt(20 + l50);
    const long double s_c = 1 + 0.045L * c_mean;
    const long double s_h = 1 + 0.015L * c_mean * t;
    const long double r_t = -std::sin(radians(2 * delta_theta)) * r_c;

    const long double dl = delta_l / s_l, dc = delta_c / s_c, dh = delta_big_h / s_h;
    const long double sum = dl * dl + dc * dc + dh * dh + r_t * dc * dh;
    return static_cast<float>(std::sqrt(sum > 0 ? sum : 0.0L));
}

// The search measures 240 distances, and a picture has few colours: the
// answers are remembered (per thread, as render() may run on any).
uint8_t nearest_xterm256(Rgb c) {
    struct Memo {
        uint32_t key = 0xFFFFFFFFu;  // no colour: a colour's key has 24 bits
        uint8_t index = 0;
    };
    thread_local std::array<Memo, 1024> memo;
    const uint32_t key = (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
    Memo& m = memo[(key * 2654435761u) >> 22];
    if (m.key != key) {
        m.key = key;
        m.index = search_xterm256(c);
    }
    return m.index;
}

void Frame::reset(int c, int r, const Layout& held) {
    cols = std::max(c, 0);
    rows = std::max(r, 0);
    // The area cut to the terminal, then to the most a frame holds.
    const int left = std::clamp(held.left, 0, cols), top = std::clamp(held.top, 0, rows);
    const long long right = std::clamp(1LL * held.left + std::max(held.width, 0), 1LL * left, 1LL * cols);
    const long long bottom = std::clamp(1LL * held.top + std::max(held.height, 0), 1LL * top, 1LL * rows);
    area = Layout{left, top, static_cast<int>(std::min<long long>(right - left, kMaxHeldCols)),
                  static_cast<int>(std::min<long long>(bottom - top, kMaxHeldRows))};
    cells.assign(static_cast<size_t>(area.width) * static_cast<size_t>(area.height), Cell{});
}

Layout fit(int cols, int rows, int aspect_w, int aspect_h) {
    Layout l;
    if (cols <= 0 || rows <= 0 || aspect_w <= 0 || aspect_h <= 0) return l;
    // Fitted to no more than a frame holds, then centred in the terminal.
    const int room_w = std::min(cols, kMaxHeldCols), room_h = std::min(rows, kMaxHeldRows);
    // width = 2 * height * aspect_w / aspect_h, rounded to the nearest cell.
    l.height = room_h;
    l.width = static_cast<int>((4LL * room_h * aspect_w + aspect_h) / (2LL * aspect_h));
    if (l.width > room_w) {
        l.width = room_w;
        l.height = static_cast<int>((1LL * room_w * aspect_h + aspect_w) / (2LL * aspect_w));
    }
    if (l.width < 1) l.width = 1;
    if (l.height < 1) l.height = 1;
    if (l.height > room_h) l.height = room_h;
    l.left = (cols - l.width) / 2;
    l.top = (rows - l.height) / 2;
    return l;
}

namespace {

// The cells a frame holds of a picture at `layout`: picture cells i_begin to
// i_end - 1 of each row, j_begin to j_end - 1 of each column.
struct HeldCells {
    long long i_begin, i_end, j_begin, j_end;
};

HeldCells held_cells(const Layout& layout, const Layout& held) {
    return HeldCells{std::max(0LL, 1LL * held.left - layout.left),
                     std::min(1LL * layout.width, 1LL * held.left + held.width - layout.left),
                     std::max(0LL, 1LL * held.top - layout.top),
                     std::min(1LL * layout.height, 1LL * held.top + held.height - layout.top)};
}

// The pixels a picture cell shows: column x of its half rows y_top, y_bottom.
int sample_x(long long i, int w) { return static_cast<int>((2 * i + 1) * pc::kScreenWidth / (2LL * w)); }
int sample_top(long long j, int h) { return static_cast<int>((4 * j + 1) * pc::kScreenHeight / (4LL * h)); }
int sample_bottom(long long j, int h) { return static_cast<int>((4 * j + 3) * pc::kScreenHeight / (4LL * h)); }

// The terminal row text row `r` goes on.
long long text_row(const Layout& layout, int r) {
    return layout.top + (8LL * r + 4) * layout.height / pc::kScreenHeight;
}

// Sets the picture cells [i_begin, i_end) x [j_begin, j_end) from the pixels
// (the 8 x 8 cells that hold text in their background colour 0).
void sample(const pc::Picture& picture, const Layout& layout, const Colour* palette, const HeldCells& cells,
            Frame& frame) {
    const int w = layout.width, h = layout.height;
    auto pixel = [&](int x, int y) {
        if (picture.text[y / 8][x / 8].code != 0) return palette[0];
        return palette[picture.pixels[y * pc::kScreenWidth + x]];
    };
    for (long long j = cells.j_begin; j < cells.j_end; ++j) {
        // Half rows 2j and 2j + 1 of 2h, sampled at their centres.
        const int y_top = sample_top(j, h), y_bottom = sample_bottom(j, h);
        for (long long i = cells.i_begin; i < cells.i_end; ++i) {
            const int x = sample_x(i, w);
            frame.set(static_cast<int>(layout.left + i), static_cast<int>(layout.top + j),
                      pixel_pair(pixel(x, y_top), pixel(x, y_bottom)));
        }
    }
}

// Sets the cells of the caption text, over the picture's.
void draw_text(const pc::Picture& picture, const Layout& layout, const Colour* palette, Frame& frame) {
    const Layout& held = frame.area;
    for (int r = 0; r < pc::kTextRows; ++r) {
        const long long row = text_row(layout, r);
        if (row < held.top || row >= held.top + held.height) continue;
        long long next = 0;   // the first terminal column free on this row
        bool in_run = false;  // the previous 8 x 8 cell holds text too
        bool any = false;     // a character is on this row already
        for (int c = 0; c < pc::kTextColumns; ++c) {
            const pc::TextCell& cell = picture.text[r][c];
            if (cell.code == 0) {
                in_run = false;
                continue;
            }
            long long col = layout.left + (8LL * c + 4) * layout.width / pc::kScreenWidth;
            if (any && (in_run || col < next)) col = next;
            in_run = any = true;
            next = col + 1;
            if (col < held.left || col >= held.left + held.width) continue;
            // The PC's glyph, so that no code acts as a control on the terminal.
            const char32_t ch = pc::cp437_glyph(cell.code);
            frame.set(static_cast<int>(col), static_cast<int>(row),
                      ch == U' ' ? Cell{U' ', kDefaultColour, palette[0]} : Cell{ch, palette[cell.colour], palette[0]});
        }
    }
}

void reset_for(const Layout& layout, int cols, int rows, Frame& frame) {
    // A caption run is at most 40 characters, one a cell from where its
    // first 8 x 8 cell's centre falls: on a picture under 40 cells wide it
    // may reach 40 cells from the picture's left, never further.
    frame.reset(cols, rows, Layout{layout.left, layout.top, std::max(layout.width, pc::kTextColumns), layout.height});
}

// Appends the bytes that turn `front` into `back` in the cells of `spans`
// (for each row of the area, the columns [first, second) to compare; null:
// all), visited in order; `front` becomes `back` there.
int emit(Frame& front, const Frame& back, const std::vector<std::pair<int, int>>* spans, std::string& out);

}  // namespace

void render(const pc::Picture& picture, const Layout& layout, int cols, int rows, bool truecolor, Frame& frame) {
    reset_for(layout, cols, rows, frame);
    Colour palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = terminal_colour(picture.colours[i], truecolor);
    if (layout.width <= 0 || layout.height <= 0) return;
    // Only the picture's cells the frame holds are sampled.
    sample(picture, layout, palette, held_cells(layout, frame.area), frame);
    draw_text(picture, layout, palette, frame);
}

namespace {

int emit(Frame& front, const Frame& back, const std::vector<std::pair<int, int>>* spans, std::string& out) {
    if (front.cols != back.cols || front.rows != back.rows || front.area != back.area) {
        out += "\x1b[0m\x1b[2J";
        front.reset(back.cols, back.rows, back.area);
        spans = nullptr;  // a blank terminal: every cell
    }
    const Layout& a = back.area;
    int cursor_col = -1, cursor_row = -1;
    bool fg_known = false, bg_known = false;
    Colour fg = kDefaultColour, bg = kDefaultColour;
    int written = 0;
    for (int row = a.top; row < a.top + a.height; ++row) {
        const int first = spans ? (*spans)[static_cast<size_t>(row - a.top)].first : a.left;
        const int end = spans ? (*spans)[static_cast<size_t>(row - a.top)].second : a.left + a.width;
        for (int col = first; col < end; ++col) {
            const Cell want = back.at(col, row);
            if (want == front.at(col, row)) continue;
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
            front.set(col, row, want);
            ++written;
            cursor_row = row;
            // After the last column the cursor waits to wrap: place it anew.
            cursor_col = col + 1 < back.cols ? col + 1 : -1;
        }
    }
    return written;
}

}  // namespace

int emit_changes(Frame& front, const Frame& back, std::string& out) { return emit(front, back, nullptr, out); }

void CellScreen::resize(const Layout& layout, int cols, int rows) {
    layout_ = layout;
    cols_ = cols;
    rows_ = rows;
    known_ = false;
    front_ = Frame{};  // not known: cleared and drawn anew
}

int CellScreen::update(const pc::Picture& picture, bool truecolor, std::string& out) {
    if (!known_ || picture.palette_changed || truecolor != truecolor_) {
        render(picture, layout_, cols_, rows_, truecolor, back_);
        for (int i = 0; i < 256; ++i) palette_[i] = terminal_colour(picture.colours[i], truecolor);
        std::memcpy(text_, picture.text, sizeof text_);
        known_ = true;
        truecolor_ = truecolor;
        return emit(front_, back_, nullptr, out);
    }
    const Layout& held = back_.area;
    spans_.assign(static_cast<size_t>(std::max(held.height, 0)), std::pair{held.left, held.left});
    const int w = layout_.width, h = layout_.height;
    if (w <= 0 || h <= 0) return emit(front_, back_, &spans_, out);

    // The pixels whose cells change: those that changed, and the 8 x 8 cells
    // that gained or lost text (drawn in colour 0 under it).
    pc::Rect changed = pc::on_screen(picture.changed);
    bool text_rows[pc::kTextRows] = {};
    for (int r = 0; r < pc::kTextRows; ++r)
        for (int c = 0; c < pc::kTextColumns; ++c) {
            const bool before = text_[r][c].code != 0, now = picture.text[r][c].code != 0;
            text_rows[r] = text_rows[r] || before || now;
            if (before != now) changed = pc::united(changed, pc::Rect{8 * c, 8 * r, 8, 8});
        }
    std::memcpy(text_, picture.text, sizeof text_);

    // The picture cells that sample those pixels.
    const HeldCells all = held_cells(layout_, held);
    HeldCells cells{all.i_begin, all.i_begin, all.j_begin, all.j_begin};
    if (!changed.empty()) {
        long long i = all.i_begin, j = all.j_begin;
        while (i < all.i_end && sample_x(i, w) < changed.x) ++i;
        cells.i_begin = cells.i_end = i;
        while (cells.i_end < all.i_end && sample_x(cells.i_end, w) < changed.x + changed.w) ++cells.i_end;
        while (j < all.j_end && sample_bottom(j, h) < changed.y) ++j;
        cells.j_begin = cells.j_end = j;
        while (cells.j_end < all.j_end && sample_top(cells.j_end, h) < changed.y + changed.h) ++cells.j_end;
    }
    sample(picture, layout_, palette_, cells, back_);
    for (long long j = cells.j_begin; j < cells.j_end && cells.i_begin < cells.i_end; ++j)
        spans_[static_cast<size_t>(layout_.top + j - held.top)] = {static_cast<int>(layout_.left + cells.i_begin),
                                                                   static_cast<int>(layout_.left + cells.i_end)};

    // The rows that held text or will: drawn anew whole, the text over them.
    for (int r = 0; r < pc::kTextRows; ++r) {
        const long long row = text_row(layout_, r);
        if (!text_rows[r] || row < held.top || row >= held.top + held.height) continue;
        for (int col = held.left; col < held.left + held.width; ++col) back_.set(col, static_cast<int>(row), Cell{});
        const long long j = row - layout_.top;
        sample(picture, layout_, palette_, HeldCells{all.i_begin, all.i_end, j, j + 1}, back_);
        spans_[static_cast<size_t>(row - held.top)] = {held.left, held.left + held.width};
    }
    draw_text(picture, layout_, palette_, back_);
    return emit(front_, back_, &spans_, out);
}

}  // namespace frontend::term
