// Text mode: the 8 x 16 font.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/font.h"

namespace {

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

}  // namespace
