// A small terminal for the tests: cells from bytes, tmux captures.
#include "models/ansi_terminal.h"

#include <algorithm>
#include <cstdint>

namespace ansi {
namespace {

// Turns terminal output bytes into cells that tests can compare. Screen::apply is the strict
// reader: it keeps cursor, colours and pending wrap between calls, and stops with a message at the
// first thing it does not model. parse_capture is the lenient reader, building rows of cells from
// captured text and passing over what it does not know. Both go through decode, apply_sgr and
// shown_as, so the same text and colours give the same cells either way. well_formed checks only
// the shape of the bytes and draws nothing.
enum class Utf8 { ok, bad, cut };

// Decodes the character at s[i] into `c` and moves `i` past it. Strict:
// no stray continuation byte, no overlong form, no surrogate, nothing past
// U+10FFFF. `cut` when s ends inside a character that was right so far.
Utf8 decode(std::string_view s, size_t& i, char32_t& c) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        c = b;
        ++i;
        return Utf8::ok;
    }
    size_t len;
    char32_t min;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms, and leads above
    // 0xF4 because they would pass U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        min = 0x10000;
    } else {
        return Utf8::bad;
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4. For E2 82 AC this starts at 2, then grows to 0x82 and 0x20AC.
    char32_t v = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return Utf8::cut;
        const auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont & 0xC0) != 0x80) return Utf8::bad;
        v = (v << 6) | (cont & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return Utf8::bad;
    // `c` and `i` change only on success. Callers rely on this: after a failure `i` still marks
    // the first byte of the character, for a message or to step over one byte.
    c = v;
    i += len;
    return Utf8::ok;
}

// The numbers of "n;m;..." (an empty one is 0); false when the parameters
// hold anything but digits and semicolons.
bool numbers(std::string_view params, std::vector<int>& n) {
    // Starting with one zero means `n` is never empty, so callers may read n[0] unchecked, and
    // "ESC [m" acts as a reset.
    n.assign(1, 0);
    for (char ch : params) {
        if (ch == ';') {
            n.push_back(0);
        } else if (ch >= '0' && ch <= '9') {
            // Further digits are dropped once the value reaches 100000, so it stays at or below
            // 999999 and cannot overflow an int.
            if (n.back() < 100000) n.back() = n.back() * 10 + (ch - '0');
        } else {
            return false;
        }
    }
    return true;
}

bool is_component(int v) { return v >= 0 && v <= 255; }

// Applies SGR parameters to fg and bg; false when any was not understood
// (those are passed over).
bool apply_sgr(std::string_view params, Colour& fg, Colour& bg) {
    std::vector<int> n;
    // Parameters that do not parse leave both colours untouched.
    if (!numbers(params, n)) return false;
    bool understood = true;
    for (size_t k = 0; k < n.size(); ++k) {
        const int v = n[k];
        if (v == 0) {
            fg = bg = Colour{};
        } else if (v == 39) {
            fg = Colour{};
        } else if (v == 49) {
            bg = Colour{};
        } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
            fg = {Colour::basic, v};
        } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
            bg = {Colour::basic, v};
        } else if ((v == 38 || v == 48) && k + 4 < n.size() && n[k + 1] == 2 && is_component(n[k + 2]) &&
                   is_component(n[k + 3]) && is_component(n[k + 4])) {
            (v == 38 ? fg : bg) = rgb(n[k + 2], n[k + 3], n[k + 4]);
            // Skips the arguments just used; the loop's own ++k then passes the last one. In
            // "38;2;255;0;0;1" the next number looked at is the 1.
            k += 4;
        } else if ((v == 38 || v == 48) && k + 2 < n.size() && n[k + 1] == 5 && is_component(n[k + 2])) {
            (v == 38 ? fg : bg) = indexed(n[k + 2]);
            k += 2;
        } else {
            understood = false;
        }
    }
    return understood;
}

// A space shows no foreground, so its colour is dropped. Otherwise two blanks that look alike
// would compare as different.
Cell shown_as(char32_t c, const Colour& fg, const Colour& bg) {
    return c == U' ' ? Cell{U' ', Colour{}, bg} : Cell{c, fg, bg};
}

}  // namespace

