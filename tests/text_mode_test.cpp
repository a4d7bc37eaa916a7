// Text mode: the 8 x 16 font, the adapter's scan-out of its text memory, the
// console's text on the text screen, the screen held at the end of a run,
// and the pause that stops the PC's clock.
#include "platform/text_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "platform/cp437.h"
#include "platform/font.h"
#include "platform/monitor.h"
#include "platform/pc.h"
#include "platform/refresh_clock.h"
#include "support.h"

namespace {

using namespace spritedemo;

bool lit(uint8_t code, int x, int y) { return (pc::text_glyph(code)[y] >> (7 - x) & 1) != 0; }

// ---------------------------------------------------------------------------
// The font

// How a box drawing character leaves its cell on each side: nothing, one
// line or two, as its Unicode name says.
struct Arms {
    char32_t glyph;
    int up, down, left, right;
};
constexpr Arms kArms[] = {
    {U'─', 0, 0, 1, 1}, {U'│', 1, 1, 0, 0}, {U'┌', 0, 1, 0, 1}, {U'┐', 0, 1, 1, 0}, {U'└', 1, 0, 0, 1},
    {U'┘', 1, 0, 1, 0}, {U'├', 1, 1, 0, 1}, {U'┤', 1, 1, 1, 0}, {U'┬', 0, 1, 1, 1}, {U'┴', 1, 0, 1, 1},
    {U'┼', 1, 1, 1, 1}, {U'═', 0, 0, 2, 2}, {U'║', 2, 2, 0, 0}, {U'╒', 0, 1, 0, 2}, {U'╓', 0, 2, 0, 1},
    {U'╔', 0, 2, 0, 2}, {U'╕', 0, 1, 2, 0}, {U'╖', 0, 2, 1, 0}, {U'╗', 0, 2, 2, 0}, {U'╘', 1, 0, 0, 2},
    {U'╙', 2, 0, 0, 1}, {U'╚', 2, 0, 0, 2}, {U'╛', 1, 0, 2, 0}, {U'╜', 2, 0, 1, 0}, {U'╝', 2, 0, 2, 0},
    {U'╞', 1, 1, 0, 2}, {U'╟', 2, 2, 0, 1}, {U'╠', 2, 2, 0, 2}, {U'╡', 1, 1, 2, 0}, {U'╢', 2, 2, 1, 0},
    {U'╣', 2, 2, 2, 0}, {U'╤', 0, 1, 2, 2}, {U'╥', 0, 2, 1, 1}, {U'╦', 0, 2, 2, 2}, {U'╧', 1, 0, 2, 2},
    {U'╨', 2, 0, 1, 1}, {U'╩', 2, 0, 2, 2}, {U'╪', 1, 1, 2, 2}, {U'╫', 2, 2, 1, 1}, {U'╬', 2, 2, 2, 2},
};

// Where a side's lines cross the cell's edge: a single line upright is
// columns 3-4, a double one columns 1-2 and 5-6; across, row 7, or rows 6
// and 8. So every line meets its neighbour's, whatever the neighbour.
std::set<int> edge_pixels(int lines, bool upright) {
    if (lines == 0) return {};
    if (upright) return lines == 1 ? std::set<int>{3, 4} : std::set<int>{1, 2, 5, 6};
    return lines == 1 ? std::set<int>{7} : std::set<int>{6, 8};
}

TEST(TextFont, BoxDrawingLinesMeetTheirNeighboursAtTheCellEdges) {
    std::map<char32_t, Arms> by_glyph;
    for (const Arms& a : kArms) by_glyph[a.glyph] = a;
    int boxes = 0;
    for (int code = 0; code < 256; ++code) {
        const auto it = by_glyph.find(pc::cp437_glyph(static_cast<uint8_t>(code)));
        if (it == by_glyph.end()) continue;
        ++boxes;
        const Arms& a = it->second;
        SCOPED_TRACE(code);
        std::set<int> top, bottom, left, right;
        for (int i = 0; i < 8; ++i) {
            if (lit(static_cast<uint8_t>(code), i, 0)) top.insert(i);
            if (lit(static_cast<uint8_t>(code), i, 15)) bottom.insert(i);
        }
        for (int i = 0; i < 16; ++i) {
            if (lit(static_cast<uint8_t>(code), 0, i)) left.insert(i);
            if (lit(static_cast<uint8_t>(code), 7, i)) right.insert(i);
        }
        EXPECT_EQ(top, edge_pixels(a.up, true));
        EXPECT_EQ(bottom, edge_pixels(a.down, true));
        EXPECT_EQ(left, edge_pixels(a.left, false));
        EXPECT_EQ(right, edge_pixels(a.right, false));
        // Nothing lies off the lines.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x)
                if (lit(static_cast<uint8_t>(code), x, y)) {
                    EXPECT_TRUE((x >= 1 && x <= 6) || (y >= 6 && y <= 8)) << x << "," << y;
                }
    }
    EXPECT_EQ(boxes, 40);
}

// The accented small letters of the upper half, as Unicode composes them.
struct Accented {
    char32_t glyph;
    char letter;
    enum Mark { acute, grave, circumflex, diaeresis, ring, tilde, cedilla } mark;
};
constexpr Accented kAccented[] = {
    {U'ü', 'u', Accented::diaeresis}, {U'é', 'e', Accented::acute},      {U'â', 'a', Accented::circumflex},
    {U'ä', 'a', Accented::diaeresis}, {U'à', 'a', Accented::grave},      {U'å', 'a', Accented::ring},
    {U'ç', 'c', Accented::cedilla},   {U'ê', 'e', Accented::circumflex}, {U'ë', 'e', Accented::diaeresis},
    {U'è', 'e', Accented::grave},     {U'ï', 'i', Accented::diaeresis},  {U'î', 'i', Accented::circumflex},
    {U'ì', 'i', Accented::grave},     {U'ô', 'o', Accented::circumflex}, {U'ö', 'o', Accented::diaeresis},
    {U'ò', 'o', Accented::grave},     {U'û', 'u', Accented::circumflex}, {U'ù', 'u', Accented::grave},
    {U'ÿ', 'y', Accented::diaeresis}, {U'á', 'a', Accented::acute},      {U'í', 'i', Accented::acute},
    {U'ó', 'o', Accented::acute},     {U'ú', 'u', Accented::acute},      {U'ñ', 'n', Accented::tilde},
};

// The middle of the lit columns of a glyph's row, in half pixels; -1 if none.
int middle(uint8_t code, int y) {
    int first = -1, last = -1;
    for (int x = 0; x < 8; ++x)
        if (lit(code, x, y)) {
            if (first < 0) first = x;
            last = x;
        }
    return first < 0 ? -1 : first + last;
}

// An accented letter is its letter, with its mark above the letter's height
// (a row left dark between) or, a cedilla, below its baseline.
TEST(TextFont, AccentedLettersAreTheirLetterWithTheirMark) {
    int found = 0;
    for (int code = 0x80; code < 256; ++code) {
        const char32_t g = pc::cp437_glyph(static_cast<uint8_t>(code));
        const Accented* a =
            std::find_if(std::begin(kAccented), std::end(kAccented), [g](const Accented& x) { return x.glyph == g; });
        if (a == std::end(kAccented)) continue;
        ++found;
        SCOPED_TRACE(code);
        const auto letter = static_cast<uint8_t>(a->letter);
        // The mark's rows, and the letter's rows that must be the letter's.
        std::vector<int> mark_rows, letter_rows;
        for (int y = 0; y < 16; ++y) {
            const bool below = a->mark == Accented::cedilla;
            // Small letters start at row 5; i's dot (rows 3-4) gives way to the mark.
            const bool in_mark = below ? y >= 12 : y <= 4;
            (in_mark ? mark_rows : letter_rows).push_back(y);
        }
        for (int y : letter_rows)
            EXPECT_EQ(pc::text_glyph(static_cast<uint8_t>(code))[y], pc::text_glyph(letter)[y]) << y;
        int mark_pixels = 0;
        for (int y : mark_rows) mark_pixels += std::popcount(pc::text_glyph(static_cast<uint8_t>(code))[y]);
        EXPECT_GT(mark_pixels, 0);
        if (a->mark != Accented::cedilla) {
            EXPECT_EQ(pc::text_glyph(static_cast<uint8_t>(code))[4], 0) << "a row between";
        }
        // The mark's shape: an acute falls to the left, a grave to the right,
        // a diaeresis is two dots side by side.
        std::vector<int> rows_lit;
        for (int y : mark_rows)
            if (pc::text_glyph(static_cast<uint8_t>(code))[y] != 0) rows_lit.push_back(y);
        ASSERT_FALSE(rows_lit.empty());
        const int top = middle(static_cast<uint8_t>(code), rows_lit.front());
        const int bottom = middle(static_cast<uint8_t>(code), rows_lit.back());
        if (a->mark == Accented::acute) {
            EXPECT_GT(top, bottom);
        }
        if (a->mark == Accented::grave) {
            EXPECT_LT(top, bottom);
        }
        if (a->mark == Accented::diaeresis) {
            ASSERT_EQ(rows_lit.size(), 1u);
            const uint8_t row = pc::text_glyph(static_cast<uint8_t>(code))[rows_lit.front()];
            int runs = 0;
            for (int x = 0; x < 8; ++x) runs += (row >> (7 - x) & 1) && (x == 0 || !(row >> (8 - x) & 1));
            EXPECT_EQ(runs, 2);
        }
    }
    EXPECT_EQ(found, static_cast<int>(std::size(kAccented)));
}

TEST(TextFont, EveryCharacterButTheBlanksHasAGlyphOfItsOwn) {
    std::map<std::vector<uint8_t>, int> seen;
    for (int code = 0; code < 256; ++code) {
        const uint8_t* rows = pc::text_glyph(static_cast<uint8_t>(code));
        const std::vector<uint8_t> glyph(rows, rows + pc::kTextGlyphRows);
        const bool blank = std::all_of(glyph.begin(), glyph.end(), [](uint8_t r) { return r == 0; });
        EXPECT_EQ(blank, code == 0x00 || code == 0x20 || code == 0xFF) << code;
        if (blank) continue;
        const auto [it, added] = seen.emplace(glyph, code);
        EXPECT_TRUE(added) << code << " looks like " << it->second;
    }
}

// Letters and digits keep to their place in the cell, so that neighbours
// never touch and every line of text has the same height.
TEST(TextFont, LettersAndDigitsKeepToTheirRows) {
    for (int code = 0x20; code < 0x7F; ++code) {
        if (!std::isalnum(code)) continue;
        SCOPED_TRACE(static_cast<char>(code));
        const uint8_t* rows = pc::text_glyph(static_cast<uint8_t>(code));
        for (int y = 0; y < 16; ++y) EXPECT_EQ(rows[y] & 1, 0) << "column 7, row " << y;
        EXPECT_EQ(rows[0] | rows[1] | rows[15], 0);
        const bool tall = std::isupper(code) || std::isdigit(code);
        // Capitals and digits fill rows 2-11, standing on row 11.
        if (tall) {
            EXPECT_NE(rows[2], 0);
        }
        if (tall || std::islower(code)) {
            EXPECT_NE(rows[11], 0) << "on the baseline";
        }
        if (tall && code != 'Q') {
            EXPECT_EQ(rows[12] | rows[13] | rows[14], 0) << "nothing below the baseline";
        }
    }
}

// ---------------------------------------------------------------------------
// The scan-out

class TextScanOut : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < pc::kTextModeColumns * pc::kTextModeRows; ++i) {
            cells_[i * 2] = ' ';
            cells_[i * 2 + 1] = 0x07;
        }
    }
    void put(int row, int column, uint8_t code, uint8_t attribute) {
        cells_[(row * 80 + column) * 2] = code;
        cells_[(row * 80 + column) * 2 + 1] = attribute;
    }
    // The pixels of cell (row, column) at `refresh`, 9 x 16, row by row.
    std::vector<uint8_t> cell(int row, int column, uint64_t refresh, int cursor_row = 30, int cursor_column = 0) {
        pc::scan_out_text(cells_, cursor_row, cursor_column, refresh, pixels_.data());
        std::vector<uint8_t> out;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 9; ++x) out.push_back(pixels_[(row * 16 + y) * 720 + column * 9 + x]);
        return out;
    }
    // A glyph as the cell shows it: `fg` where lit, `bg` elsewhere, and the
    // ninth column `ninth(y)`.
    template <typename Ninth>
    static std::vector<uint8_t> drawn(uint8_t code, uint8_t fg, uint8_t bg, Ninth ninth) {
        std::vector<uint8_t> out;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) out.push_back(lit(code, x, y) ? fg : bg);
            out.push_back(ninth(y));
        }
        return out;
    }
    uint8_t cells_[pc::kTextMemoryBytes];
    std::vector<uint8_t> pixels_ = std::vector<uint8_t>(720 * 400);
};

