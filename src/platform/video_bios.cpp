// The video BIOS: mode set, cursor, teletype text in mode 13h, and the text
// cells that still stand.
#include "platform/video_bios.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/font.h"

namespace pc {
namespace {

// The 8 pixels of one glyph row, in memory order: `colour` where a bit is
// set (bit 7 leftmost), 0 elsewhere. The multiply puts a copy of `bits` 9
// bits further on for each byte (the copies never overlap, so nothing
// carries), which brings bit 7 - i to the top of byte i; each byte is then 0
// or 1, and times `colour` 0 or the colour. No table is read: the screens
// compared and copied at each frame push a table out of the first-level
// cache.
constexpr uint64_t glyph_row(uint8_t bits, uint8_t colour) {
    const uint64_t ones = ((bits * 0x8040201008040201ull) >> 7) & 0x0101010101010101ull;
    if constexpr (std::endian::native == std::endian::little)
        return ones * colour;
    else
        return __builtin_bswap64(ones) * colour;
}
// The same as setting byte x of the row (in memory order) for each bit 7 - x.
constexpr bool glyph_rows_as_defined() {
    for (int bits = 0; bits < 256; ++bits)
        for (const int colour : {0x01, 0x5A, 0xFF}) {
            uint64_t want = 0;
            for (int x = 0; x < 8; ++x)
                if (bits & (0x80 >> x))
                    want |= uint64_t(colour) << (std::endian::native == std::endian::little ? 8 * x : 8 * (7 - x));
            if (glyph_row(static_cast<uint8_t>(bits), static_cast<uint8_t>(colour)) != want) return false;
        }
    return true;
}
static_assert(glyph_rows_as_defined());

constexpr int kTextRowBytes = 8 * kScreenWidth;

// The codes teletype() takes as moves of the cursor, drawing nothing.
constexpr bool moves_cursor(uint8_t code) { return code == '\r' || code == '\b' || code == '\a' || code == '\n'; }

}  // namespace

void VideoBios::set_mode(uint8_t mode) {
    std::memset(screen_, 0, kScreenBytes);
    for (int cell = 0; cell < kTextModeColumns * kTextModeRows; ++cell) {
        text_memory_[cell * 2] = kBlankCharacter;
        text_memory_[cell * 2 + 1] = kDefaultAttribute;
    }
    dac_.load_default();
    mode_ = mode;
    cursor_row_ = cursor_column_ = 0;
    std::memset(text_, 0, sizeof text_);
    std::memset(checked_, 0, sizeof checked_);
    rows_drawn_ = 0;
}

// The glyphs go a row of pixels at a time, left to right, so that the
// stores run along the screen's memory. A cell drawn with the character and
// colour it holds already keeps its row unmarked: its pixels are that
// character's again, which the last check saw standing or the next one will
// see by the pixels changed.
void VideoBios::draw_glyphs(int column, int row, const uint8_t* codes, size_t count, uint8_t colour) {
    uint8_t* at = screen_ + row * kTextRowBytes + column * 8;
    const uint8_t* rows[kTextColumns];
    for (size_t i = 0; i < count; ++i) rows[i] = glyph(codes[i]);
    for (int y = 0; y < 8; ++y, at += kScreenWidth)
        for (size_t i = 0; i < count; ++i) {
            const uint64_t pixels = glyph_row(rows[i][y], colour);
            std::memcpy(at + i * 8, &pixels, 8);
        }
    TextCell* const cells = &text_[row][column];
    bool marked = false;
    for (size_t i = 0; i < count; ++i) {
        const TextCell drawn{codes[i], colour};
        if (cells[i].code != drawn.code || cells[i].colour != drawn.colour) {
            cells[i] = drawn;
            marked = true;
        }
    }
    if (marked) rows_drawn_ |= uint32_t{1} << row;
}

void VideoBios::scroll_up() {
    std::memmove(screen_, screen_ + kTextRowBytes, kScreenBytes - kTextRowBytes);
    std::memset(screen_ + kScreenBytes - kTextRowBytes, 0, kTextRowBytes);
    std::memmove(text_[0], text_[1], sizeof text_ - sizeof text_[0]);
    std::memset(text_[kTextRows - 1], 0, sizeof text_[0]);
    rows_drawn_ = (uint32_t{1} << kTextRows) - 1;
}

void VideoBios::scroll_text_up() {
    constexpr int kRowBytes = kTextModeColumns * 2;
    std::memmove(text_memory_, text_memory_ + kRowBytes, kTextMemoryBytes - kRowBytes);
    for (int column = 0; column < kTextModeColumns; ++column) {
        text_memory_[kTextMemoryBytes - kRowBytes + column * 2] = kBlankCharacter;
        text_memory_[kTextMemoryBytes - kRowBytes + column * 2 + 1] = kDefaultAttribute;
    }
}

int VideoBios::clamp_cursor() {
    const int columns = mode_ == 0x13 ? kTextColumns : kTextModeColumns;
    if (cursor_row_ >= kTextRows) cursor_row_ = kTextRows - 1;
    if (cursor_column_ >= columns) cursor_column_ = columns - 1;
    return columns;
}

void VideoBios::teletype(uint8_t code, uint8_t colour) {
    const bool graphics = mode_ == 0x13;
    const int columns = clamp_cursor();
    switch (code) {
        case '\r': cursor_column_ = 0; return;
        case '\b':
            if (cursor_column_ > 0) --cursor_column_;
            return;
        case '\a': return;
        case '\n': break;
        default:
            if (graphics)
                draw_glyphs(cursor_column_, cursor_row_, &code, 1, colour);
            else
                text_memory_[(cursor_row_ * kTextModeColumns + cursor_column_) * 2] = code;
            if (++cursor_column_ < columns) return;
            cursor_column_ = 0;
            break;
    }
    if (++cursor_row_ == kTextRows) {
        if (graphics)
            scroll_up();
        else
            scroll_text_up();
        cursor_row_ = kTextRows - 1;
    }
}

void VideoBios::teletype(const uint8_t* codes, size_t count, uint8_t colour) {
    size_t i = 0;
    while (i < count) {
        if (mode_ == 0x13) {
            clamp_cursor();
            // The last column moves the cursor to the next row: teletype() puts that one.
            const size_t room = std::min(count - i, static_cast<size_t>(kTextColumns - 1 - cursor_column_));
            size_t n = 0;
            while (n < room && !moves_cursor(codes[i + n])) ++n;
            if (n > 0) {
                draw_glyphs(cursor_column_, cursor_row_, codes + i, n, colour);
                cursor_column_ += static_cast<int>(n);
                i += n;
                continue;
            }
        }
        teletype(codes[i++], colour);
    }
}

// Every cell not looked at was standing at the last check, and its pixels
// are those of that check's screen, so it still stands. So does a cell drawn
// on since with the character that stood there then, if no changed pixel
// reaches it: its pixels are still that character's.
void VideoBios::check_text(const Rect& changed) {
    const uint32_t drawn = rows_drawn_;
    rows_drawn_ = 0;
    for (int row = 0; row < kTextRows; ++row) {
        const bool row_reached = !changed.empty() && changed.y < (row + 1) * 8 && row * 8 < changed.y + changed.h;
        // The columns `changed` reaches on this row.
        const int reached_first = row_reached ? changed.x / 8 : 0;
        const int reached_end = row_reached ? (changed.x + changed.w + 7) / 8 : 0;
        const bool drawn_on = drawn >> row & 1;
        if (!drawn_on && reached_first >= reached_end) continue;
        const int first = drawn_on ? 0 : reached_first, end = drawn_on ? kTextColumns : reached_end;
        for (int column = first; column < end; ++column) {
            TextCell& cell = text_[row][column];
            if (cell.code == 0) continue;
            const TextCell& before = checked_[row][column];
            const bool reached = column >= reached_first && column < reached_end;
            if (!reached && cell.code == before.code && cell.colour == before.colour) continue;
            const uint8_t* glyph_rows = glyph(cell.code);
            for (int y = 0; y < 8; ++y) {
                const uint64_t want = glyph_row(glyph_rows[y], cell.colour);
                if (std::memcmp(screen_ + (row * 8 + y) * kScreenWidth + column * 8, &want, 8) != 0) {
                    cell = TextCell{};
                    break;
                }
            }
        }
        std::memcpy(checked_[row], text_[row], sizeof text_[row]);
    }
}

}  // namespace pc