// Packs one byte per component, which show() unpacks again: rgb(255, 128, 0) is held as 0xFF8000.
// Components must be 0 to 255 or they would spill into each other.
Colour rgb(int r, int g, int b) { return {Colour::rgb, (r << 16) | (g << 8) | b}; }
Colour indexed(int i) { return {Colour::indexed, i}; }

std::string show(const Colour& c) {
    switch (c.kind) {
        case Colour::normal: return "default";
        case Colour::rgb:
            return "rgb(" + std::to_string(c.value >> 16) + "," + std::to_string((c.value >> 8) & 255) + "," +
                   std::to_string(c.value & 255) + ")";
        case Colour::indexed: return "index " + std::to_string(c.value);
        case Colour::basic: return "basic " + std::to_string(c.value);
    }
    return "?";
}

// The reverse of decode, but without its checks: the caller must pass a valid character.
std::string utf8(char32_t c) {
    std::string out;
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
    return out;
}

std::ostream& operator<<(std::ostream& out, const Colour& c) { return out << show(c); }
std::ostream& operator<<(std::ostream& out, const Cell& c) {
    return out << "'" << utf8(c.ch) << "' " << show(c.fg) << " on " << show(c.bg);
}

std::string text_of(const std::vector<Cell>& cells) {
    std::string t;
    for (const Cell& c : cells) t += utf8(c.ch);
    return t;
}

Screen::Screen(int c, int r) : Screen(c, r, 0, 0, c, r) {}

Screen::Screen(int c, int r, int window_left, int window_top, int window_width, int window_height) {
    // A screen without area gets no cells, and the fields keep their initial values.
    if (c <= 0 || r <= 0) return;
    cols = c;
    rows = r;
    // The window, cut to the screen.
    left = std::clamp(window_left, 0, cols);
    top = std::clamp(window_top, 0, rows);
    // Depends on `left` being clamped first: on 80 columns, a window at 70 with width 20 keeps 10.
    width = std::clamp(window_width, 0, cols - left);
    height = std::clamp(window_height, 0, rows - top);
    // Only the window is stored, row by row. The casts come before the product so that it is
    // computed in size_t.
    cells.assign(static_cast<size_t>(width) * static_cast<size_t>(height), Cell{});
}

// Returns an empty string on success. On an error, whatever came before it has already been
// applied. A sequence or character may not be split across two calls, since no partial input is
// carried over.
std::string Screen::apply(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B) {
            if (i + 1 >= bytes.size()) return "Esc cut off at the end";
            if (bytes[i + 1] != '[') return "Esc not followed by [";
            size_t j = i + 2;
            while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x3F) ++j;
            if (j >= bytes.size()) return "sequence cut off at the end";
            const std::string_view params = bytes.substr(i + 2, j - i - 2);
            const char final = bytes[j];
            const std::string sequence = "ESC [" + std::string(params) + final;
            if (final < 0x40 || final > 0x7E) return "sequence broken off: " + sequence;
            i = j + 1;
            std::vector<int> n;
            if (final == 'm') {
                if (!apply_sgr(params, fg, bg)) return "unexpected SGR " + sequence;
                continue;
            }
            if (!numbers(params, n)) return "unexpected sequence " + sequence;
            switch (final) {
                case 'H': {
                    // Positions count from 1, and a missing or zero one means 1: "ESC [H" goes to
                    // row 0, column 0 and "ESC [5;10H" to row 4, column 9.
                    const int r = n[0] > 0 ? n[0] : 1;
                    const int c = n.size() > 1 && n[1] > 0 ? n[1] : 1;
                    // A target off the screen is reported rather than clamped, so a wrong position
                    // cannot pass unnoticed.
                    if (n.size() > 2 || r > rows || c > cols) return "cursor sent off the screen: " + sequence;
                    row = r - 1;
                    col = c - 1;
                    wrap_pending = false;
                    break;
                }
                case 'C':
                    if (n.size() > 1) return "unexpected sequence " + sequence;
                    // Moving right stops at the last column and never wraps: on 80 columns, 5
                    // steps from column 78 end at 79.
                    col = std::min(cols - 1, col + (n[0] > 0 ? n[0] : 1));
                    wrap_pending = false;
                    break;
                case 'J':
                    if (n.size() != 1 || n[0] != 2) return "unexpected clear " + sequence;
                    // Blanks take the current background, so the colour set before the clear
                    // matters. The cursor stays where it is.
                    for (Cell& c : cells) c = Cell{U' ', Colour{}, bg};
                    wrap_pending = false;
                    break;
                default: return "unexpected sequence " + sequence;
            }
            continue;
        }
        char32_t c = 0;
        switch (decode(bytes, i, c)) {
            case Utf8::ok: break;
            case Utf8::bad: return "broken UTF-8 at byte " + std::to_string(i);
            case Utf8::cut: return "UTF-8 cut off at the end";
        }
        // Newline and carriage return are refused too; apart from printing, the cursor moves only
        // by the sequences above.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return "control character " + std::to_string(c) + " in the text";
        // The wrap waits for the next character, so the bottom right cell can be filled without a
        // scroll. One more character then takes `row` to `rows` and fails the check below.
        if (wrap_pending) {
            col = 0;
            ++row;
            wrap_pending = false;
        }
        if (row < 0 || row >= rows || col < 0 || col >= cols) return "text written off the screen (a scroll)";
        if (!kept(col, row))
            return "text written outside the window, at " + std::to_string(col) + "," + std::to_string(row);
        // Screen positions become window positions: with left 10, top 2 and width 20, column 12 of
        // row 3 is cell 22. Each character takes one cell, whatever its display width.
        cells[static_cast<size_t>(row - top) * static_cast<size_t>(width) + (col - left)] = shown_as(c, fg, bg);
        ++printed;
        if (col + 1 < cols)
            ++col;
        else
            wrap_pending = true;
    }
    return "";
}