TEST_F(TextScanOut, EachCellIsItsGlyphInItsColoursInNinePixelColumns) {
    put(0, 0, 'A', 0x07);
    put(3, 40, 'g', 0x1E);   // yellow on blue
    put(24, 79, 'Z', 0x70);  // black on light grey, the last cell
    EXPECT_EQ(cell(0, 0, 0), drawn('A', 7, 0, [](int) { return 0; }));
    EXPECT_EQ(cell(3, 40, 0), drawn('g', 14, 1, [](int) { return 1; }));
    EXPECT_EQ(cell(24, 79, 0), drawn('Z', 0, 7, [](int) { return 7; }));
    EXPECT_EQ(pixels_[399 * 720 + 719], 7) << "the screen's last pixel";
}

// The ninth column repeats the eighth for the line drawing characters C0h-
// DFh only, so that their lines run on into the next cell.
TEST_F(TextScanOut, OnlyLineDrawingCharactersReachIntoTheNinthColumn) {
    const struct {
        uint8_t code;
        bool repeats;
    } cases[] = {{0xC4, true}, {0xC0, true}, {0xDF, true}, {0xDB, true}, {0xB1, false}, {0xBF, false}, {0xE0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        put(5, 5, c.code, 0x0F);
        EXPECT_EQ(cell(5, 5, 0), drawn(c.code, 15, 0, [&](int y) { return c.repeats && lit(c.code, 7, y) ? 15 : 0; }));
    }
    // A line across runs through all nine columns.
    put(6, 6, 0xC4, 0x07);
    const std::vector<uint8_t> line = cell(6, 6, 0);
    EXPECT_TRUE(std::all_of(line.begin() + 7 * 9, line.begin() + 8 * 9, [](uint8_t v) { return v == 7; }));
}

// The cursor shows for 8 refreshes and hides for 8; characters whose
// attribute has bit 7 show for 16 and hide for 16.
TEST_F(TextScanOut, TheCursorAndBlinkingCharactersBlink) {
    put(2, 3, 'x', 0x07);
    put(2, 4, 'B', 0x8C);  // blinking light red
    const std::vector<uint8_t> b_shown = drawn('B', 12, 0, [](int) { return 0; });
    const std::vector<uint8_t> blank(16 * 9, 0);
    std::vector<uint8_t> x_with_cursor = drawn('x', 7, 0, [](int) { return 0; });
    for (int y = 13; y <= 14; ++y) std::fill_n(x_with_cursor.begin() + y * 9, 9, 7);
    const std::vector<uint8_t> x_alone = drawn('x', 7, 0, [](int) { return 0; });
    const struct {
        uint64_t refresh;
        bool cursor, blinking;
    } cases[] = {{0, true, true},    {7, true, true},    {8, false, true}, {15, false, true},     {16, true, false},
                 {24, false, false}, {31, false, false}, {32, true, true}, {256 + 8, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refresh);
        EXPECT_EQ(cell(2, 3, c.refresh, 2, 3), c.cursor ? x_with_cursor : x_alone);
        EXPECT_EQ(cell(2, 4, c.refresh, 2, 3), c.blinking ? b_shown : blank);
        EXPECT_EQ(pc::blink_phase(c.refresh) != pc::blink_phase(c.refresh + 1),
                  pc::next_blink(c.refresh) == c.refresh + 1);
    }
    // A cursor off the screen shows nowhere.
    pc::scan_out_text(cells_, 25, 0, 0, pixels_.data());
    EXPECT_EQ(std::count(pixels_.begin() + 384 * 720, pixels_.end(), 7), 0);
}

// ---------------------------------------------------------------------------
// The console's text on the text screen

class TextConsole : public ::testing::Test {
protected:
    void start(pc::MachineConfig config) {
        if (!config.script) config.script.emplace();
        pc::machine().start(host_, std::move(config));
    }
    void SetUp() override {
        pc::MachineConfig config;
        config.console = true;
        start(std::move(config));
    }
    // The character codes of row `row` of the text memory, up to its last non-space.
    static std::string row_text(int row) {
        std::string s;
        for (int c = 0; c < 80; ++c) s += static_cast<char>(pc::text_memory[(row * 80 + c) * 2]);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    test::RecordingHost host_;
};

TEST_F(TextConsole, TextModeTextGoesIntoTheTextMemoryAsDosWritesIt) {
    std::string lines;
    for (int i = 0; i < 26; ++i) lines += "L" + std::to_string(i) + "\n";
    const std::string long_line(80, '=');
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"line feed to the next row's start", "Dump\nde"},
        {"carriage return, backspace, bell", "abc\rX\b\bY\aZ"},
        {"tab to the next multiple of 8", "a\tb\t\tc"},
        {"a zero byte is its blank glyph", std::string("a\0b", 3)},
        {"wrap after column 80", long_line + "W"},
        {"scroll after row 25", lines},
        {"the demo's dump and credits", test::demo_text_mode_output()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setmode(3);
        pc::dos_write(c.text.data(), c.text.size());
        const test::ConsoleScreen want = test::console_screen(c.text);
        for (int row = 0; row < 25; ++row) {
            std::string expected(want.codes.begin() + row * 80, want.codes.begin() + row * 80 + 80);
            expected = expected.substr(0, expected.find_last_not_of(' ') + 1);
            EXPECT_EQ(row_text(row), expected) << "row " << row;
        }
        EXPECT_EQ(pc::machine().bios().cursor_row(), want.row);
        EXPECT_EQ(pc::machine().bios().cursor_column(), want.column);
        for (int i = 0; i < 80 * 25; ++i) ASSERT_EQ(pc::text_memory[i * 2 + 1], 0x07) << "light grey on black";
    }
}

// Redirected, DOS writes to the file and nothing reaches the screen.
TEST_F(TextConsole, RedirectedTextStaysOffTheScreen) {
    pc::MachineConfig config;
    config.console = false;
    start(std::move(config));
    setmode(3);
    pc::dos_write("abc", 3);
    EXPECT_EQ(row_text(0), "");
}

// The monitor shows the text screen at each refresh it changed in, the
// cursor's blinking too while the program waits for a key, and only to the
// host: recordings hold mode 13h.
TEST_F(TextConsole, TheMonitorShowsTheTextScreenAsItBlinks) {
    pc::MachineConfig config;
    config.console = true;
    std::string error;
    config.script = *pc::parse_key_script("+33 a", error);
    start(std::move(config));
    setmode(3);
    pc::dos_write("Hi", 2);
    EXPECT_EQ(getch(), 'a');
    std::vector<uint64_t> refreshes;
    for (const auto& t : host_.texts) refreshes.push_back(t.refresh);
    // The first as soon as the program waits, then at each change of the cursor.
    EXPECT_EQ(refreshes, (std::vector<uint64_t>{1, 8, 16, 24, 32}));
    ASSERT_FALSE(host_.texts.empty());
    const std::vector<uint8_t>& first = host_.texts.front().pixels;
    ASSERT_EQ(first.size(), 720u * 400u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(first[y * 720 + x], x < 8 && lit('H', x, y) ? 7 : 0);
            EXPECT_EQ(first[y * 720 + 9 + x], x < 8 && lit('i', x, y) ? 7 : 0);
        }
    // The cursor after "Hi", in cell (0, 2), shows in every other picture.
    for (size_t i = 0; i < host_.texts.size(); ++i) {
        const bool on = pc::blink_phase(host_.texts[i].refresh) % 2 == 0;
        EXPECT_EQ(host_.texts[i].pixels[13 * 720 + 18], on ? 7 : 0) << i;
    }
    EXPECT_TRUE(host_.shown.empty());
    EXPECT_EQ(pc::machine().summary().timing.pictures, 0u) << "text pictures are not counted as pictures";
}

// ---------------------------------------------------------------------------
// The end of a run

// A host that shows text screens and types keys at given refreshes.
struct HoldingHost : test::RecordingHost {
    bool hold_text_screen() override {
        ++holds;
        return true;
    }
    int holds = 0;
};

class TheEnd : public ::testing::Test {
protected:
    // Runs "print `text` in text mode, end" on a console.
    int run(bool stdout_terminal, bool console, const std::string& script) {
        pc::MachineConfig config;
        config.console = console;
        config.stdout_terminal = stdout_terminal;
        std::string error;
        config.script = *pc::parse_key_script(script, error);
        pc::machine().start(host_, std::move(config));
        setmode(3);
        pc::dos_write("Bye", 3);
        return pc::machine().finish(0);
    }
    HoldingHost host_;
};

// The last text screen stays until a key typed after the end, when the
// console's text reaches no terminal; otherwise the run ends at once.
TEST_F(TheEnd, TheLastTextScreenIsHeldUntilAKeyWhenNoTerminalShowsIt) {
    const struct {
        const char* name;
        bool stdout_terminal, console;
        std::string script;
        int holds;
        uint64_t ends_at;  // the refresh the run ends in
    } cases[] = {
        {"held for the key at 40", false, true, "+40 a", 1, 40},
        {"a key left from the run does not end it", false, true, "a +40 b", 1, 40},
        {"shown on a terminal: not held", true, true, "+40 a", 0, 0},
        {"redirected: nothing to hold", false, false, "+40 a", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_ = HoldingHost{};
        EXPECT_EQ(run(c.stdout_terminal, c.console, c.script), 0);
        EXPECT_EQ(host_.holds, c.holds);
        EXPECT_EQ(host_.clock, c.ends_at);
        if (c.holds == 0) continue;
        // The screen said "Bye" from the end on, and blinked while held.
        ASSERT_FALSE(host_.texts.empty());
        EXPECT_EQ(host_.texts.front().refresh, 0u);
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(host_.texts.front().pixels[y * 720 + i * 9 + x], lit("Bye"[i], x, y) ? 7 : 0);
        EXPECT_EQ(host_.texts.size(), 1 + 40 / pc::kCursorBlink);
    }
}

TEST_F(TheEnd, ASignalEndsTheHoldWithItsStatus) {
    struct SignallingHost : HoldingHost {
        void wait_until(uint64_t n) override {
            RecordingHost::wait_until(n);
            if (n >= 20 && !sent) {
                sent = true;
                std::raise(SIGTERM);
            }
        }
        bool sent = false;
    } host;
    pc::install_signal_handlers();
    pc::MachineConfig config;
    config.console = true;
    std::string error;
    config.script = *pc::parse_key_script("+100 a", error);
    pc::machine().start(host, std::move(config));
    setmode(3);
    EXPECT_EQ(pc::machine().finish(0), 128 + SIGTERM);
    EXPECT_LT(host.clock, 100u);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

// ---------------------------------------------------------------------------
// Pause

// An interactive host on a virtual clock that pauses at a refresh, takes a
// few waits paused (typing a key and asking for a screenshot meanwhile),
// then resumes. No refresh may begin while it is paused.
struct PausingHost : test::RecordingHost {
    PausingHost() { interactive_host = true; }
    void wait_until(uint64_t n) override {
        EXPECT_FALSE(paused) << "a refresh was waited for while paused";
        RecordingHost::wait_until(n);
    }
    void wait_for_input(uint64_t) override {
        if (!paused) return;
        ++paused_waits;
        clocks_paused.push_back(clock);
    }
    int poll(pc::KeySink& keys) override {
        if (!paused && clock == pause_at && !done) {
            keys.pause();
            done = true;
        } else if (paused && paused_waits == 1) {
            keys.post(pc::char_key('x'));
            keys.screenshot();
        } else if (paused && paused_waits == 3) {
            keys.pause();
        }
        return 0;
    }
    void set_paused(bool p) override {
        paused = p;
        pauses.push_back(p);
    }
    uint64_t pause_at = 5;
    bool paused = false, done = false;
    int paused_waits = 0;
    std::vector<uint64_t> clocks_paused;
    std::vector<bool> pauses;
};

struct Snapshots : pc::PictureObserver {
    bool show(uint64_t, const pc::Picture&, std::string&) override { return true; }
    bool snapshot(uint64_t refresh, const pc::Picture&, std::string&) override {
        taken.push_back(refresh);
        return true;
    }
    std::vector<uint64_t> taken;
};

TEST(Pause, NoRefreshBeginsWhilePausedAndKeysTypedMeanwhileAreLost) {
    PausingHost host;
    Snapshots snapshots;
    pc::MachineConfig config;
    config.script.emplace();
    config.observers = {&snapshots};
    pc::machine().start(host, std::move(config));
    setmode(0x13);
    std::memset(ecran, 1, 100);
    for (int i = 0; i < 10; ++i) attendvbl();
    EXPECT_EQ(host.pauses, (std::vector<bool>{true, false}));
    EXPECT_EQ(host.paused_waits, 3);
    EXPECT_EQ(host.clocks_paused, (std::vector<uint64_t>{5, 5, 5}));
    EXPECT_EQ(snapshots.taken, (std::vector<uint64_t>{5})) << "a screenshot is taken while paused";
    EXPECT_FALSE(kbhit()) << "the key typed while paused never reached the PC";
    EXPECT_FALSE(pc::machine().paused());
}

// The time a pause lasted is no gap between two refreshes in the run's
// timing (--stats): the longest interval stays a refresh's, not the pause's.
TEST(Pause, TheTimePausedIsNoGapBetweenRefreshes) {
    test::RecordingHost host;
    pc::Monitor monitor;
    monitor.attach(host, {});
    monitor.count_refreshes(1);
    const auto paused = std::chrono::milliseconds(150);
    std::this_thread::sleep_for(paused);
    monitor.paused_for(paused);
    monitor.count_refreshes(1);
    EXPECT_LT(monitor.timing().longest, 0.075);
    EXPECT_GE(monitor.timing().longest, 0.0);
}

// The wall clock of the real hosts stands while paused and goes on from
// where it stood.
TEST(Pause, TheRefreshClockStandsWhilePaused) {
    pc::RefreshClock clock;
    const uint64_t before = clock.now();
    clock.pause();
    const uint64_t paused = clock.now();
    const auto until = pc::RefreshClock::Clock::now() + std::chrono::milliseconds(150);
    while (pc::RefreshClock::Clock::now() < until) EXPECT_EQ(clock.now(), paused);
    // The next refresh is as far away as it was when paused.
    EXPECT_GT(clock.time_of(paused + 1), pc::RefreshClock::Clock::now());
    clock.resume();
    // 150 ms are 10 refreshes: none of them counts.
    EXPECT_LT(clock.now(), before + 10);
}

}  // namespace
