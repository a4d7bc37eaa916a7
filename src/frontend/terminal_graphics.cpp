/*
 * Takes a terminal's answers out of its input, chooses how to show pictures, and encodes them as
 * sixel or kitty sequences. AnswerReader runs each byte through a state machine that notes answers
 * and appends other bytes to the caller's string; choose_graphics turns the answers into a
 * protocol, and fit_pixels works out a place. PixelScreen needs that place through resize() before
 * it can draw, since a default place is empty. update() then compares colours with the last
 * picture's and passes the changed source rectangle to draw_sixel or draw_kitty, which map it to
 * terminal pixels.
 */
#include "frontend/terminal_graphics.h"

#include <algorithm>
#include <cstring>

namespace frontend::term {

// ---------------------------------------------------------------------------
// Detection

namespace {

// The numbers of "N;N;...", each at most 999999; nullopt when anything else
// stands there (an empty field is 0).
std::optional<std::vector<int>> numbers(std::string_view s) {
    // Starting with one zero makes an empty string give {0}, and each ';' opens another zero, so
    // "4;" gives {4, 0}.
    std::vector<int> out(1, 0);
    for (char c : s) {
        if (c == ';') {
            out.push_back(0);
        } else if (c >= '0' && c <= '9') {
            // Digits are taken only while the value is below 100000, so int cannot overflow:
            // 1234567 becomes 123456 and its last digit is ignored.
            if (out.back() < 100000) out.back() = out.back() * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

void AnswerReader::feed(std::string_view bytes, Time now, std::string& typed) {
    for (char b : bytes) byte(b, typed);
    // The wait restarts with each read that ends inside a sequence, so the timeouts count from the
    // latest bytes and not from the ESC. A passing CSI holds nothing back and needs no clock.
    if (state_ != State::ground && state_ != State::csi_passing) since_ = now;
}

void AnswerReader::expire(Time now, std::string& typed, Time& since) {
    switch (state_) {
        case State::escape:
        case State::csi:
            if (now - since_ < kHoldTimeout) return;
            typed += held_;
            // `since` is written only when held bytes are handed on; on the other paths it keeps
            // the caller's value.
            since = since_;
            break;
        case State::string:
        case State::string_escape:
            if (now - since_ < kStringTimeout) return;
            break;  // an unfinished answer: dropped
        case State::ground:
        case State::csi_passing: return;
    }
    held_.clear();
    string_.clear();
    state_ = State::ground;
}

std::optional<AnswerReader::Time> AnswerReader::deadline() const {
    switch (state_) {
        case State::escape:
        case State::csi: return since_ + kHoldTimeout;
        case State::string:
        case State::string_escape: return since_ + kStringTimeout;
        case State::ground:
        case State::csi_passing: break;
    }
    return std::nullopt;
}

// One step of the state machine. A byte goes to typed, to held_, which can still be handed on
// unchanged, or to string_, which is never handed on. A byte that breaks a CSI off is run again
// from the ground state, so an ESC there opens a new sequence; this calls byte() once more at
// most.
void AnswerReader::byte(char b, std::string& typed) {
    const auto u = static_cast<uint8_t>(b);
    switch (state_) {
        case State::ground:
            if (u == 0x1B) {
                held_.assign(1, b);
                state_ = State::escape;
            } else {
                typed += b;
            }
            return;
        case State::escape:
            if (b == '[') {
                held_ += b;
                state_ = State::csi;
            } else if (b == '_') {
                // From here the bytes belong to a command and not to a key, so the held ESC is
                // dropped instead of being handed on.
                held_.clear();
                string_.clear();
                state_ = State::string;
            } else if (u == 0x1B) {
                // held_ and the state stay as they are: the one ESC in held_ now stands for the
                // second, which may still open a sequence.
                typed += held_;  // Esc, then another Esc
            } else {
                typed += held_;
                typed += b;
                held_.clear();
                state_ = State::ground;
            }
            return;
        case State::csi:
            if (u >= 0x20 && u <= 0x3F) {
                // held_ counts the ESC and '[' too. When it is full, everything held is released
                // together with this byte, and the rest of the sequence goes straight through, so
                // the order of the bytes is kept.
                if (held_.size() < kMaxHeld) {
                    held_ += b;
                } else {
                    typed += held_;
                    typed += b;
                    held_.clear();
                    state_ = State::csi_passing;
                }
            } else if (u >= 0x40 && u <= 0x7E) {
                csi_final(b, typed);
            } else {
                // Broken off: what came so far, then this byte on its own.
                typed += held_;
                held_.clear();
                state_ = State::ground;
                byte(b, typed);
            }
            return;
        case State::csi_passing:
            if (u >= 0x20 && u <= 0x7E) {
                typed += b;
                // Bytes from 0x40 up are final bytes: this one was handed on with the rest, and
                // the next byte starts afresh.
                if (u >= 0x40) state_ = State::ground;
            } else {
                state_ = State::ground;
                byte(b, typed);
            }
            return;
        case State::string:
            if (u == 0x1B) {
                state_ = State::string_escape;
            } else if (u == 0x07) {
                // BEL ends the string just as ESC and a backslash do.
                string_end();
            } else if (string_.size() < kMaxString) {
                string_ += b;
            }
            return;
        case State::string_escape:
            // This has to run before the state is set below, because string_end() leaves the
            // reader in the ground state.
            string_end();
            if (b != '\\') {
                // ESC ended the string and starts something else.
                held_.assign(1, '\x1b');
                state_ = State::escape;
                byte(b, typed);
            }
            return;
    }
}

// Decides on a complete CSI sequence by its shape. An answer is noted and removed; anything else,
// such as the ESC [ A of an arrow key, is handed on whole with its final byte.
void AnswerReader::csi_final(char final, std::string& typed) {
    // In the csi state held_ begins with ESC and '[', so skipping two bytes is within its length
    // and leaves the parameters.
    const std::string_view params = std::string_view(held_).substr(2);
    bool answer = false;
    if (final == 'c' && !params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=')) {
        // Device attributes: the primary ones list the terminal's features.
        answer = true;
        // Only the '?' form marks the attributes as received. The '>' and '=' forms are taken out
        // of the input but change nothing in answers_.
        if (params[0] == '?') {
            answers_.attributes = true;
            if (auto n = numbers(params.substr(1)))
                for (size_t i = 1; i < n->size(); ++i) answers_.sixel = answers_.sixel || (*n)[i] == 4;
        }
    } else if (final == 't') {
        // 4;height;width: the text area; 6;height;width: a cell.
        if (auto n = numbers(params); n && n->size() == 3 && ((*n)[0] == 4 || (*n)[0] == 6 || (*n)[0] == 8)) {
            // A report that starts with 8 has the same shape and is removed as well, but nothing
            // is stored from it.
            answer = true;
            if ((*n)[0] == 4) {
                answers_.text_height = (*n)[1];
                answers_.text_width = (*n)[2];
            } else if ((*n)[0] == 6) {
                answers_.cell_height = (*n)[1];
                answers_.cell_width = (*n)[2];
            }
        }
    } else if (final == 'S' && !params.empty() && params[0] == '?') {
        // XTSMGRAPHICS: item;status;values, status 0 when it is known.
        if (auto n = numbers(params.substr(1)); n && n->size() >= 2) {
            // A refusal is still an answer and must not be typed, but values are stored only with
            // status 0 and the expected count: ?1;0;256 sets 256 registers, while ?1;3;0 leaves
            // the field as it was.
            answer = true;
            const std::vector<int>& v = *n;
            if (v[0] == 1 && v[1] == 0 && v.size() == 3) answers_.colour_registers = v[2];
            if (v[0] == 2 && v[1] == 0 && v.size() == 4) {
                answers_.sixel_width = v[2];
                answers_.sixel_height = v[3];
            }
        }
    }
    if (!answer) {
        typed += held_;
        typed += final;
    }
    held_.clear();
    state_ = State::ground;
}

void AnswerReader::string_end() {
    // The kitty answer: G, its keys, then ';' and OK or an error.
    std::string whole;
    // The swap empties string_ for the next command, and the state is reset right after, so each
    // early return below leaves the reader ready.
    whole.swap(string_);
    std::string_view body = whole;
    state_ = State::ground;
    if (body.empty() || body[0] != 'G') return;
    body.remove_prefix(1);
    const size_t semi = body.find(';');
    if (semi == std::string_view::npos) return;
    const std::string_view keys = body.substr(0, semi), message = body.substr(semi + 1);
    const std::string id = "i=" + std::to_string(kKittyQueryId);
    bool ours = false;
    // Compares whole fields between commas, so i=310 does not pass for i=31. With no comma left,
    // the end of the keys counts as one, which moves `at` past the size and ends the loop.
    for (size_t at = 0; at <= keys.size();) {
        size_t comma = keys.find(',', at);
        if (comma == std::string_view::npos) comma = keys.size();
        ours = ours || keys.substr(at, comma - at) == id;
        at = comma + 1;
    }
    if (ours && message == "OK") answers_.kitty = true;
}

Graphics choose_graphics(std::optional<Graphics> forced, const TerminalAnswers& answers, bool pixel_size_known) {
    // Tested before the pixel size, so a forced protocol is returned even when that size is not
    // known.
    if (forced) return *forced;
    if (!pixel_size_known) return Graphics::blocks;
    if (answers.kitty) return Graphics::kitty;
    if (answers.sixel) return Graphics::sixel;
    return Graphics::blocks;
}

// ---------------------------------------------------------------------------
// Place

PixelPlace fit_pixels(Graphics protocol, int cols, int rows, int cell_width, int cell_height, int aspect_w,
                      int aspect_h, int max_width, int max_height) {
    // Every early return gives a place of zero width and height. After the first of them the cell
    // sizes are zero too, so test empty() before calling column() or row(), which divide by them.
    PixelPlace place;
    if (cell_width <= 0 || cell_height <= 0 || aspect_w <= 0 || aspect_h <= 0) return place;
    place.cell_width = cell_width;
    place.cell_height = cell_height;
    const int usable_rows = protocol == Graphics::sixel ? rows - 1 : rows;
    if (cols <= 0 || usable_rows <= 0) return place;
    // The products here and below are 64-bit, so large cell counts and sizes do not overflow int.
    const int64_t area_w = int64_t{cols} * cell_width, area_h = int64_t{usable_rows} * cell_height;
    int64_t bound_w = std::min<int64_t>(area_w, kMaxPixelWidth), bound_h = std::min<int64_t>(area_h, kMaxPixelHeight);
    if (max_width > 0) bound_w = std::min<int64_t>(bound_w, max_width);
    if (max_height > 0) bound_h = std::min<int64_t>(bound_h, max_height);
    int64_t w, h;
    // Compares the shapes by cross-multiplying, without fractions. With 80 x 24 cells of 10 x 20
    // pixels and 4:3 for kitty, the area is 800 x 480; 800 * 3 is more than 480 * 4, so the height
    // binds and the picture is 640 x 480.
    if (bound_w * aspect_h <= bound_h * aspect_w) {
        w = bound_w;
        h = bound_w * aspect_h / aspect_w;
    } else {
        h = bound_h;
        w = bound_h * aspect_w / aspect_h;
    }
    // A very flat or narrow shape can round down to no pixels in one direction.
    if (w <= 0 || h <= 0) return place;
    int64_t left = (area_w - w) / 2, top = (area_h - h) / 2;
    if (protocol == Graphics::sixel) {
        // Moves the centred corner back to a cell's corner. In the same terminal sixel has 23
        // rows, giving 613 x 460; left is (800 - 613) / 2 = 93 and becomes 90.
        left -= left % cell_width;
        top -= top % cell_height;
    }
    place.left = static_cast<int>(left);
    place.top = static_cast<int>(top);
    place.width = static_cast<int>(w);
    place.height = static_cast<int>(h);
    return place;
}

std::vector<int> nearest_sources(int out, int source) {
    // Pixel i's centre, i + 1/2, lies in source pixel (i + 1/2) * source / out.
    std::vector<int> map(static_cast<size_t>(std::max(out, 0)));
    // Doubling both sides keeps the half in whole numbers. For 5 pixels from 2 the map is 0, 0, 1,
    // 1, 1. It never decreases and stays below `source`; draw_sixel's binary searches rely on that
    // order.
    for (int i = 0; i < out; ++i)
        map[static_cast<size_t>(i)] = static_cast<int>((2 * int64_t{i} + 1) * source / (2 * int64_t{out}));
    return map;
}

// ---------------------------------------------------------------------------
// Pictures

namespace {

constexpr int kWidth = pc::kScreenWidth, kHeight = pc::kScreenHeight;

// Packs a palette entry as 0x00rrggbb. update() compares these values and not the indexes, so a
// palette change alone counts as a change.
uint32_t rgb_of(const uint8_t (*dac)[3], uint8_t index) {
    const uint8_t* c = dac[index];
    return uint32_t{pc::widen_dac(c[0])} << 16 | uint32_t{pc::widen_dac(c[1])} << 8 | pc::widen_dac(c[2]);
}

// An 8-bit component in sixel's percents, rounded.
int percent(uint32_t v) { return static_cast<int>((v * 100 + 127) / 255); }

// Takes a column and row counted from 0; the terminal counts from 1, row first.
void cursor_to(int column, int row, std::string& out) {
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// One colour's sixels of a band, run-length coded.
void sixel_runs(const uint8_t* bits, int count, std::string& out) {
    for (int i = 0; i < count;) {
        int j = i + 1;
        while (j < count && bits[j] == bits[i]) ++j;
        // The six bits of a column give 0 to 63, which map to the characters '?' to '~'.
        const char c = static_cast<char>(63 + bits[i]);
        const int run = j - i;
        // A coded run takes at least three characters, so it only saves space from four equal
        // columns on: "!4~" replaces "~~~~".
        if (run >= 4)
            out += "!" + std::to_string(run) + c;
        else
            out.append(static_cast<size_t>(run), c);
        i = j;
    }
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void base64(const uint8_t* p, size_t n, std::string& out) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t{p[i]} << 16 | uint32_t{p[i + 1]} << 8 | p[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += kBase64[(v >> k) & 63];
    }
    // One or two bytes are left over. One gives two characters and "==", two give three characters
    // and "=".
    if (i < n) {
        uint32_t v = uint32_t{p[i]} << 16;
        if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// The RGB bytes of `rect` in `pixels` (0x00rrggbb, `width` a row) as kitty
// commands of at most 4096 base64 characters each: `keys` go with the first.
void kitty_chunks(const std::vector<uint32_t>& pixels, int width, const PixelRect& rect, const std::string& keys,
                  std::string& out) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(rect.w) * rect.h * 3);
    for (int y = rect.y; y < rect.y + rect.h; ++y)
        for (int x = rect.x; x < rect.x + rect.w; ++x) {
            const uint32_t v = pixels[static_cast<size_t>(y) * width + x];
            bytes.push_back(static_cast<uint8_t>(v >> 16));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
            bytes.push_back(static_cast<uint8_t>(v));
        }
    // A multiple of 3, so only the last chunk can contain '=' padding and the base64 of the chunks
    // joins up without gaps.
    constexpr size_t kChunk = 3072;  // 4096 characters of base64
    for (size_t at = 0; at < bytes.size() || at == 0; at += kChunk) {
        const size_t n = std::min(kChunk, bytes.size() - at);
        // m=1 tells the terminal that more chunks follow; the last one has to say m=0, which
        // completes the command.
        const bool more = at + n < bytes.size();
        out += "\x1b_G";
        out += at == 0 ? keys + "," : std::string();
        out += more ? "m=1" : "m=0";
        if (at != 0) out += ",q=2";
        out += ';';
        base64(bytes.data() + at, n, out);
        out += "\x1b\\";
        if (bytes.empty()) break;
    }
}

}  // namespace

// A count of zero or less means 256, and a larger one is cut to 256, as many as there are palette
// indexes.
PixelScreen::PixelScreen(Graphics protocol, int registers)
    : protocol_(protocol), registers_(registers > 0 ? std::min(registers, 256) : 256) {}

void PixelScreen::resize(const PixelPlace& place) {
    place_ = place;
    // A place no fit gives is taken as no room at all.
    if (place.cell_width <= 0 || place.cell_height <= 0 || place.left < 0 || place.top < 0 || place.width < 0 ||
        place.height < 0 || place.width > kMaxPixelWidth || place.height > kMaxPixelHeight)
        place_.width = place_.height = 0;
    // The old contents were drawn for another place, so comparing with them would leave stale
    // pixels on the screen.
    known_ = false;
    columns_ = nearest_sources(place_.width, kWidth);
    rows_ = nearest_sources(place_.height, kHeight);
    if (protocol_ == Graphics::kitty) {
        scaler_.resize(PixelRect{0, 0, place_.width, place_.height}, kWidth, kHeight);
        scaled_.assign(place_.empty() ? 0 : static_cast<size_t>(place_.width) * place_.height, 0);
    }
}

PixelRect PixelScreen::update(const pc::Picture& picture, std::string& out) {
    next_.resize(static_cast<size_t>(kWidth) * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) next_[static_cast<size_t>(i)] = rgb_of(picture.dac, picture.pixels[i]);

    PixelRect changed{0, 0, kWidth, kHeight};
    // The size differs only before the first update, when shown_ is still empty and must not be
    // indexed.
    const bool whole = !known_ || shown_.size() != next_.size();
    if (whole) {
        if (protocol_ == Graphics::kitty) out += kKittyDeleteAll;
        out += "\x1b[0m\x1b[2J";
    } else {
        // The smallest rectangle holding every pixel whose colour changed.
        int x0 = kWidth, x1 = -1, y0 = kHeight, y1 = -1;
        for (int y = 0; y < kHeight; ++y) {
            const uint32_t* a = &shown_[static_cast<size_t>(y) * kWidth];
            const uint32_t* b = &next_[static_cast<size_t>(y) * kWidth];
            if (std::memcmp(a, b, kWidth * sizeof(uint32_t)) == 0) continue;
            y0 = std::min(y0, y);
            y1 = y;
            // memcmp found a difference in this row, so both scans stop before they leave it.
            int first = 0, last = kWidth - 1;
            while (a[first] == b[first]) ++first;
            while (a[last] == b[last]) --last;
            x0 = std::min(x0, first);
            x1 = std::max(x1, last);
        }
        if (y1 < 0) return {};
        changed = PixelRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    known_ = true;
    // Done before drawing, because draw_kitty reads the new picture from shown_. next_ gets the
    // old buffer, which the next call overwrites.
    shown_.swap(next_);
    // With no room nothing is drawn, but shown_ is already up to date. Leaving here also keeps the
    // cell sizes, which may be zero, from being used as divisors.
    if (place_.empty()) return {};
    return protocol_ == Graphics::kitty ? draw_kitty(changed, whole, out) : draw_sixel(picture, changed, out);
}

PixelRect PixelScreen::draw_sixel(const pc::Picture& picture, const PixelRect& changed, std::string& out) const {
    // The picture's columns and rows that show changed source pixels,
    // widened to whole cells: an image starts at its cursor cell's corner.
    const int cw = place_.cell_width, ch = place_.cell_height;
    auto span = [](const std::vector<int>& map, int from, int to, int cell, int origin, int size, int& begin,
                   int& end) {
        // The map is sorted, so two binary searches find the screen pixels that show sources
        // from..to; end is one past the last.
        begin = static_cast<int>(std::lower_bound(map.begin(), map.end(), from) - map.begin());
        end = static_cast<int>(std::upper_bound(map.begin(), map.end(), to) - map.begin());
        // With origin 90 and cell 10, begin 7 goes back to 0 and end 25 goes on to 30. An end
        // already on a cell edge stays, thanks to the outer remainder. fit_pixels puts a sixel
        // origin on a cell's corner, so begin cannot fall below 0.
        begin -= (origin + begin) % cell;
        end = std::min(size, end + (cell - (origin + end) % cell) % cell);
    };
    int x0, x1, y0, y1;
    span(columns_, changed.x, changed.x + changed.w - 1, cw, place_.left, place_.width, x0, x1);
    span(rows_, changed.y, changed.y + changed.h - 1, ch, place_.top, place_.height, y0, y1);
    // When the picture is shrunk, a changed source pixel may be shown nowhere, which can leave an
    // empty span.
    if (x0 >= x1 || y0 >= y1) return {};
    const int w = x1 - x0, h = y1 - y0;

    // Colour registers in order of first use; past the terminal's number,
    // a colour takes the nearest register's.
    int slot_of[256];
    // Maps a palette index to its register, -1 until the index is met, so the search below runs
    // once per index and not once per pixel.
    std::fill(std::begin(slot_of), std::end(slot_of), -1);
    std::vector<uint32_t> colours;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = picture.pixels + static_cast<size_t>(rows_[static_cast<size_t>(y)]) * kWidth;
        for (int x = x0; x < x1; ++x) {
            const uint8_t index = row[columns_[static_cast<size_t>(x)]];
            if (slot_of[index] >= 0) continue;
            const uint32_t c = rgb_of(picture.dac, index);
            int best = -1;
            int64_t best_distance = 0;
            for (size_t s = 0; s < colours.size(); ++s) {
                auto d = [&](int shift) {
                    const int64_t e = int64_t{(colours[s] >> shift) & 0xFF} - ((c >> shift) & 0xFF);
                    return e * e;
                };
                const int64_t distance = d(16) + d(8) + d(0);
                if (best < 0 || distance < best_distance) {
                    best = static_cast<int>(s);
                    best_distance = distance;
                }
            }
            // A new register is taken for the first colour, or for one without an exact match
            // while there is room. Equal colours under different indexes share a register.
            if (best < 0 || (best_distance != 0 && static_cast<int>(colours.size()) < registers_)) {
                best = static_cast<int>(colours.size());
                colours.push_back(c);
            }
            slot_of[index] = best;
        }
    }

    // x0 and y0 were moved back to cell edges, so both divisions are exact.
    cursor_to((place_.left + x0) / cw, (place_.top + y0) / ch, out);
    // 1:1 pixels; pixels left at 0 keep what the screen shows.
    out += "\x1bP9;1q\"1;1;" + std::to_string(w) + ";" + std::to_string(h);
    for (size_t s = 0; s < colours.size(); ++s)
        out += "#" + std::to_string(s) + ";2;" + std::to_string(percent(colours[s] >> 16)) + ";" +
               std::to_string(percent((colours[s] >> 8) & 0xFF)) + ";" + std::to_string(percent(colours[s] & 0xFF));

    // Each band of six rows: every colour in it, as the columns where it
    // stands (one bit a row), from the left to its last column.
    std::vector<uint8_t> bits(colours.size() * static_cast<size_t>(w), 0);
    // Last column of each colour in the current band, -1 when it does not occur. Both arrays are
    // reset while a band is written, so they are clean for the next.
    std::vector<int> last(colours.size(), -1);
    for (int band = y0; band < y1; band += 6) {
        for (int k = 0; k < 6 && band + k < y1; ++k) {
            const uint8_t* row = picture.pixels + static_cast<size_t>(rows_[static_cast<size_t>(band + k)]) * kWidth;
            for (int x = 0; x < w; ++x) {
                const int s = slot_of[row[columns_[static_cast<size_t>(x0 + x)]]];
                bits[static_cast<size_t>(s) * w + x] |= static_cast<uint8_t>(1 << k);
                last[static_cast<size_t>(s)] = std::max(last[static_cast<size_t>(s)], x);
            }
        }
        // '-' moves on to the next band, while '$' returns to the left edge of the same one so
        // that the next colour is laid over it.
        if (band != y0) out += '-';
        bool first = true;
        for (size_t s = 0; s < colours.size(); ++s) {
            if (last[s] < 0) continue;
            if (!first) out += '$';
            first = false;
            out += "#" + std::to_string(s);
            uint8_t* b = &bits[s * static_cast<size_t>(w)];
            sixel_runs(b, last[s] + 1, out);
            // Bits were set no further than last[s], so clearing up to there is enough.
            std::fill(b, b + last[s] + 1, uint8_t{0});
            last[s] = -1;
        }
    }
    out += "\x1b\\";
    return PixelRect{x0, y0, w, h};
}

PixelRect PixelScreen::draw_kitty(const PixelRect& changed, bool whole, std::string& out) {
    PixelLayout layout;
    layout.opaque = 0;
    // Scales the changed source pixels into scaled_, which keeps the rest from earlier calls; the
    // result is in picture pixels.
    PixelRect drawn = scaler_.draw(shown_.data(), changed, layout, reinterpret_cast<uint8_t*>(scaled_.data()),
                                   place_.width * static_cast<int>(sizeof(uint32_t)));
    if (drawn.empty()) return {};
    const std::string id = "i=" + std::to_string(kKittyImageId);
    if (whole) {
        // Placed at its exact pixel: the cursor's cell, then the offset in
        // it; the cursor is left where it is.
        cursor_to(place_.column(), place_.row(), out);
        // The keys announce the full size of the place while the bytes come from `drawn`, so the
        // two must agree; a whole update passes the full source rectangle for that.
        kitty_chunks(scaled_, place_.width, drawn,
                     "a=T,f=24," + id + ",p=1,s=" + std::to_string(place_.width) + ",v=" +
                         std::to_string(place_.height) + ",X=" + std::to_string(place_.left % place_.cell_width) +
                         ",Y=" + std::to_string(place_.top % place_.cell_height) + ",C=1,q=2",
                     out);
    } else {
        // The changed rectangle written into the shown image, in pieces of
        // at most 1024 pixels: kitty (0.26) drops a frame edit sent in
        // chunks, so each piece is one command of its own.
        constexpr int kPiece = 1024;
        // 1024 pixels are 3072 bytes, exactly one chunk. A rectangle 300 wide goes out 3 rows at a
        // time (900 pixels); one 1500 wide goes row by row, in pieces of 1024 and 476.
        const int rows = std::max(1, kPiece / drawn.w);
        for (int y = drawn.y; y < drawn.y + drawn.h; y += rows)
            for (int x = drawn.x; x < drawn.x + drawn.w; x += kPiece) {
                const PixelRect piece{x, y, std::min(kPiece, drawn.x + drawn.w - x),
                                      std::min(rows, drawn.y + drawn.h - y)};
                kitty_chunks(scaled_, place_.width, piece,
                             "a=f,r=1," + id + ",f=24,x=" + std::to_string(piece.x) + ",y=" + std::to_string(piece.y) +
                                 ",s=" + std::to_string(piece.w) + ",v=" + std::to_string(piece.h) + ",q=2",
                             out);
            }
    }
    return drawn;
}

}  // namespace frontend::term