Capture parse_capture(std::string_view capture) {
    Capture screen;
    // Declared outside the loop because colours carry over from one line to the next.
    Colour fg, bg;
    while (!capture.empty()) {
        const size_t end = capture.find('\n');
        const std::string_view line = capture.substr(0, end);
        // A final newline ends the last row without adding an empty one, while a blank line in
        // between gives a row with no cells.
        capture.remove_prefix(end == std::string_view::npos ? capture.size() : end + 1);
        std::vector<Cell> row;
        for (size_t i = 0; i < line.size();) {
            if (line[i] == 0x1B) {
                // Only SGR matters here; other sequences, and what tmux may
                // add that this model does not know, are passed over.
                if (i + 1 < line.size() && line[i + 1] == '[') {
                    size_t j = i + 2;
                    while (j < line.size() && line[j] >= 0x20 && line[j] <= 0x3F) ++j;
                    if (j < line.size() && line[j] == 'm') apply_sgr(line.substr(i + 2, j - i - 2), fg, bg);
                    // For an unfinished sequence `j` is the line's length, so this goes one past
                    // it and the loop ends.
                    i = j + 1;
                } else {
                    // Only the Esc itself is dropped; the bytes after it are read as text.
                    ++i;
                }
                continue;
            }
            char32_t c = 0;
            if (decode(line, i, c) != Utf8::ok) {
                c = U'\uFFFD';
                // One replacement per undecodable byte, then decoding resumes: C3 28 gives U+FFFD
                // and "(".
                ++i;
            }
            row.push_back(shown_as(c, fg, bg));
        }
        screen.push_back(std::move(row));
    }
    return screen;
}

// Input that merely stops inside a sequence, control string or character counts as well formed, so
// a stream can be checked at any cut. Control characters and unknown final bytes pass too.
bool well_formed(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (s[i] == 0x1B) {
            if (i + 1 >= s.size()) return true;
            if (s[i + 1] == '_' || s[i + 1] == 'P') {
                // A whole control string (APC, DCS): up to its ST.
                const size_t end = s.find("\x1b\\", i + 2);
                if (end == std::string_view::npos) return true;
                // Steps over both bytes of the ST; the string's content is not examined.
                i = end + 2;
                continue;
            }
            if (s[i + 1] != '[') return false;
            size_t j = i + 2;
            while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
            if (j >= s.size()) return true;
            if (s[j] < 0x40 || s[j] > 0x7E) return false;
            i = j + 1;
            continue;
        }
        char32_t c = 0;
        switch (decode(s, i, c)) {
            case Utf8::ok: break;
            case Utf8::bad: return false;
            case Utf8::cut: return true;
        }
    }
    return true;
}

}  // namespace ansi
