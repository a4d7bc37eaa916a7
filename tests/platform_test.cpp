// The emulated PC as the demo uses it: DAC ports, mode set, retrace pacing,
// presentation, pictures shown per refresh, keys, and where text goes.
#include <gtest/gtest.h>

#include <cstring>

#include "display/display.h"
#include "platform/pc.h"
#include "support.h"

namespace {

using namespace spritedemo;

class Pc : public ::testing::Test {
protected:
    // Without a script of its own, a run here types no key at all.
    void start(pc::MachineConfig config = {}) {
        if (!config.script) config.script.emplace();
        pc::machine().start(host_, std::move(config));
    }
    void SetUp() override { start(); }
    const uint8_t* entry(int i) { return pc::machine().dac().entries()[i]; }
    test::RecordingHost host_;
};

TEST_F(Pc, DacTakesIndexThenThreeComponentsAndAdvances) {
    setmode(0x13);
    setpal(5, 1, 2, 3);
    // Three more data writes go to the next entry without a new index.
    pc::outportb(0x3C9, 4);
    pc::outportb(0x3C9, 5);
    pc::outportb(0x3C9, 0xFF);  // only the low 6 bits are kept
    EXPECT_EQ(std::vector<uint8_t>(entry(5), entry(5) + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::vector<uint8_t>(entry(6), entry(6) + 3), (std::vector<uint8_t>{4, 5, 63}));

    // The index wraps from 255 to 0; a new index restarts at red.
    pc::outportb(0x3C8, 255);
    for (uint8_t v : {10, 11, 12, 20, 21}) pc::outportb(0x3C9, v);
    pc::outportb(0x3C8, 7);
    pc::outportb(0x3C9, 30);
    EXPECT_EQ(std::vector<uint8_t>(entry(255), entry(255) + 3), (std::vector<uint8_t>{10, 11, 12}));
    EXPECT_EQ(entry(0)[0], 20);
    EXPECT_EQ(entry(0)[1], 21);
    EXPECT_EQ(entry(7)[0], 30);
}

TEST_F(Pc, ModeSetClearsTheScreenAndReloadsTheDefaultPalette) {
    setmode(0x13);
    const std::vector<uint8_t> default_entry(entry(1), entry(1) + 3);
    setpal(1, 9, 9, 9);
    std::memset(ecran, 7, kScreenBytes);
    setmode(0x13);
    EXPECT_EQ(std::vector<uint8_t>(entry(1), entry(1) + 3), default_entry);
    EXPECT_TRUE(std::all_of(ecran, ecran + kScreenBytes, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(host_.modes, (std::vector<int>{0x13, 0x13}));
}

TEST_F(Pc, RetraceIsSeenOncePerRefresh) {
    setmode(0x13);
    const uint64_t t0 = pc::machine().clock();
    // Not yet seen in this refresh: the wait returns at once.
    attendvbl();
    EXPECT_EQ(pc::machine().clock(), t0);
    // Already seen: each further wait lasts exactly one refresh.
    attendvbl();
    EXPECT_EQ(pc::machine().clock(), t0 + 1);
    EXPECT_NE(pc::inportb(0x3DA) & 0x08, 0);
    EXPECT_EQ(pc::machine().clock(), t0 + 2);
}

TEST_F(Pc, PresentationCopiesAllOrKeepsTheCaptionRows) {
    setmode(0x13);
    remplir(2);
    afficher();
    EXPECT_TRUE(std::all_of(ecran, ecran + kScreenBytes, [](uint8_t b) { return b == 2; }));

    std::memset(ecran, 9, 8 * 320);  // the caption rows
    for (int row = 0; row < 200; ++row) std::memset(virtuel + row * 320, row, 320);
    afficherP();
    for (int row = 0; row < 8; ++row) EXPECT_EQ(ecran[row * 320 + 17], 9) << row;
    for (int row = 8; row < 200; ++row) ASSERT_EQ(ecran[row * 320 + 17], row - 8) << row;
}

TEST_F(Pc, TheMonitorShowsTheScreenAsItStandsWhenEachRetraceBegins) {
    setmode(0x13);
    std::memset(ecran, 1, kScreenBytes);
    attendvbl();  // seen in refresh 0: no wait
    attendvbl();  // refresh 1 begins: the screen of 1s is shown
    std::memset(ecran, 2, kScreenBytes);
    attendvbl();  // refresh 2 shows the 2s
    attendvbl();  // refresh 3: nothing new, nothing shown
    std::memset(ecran, 3, 100);
    attendvbl();  // refresh 4
    ASSERT_EQ(host_.shown.size(), 3u);
    EXPECT_EQ(host_.shown[0].refresh, 1u);
    EXPECT_EQ(host_.shown[0].pixels[63999], 1);
    EXPECT_EQ(host_.shown[1].refresh, 2u);
    EXPECT_EQ(host_.shown[1].pixels[0], 2);
    EXPECT_EQ(host_.shown[2].refresh, 4u);
    EXPECT_EQ(host_.shown[2].pixels[0], 3);
    EXPECT_EQ(host_.shown[2].pixels[100], 2);
}

TEST_F(Pc, KeysWaitInAFifteenKeyBufferAndExtendedKeysGiveTwoCodes) {
    pc::MachineConfig config;
    std::string error;
    config.script = *pc::parse_key_script("a up b c d e f g h i j k l m n o p", error);  // 17 keys at once
    start(std::move(config));
    EXPECT_TRUE(kbhit());
    EXPECT_TRUE(kbhit()) << "kbhit consumes nothing";
    // 15 keys were kept (a, up, b..n); o and p were lost. Up gives 0 then 48h.
    std::vector<int> expected = {'a', 0, 0x48};
    for (char c = 'b'; c <= 'n'; ++c) expected.push_back(c);
    std::vector<int> codes;
    for (size_t i = 0; i < expected.size(); ++i) codes.push_back(getch());
    EXPECT_EQ(codes, expected);
    EXPECT_EXIT(getch(), ::testing::ExitedWithCode(3), "") << "o and p were kept";
}

TEST_F(Pc, ScriptedKeysArriveAtTheirRefresh) {
    pc::MachineConfig config;
    std::string error;
    config.script = *pc::parse_key_script("x +5 y", error);
    start(std::move(config));
    EXPECT_EQ(getch(), 'x');
    EXPECT_EQ(pc::machine().clock(), 0u);
    EXPECT_FALSE(kbhit());
    EXPECT_EQ(getch(), 'y');
    EXPECT_EQ(pc::machine().clock(), 5u);
}

TEST_F(Pc, WaitingForAKeyThatCannotComeEndsTheRunWithStatus3) {
    EXPECT_EXIT(getch(), ::testing::ExitedWithCode(3), "key script has none left");
    EXPECT_EXIT(kbhit(), ::testing::ExitedWithCode(3), "key script has none left");
}

TEST_F(Pc, TextIsDrawnInGraphicsModeOnlyOnAConsole) {
    struct Case {
        bool console;
        int mode;
        bool drawn;
        std::string out;
    };
    const std::string bytes("A\x1B\x00\xB2\n", 5);
    const Case cases[] = {
        {false, 0x13, false, bytes},  // redirected: every byte unchanged, nothing drawn
        {false, 3, false, bytes},
        {true, 0x13, true, ""},                // drawn on the screen
        {true, 3, false, "A\u2190 \u2593\n"},  // the PC's glyphs as UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.console) + " mode " + std::to_string(c.mode));
        pc::MachineConfig config;
        config.console = c.console;
        start(std::move(config));
        setmode(static_cast<uint16_t>(c.mode));
        gotoxy(1, 1);
        ::testing::internal::CaptureStdout();
        spritedemo::printf("%c%c%c%c\n", 'A', 0x1B, 0, 0xB2);
        pc::machine().flush_output();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
        const bool any_drawn = std::any_of(ecran, ecran + 8 * 320, [](uint8_t b) { return b != 0; });
        EXPECT_EQ(any_drawn, c.drawn);
    }
}

TEST_F(Pc, CaptionsAreDrawnInTheTopLeftCellsAndTrackedAsText) {
    pc::MachineConfig config;
    config.console = true;
    start(std::move(config));
    setmode(0x13);
    std::memset(ecran, 2, kScreenBytes);
    gotoxy(1, 1);
    spritedemo::printf("Sprite version rotation");  // 23 characters: columns 0-183 of rows 0-7
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint8_t b = ecran[y * 320 + x];
            if (y < 8 && x < 23 * 8)
                ASSERT_TRUE(b == 0 || b == 15) << x << "," << y;
            else
                ASSERT_EQ(b, 2) << x << "," << y;
        }
    // Every cell holds some lit pixels except the spaces.
    for (int cell = 0; cell < 23; ++cell) {
        int lit = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) lit += ecran[y * 320 + cell * 8 + x] == 15;
        EXPECT_EQ(lit == 0, cell == 6 || cell == 14) << cell;
    }
    pc::Picture picture = pc::machine().picture();
    attendvbl();
    attendvbl();
    picture = pc::machine().picture();
    EXPECT_EQ(picture.text[0][0].code, 'S');
    EXPECT_EQ(picture.text[0][22].code, 'n');
    EXPECT_EQ(picture.text[0][23].code, 0);
    // Painting over a glyph removes its text.
    ecran[3 * 320 + 8 + 3] ^= 0xFF;
    attendvbl();
    picture = pc::machine().picture();
    EXPECT_EQ(picture.text[0][1].code, 0);
    EXPECT_EQ(picture.text[0][2].code, 'r');
}

// What a refresh takes for text follows the pixels it sees, in any row and
// whatever was on screen before the glyph was drawn.
TEST_F(Pc, TextStandsExactlyWhileItsPixelsHoldTheGlyph) {
    pc::MachineConfig config;
    config.console = true;
    start(std::move(config));
    setmode(0x13);
    gotoxy(1, 1);
    spritedemo::printf("AB");
    gotoxy(5, 13);  // text row 12, pixel rows 96-103
    spritedemo::printf("C");
    attendvbl();
    pc::Picture picture = pc::machine().picture();
    EXPECT_EQ(picture.text[0][0].code, 'A');
    EXPECT_EQ(picture.text[12][4].code, 'C');

    // A change far from the text leaves it standing.
    ecran[190 * 320 + 300] = 9;
    attendvbl();
    picture = pc::machine().picture();
    EXPECT_EQ(picture.text[0][1].code, 'B');
    EXPECT_EQ(picture.text[12][4].code, 'C');

    // Painting over the glyph in row 12 removes it, the caption in row 0 stays.
    ecran[99 * 320 + 4 * 8 + 2] ^= 0xFF;
    attendvbl();
    picture = pc::machine().picture();
    EXPECT_EQ(picture.text[12][4].code, 0);
    EXPECT_EQ(picture.text[0][0].code, 'A');

    // A glyph drawn over what was shown and painted back over before the
    // next refresh never stood: that refresh sees the old pixels there.
    uint8_t under[8][8];
    for (int y = 0; y < 8; ++y) std::memcpy(under[y], ecran + (40 + y) * 320 + 80, 8);
    gotoxy(11, 6);  // text row 5, columns 80-87
    spritedemo::printf("D");
    for (int y = 0; y < 8; ++y) std::memcpy(ecran + (40 + y) * 320 + 80, under[y], 8);
    ecran[190 * 320 + 300] = 10;  // something else changes, so a new picture is shown
    attendvbl();
    picture = pc::machine().picture();
    EXPECT_EQ(picture.text[5][10].code, 0);
    EXPECT_EQ(picture.text[0][1].code, 'B');
}

TEST(KeyScript, ParsesKeysNamesAndWaits) {
    std::string error;
    auto keys = pc::parse_key_script("  a +3 esc right +0 f12 + ", error);
    ASSERT_TRUE(keys) << error;
    const std::vector<std::pair<uint64_t, pc::KeyWord>> expected = {
        {0, 'a'}, {3, 0x011B}, {3, 0x4D00}, {3, 0x8600}, {3, '+'}};
    ASSERT_EQ(keys->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*keys)[i].at, expected[i].first) << i;
        EXPECT_EQ((*keys)[i].key, expected[i].second) << i;
    }
    for (const char* bad : {"spacebar", "+x", "+3x", "ab", "+-1", "F1", "\t"}) {
        EXPECT_FALSE(pc::parse_key_script(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
