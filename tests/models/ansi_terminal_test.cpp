// The tests' ANSI terminal itself, on byte streams made by hand: what it
// accepts it places as a terminal would; what a terminal would misread it
// refuses; tmux captures read back; whole and cut streams told apart.
#include "models/ansi_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(AnsiModel, PlacesTextAndColoursAndRefusesWhatATerminalWouldMisread) {
    ansi::Screen s(4, 3);
    // Row 2, column 3; "ab" then waits to wrap; 'c' goes to the next row.
    EXPECT_EQ(s.apply("\x1b[2;3H\x1b[38;5;17;48;2;1;2;3ma\xe2\x96\x80\x1b[0mc \x1b[C\x1b[44mX"), "");
    const ansi::Colour blue = ansi::indexed(17), dark = ansi::rgb(1, 2, 3);
    EXPECT_EQ(s.at(2, 1), (ansi::Cell{U'a', blue, dark}));
    EXPECT_EQ(s.at(3, 1), (ansi::Cell{U'\u2580', blue, dark}));
    EXPECT_EQ(s.at(0, 2), (ansi::Cell{U'c', {}, {}}));
    EXPECT_EQ(s.at(1, 2), ansi::Cell{});
    EXPECT_EQ(s.at(3, 2), (ansi::Cell{U'X', {}, {ansi::Colour::basic, 44}}));
    EXPECT_EQ(s.printed, 5);
    EXPECT_EQ(s.apply("\x1b[2J"), "");
    for (const ansi::Cell& c : s.cells) EXPECT_EQ(c, (ansi::Cell{U' ', {}, {ansi::Colour::basic, 44}}));

    const std::string refused[] = {
        "\x07",      "\x1b[1m",   "\x1b[38;2;256;0;0m",
        "\x1b[4;1H", "\x1b[1;5H", "\x1b[3;4Hab",  // a scroll
        "\x1b[J",    "\x1b[?25l", "\x1bM",
        "\x1b[1",    "\xc3",      "\xc3(",
        "\xc0\x80",  "\xc2\x85",  // an overlong NUL, the C1 control NEL
    };
    for (const std::string& bytes : refused)
        EXPECT_NE(ansi::Screen(4, 3).apply(bytes), "") << testing::PrintToString(bytes);
}

TEST(AnsiModel, ReadsACaptureWithColoursCarriedOverLineEnds) {
    const ansi::Capture c = ansi::parse_capture("\x1b[38;2;1;2;3mab\n\n\x1b[48;5;9m\xe2\x96\x80 \x1b[49m\x1b[?1hd\n");
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0], (std::vector<ansi::Cell>{{U'a', ansi::rgb(1, 2, 3), {}}, {U'b', ansi::rgb(1, 2, 3), {}}}));
    EXPECT_TRUE(c[1].empty());
    EXPECT_EQ(c[2], (std::vector<ansi::Cell>{{U'\u2580', ansi::rgb(1, 2, 3), ansi::indexed(9)},
                                             {U' ', {}, ansi::indexed(9)},
                                             {U'd', ansi::rgb(1, 2, 3), {}}}));
    EXPECT_EQ(ansi::text_of(c[2]), "\u2580 d");
}

TEST(AnsiModel, WellFormedOnlyWhenNothingIsCutIntoButTheEnd) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"ab\x1b[12;3Hc\xe2\x96\x80\x18", true},
        {"ab\x1b[12;3", true},  // a sequence cut off at the very end
        {"ab\xe2\x96", true},   // a character cut off at the very end
        {"\x1b", true},
        {"\x1b[12\x1b[H", false},   // a sequence cut into by the next
        {"\xe2\x96\x1b[H", false},  // a character cut into
        {"\x1bM", false},
        {"\x96\x80", false},  // continuation bytes alone
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(ansi::well_formed(bytes), want) << testing::PrintToString(bytes);
}

}  // namespace
