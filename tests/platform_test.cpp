// The emulated PC as the demo uses it: DAC ports, mode set, retrace pacing,
// presentation, pictures shown per refresh, keys, and where text goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "display/display.h"
#include "platform/font.h"
#include "platform/monitor.h"
#include "platform/pc.h"
#include "platform/video_bios.h"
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

// A palette written while the screen stands still is a new picture in the
// new colours; one written again as it was is none.
TEST_F(Pc, APaletteWrittenBetweenRefreshesIsANewPictureInItsColours) {
    setmode(0x13);
    std::memset(ecran, 5, kScreenBytes);
    attendvbl();
    attendvbl();
    ASSERT_EQ(host_.shown.size(), 1u);
    setpal(5, 63, 32, 1);
    attendvbl();
    ASSERT_EQ(host_.shown.size(), 2u);
    pc::Picture picture = pc::machine().picture();
    EXPECT_TRUE(picture.palette_changed);
    EXPECT_TRUE(picture.changed.empty()) << "no pixel changed";
    EXPECT_EQ(picture.colours[5], (pc::Rgb{255, 130, 4}));
    setpal(5, 63, 32, 1);
    attendvbl();
    EXPECT_EQ(host_.shown.size(), 2u);
    setpal(5, 63, 32, 2);
    attendvbl();
    ASSERT_EQ(host_.shown.size(), 3u);
    EXPECT_EQ(pc::machine().picture().colours[5], (pc::Rgb{255, 130, 8}));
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

// A host a user types on: it notes the refresh each wait for a key may sleep
// until, and types a key at the second wait.
class TypingHost : public test::RecordingHost {
public:
    void wait_for_input(uint64_t n) override { waits.push_back(n); }
    int poll(pc::KeySink& keys) override {
        if (waits.size() == 2 && !typed) {
            keys.post(pc::char_key('k'));
            typed = true;
        }
        return 0;
    }
    bool interactive() const override { return true; }
    std::vector<uint64_t> waits;
    bool typed = false;
};

TEST(PcWaits, AWaitForAKeySleepsUntilOneComesUnlessASignalCouldEndIt) {
    // Without the machine's signal handlers (as on the web page) nothing but
    // input can end the wait; with them the machine wakes now and then to
    // act on a signal. The second case runs in a child, where installing the
    // handlers leaves this process as it is.
    TypingHost host;
    pc::machine().start(host, {});
    EXPECT_EQ(getch(), 'k');
    ASSERT_EQ(host.waits.size(), 2u);
    EXPECT_EQ(host.waits[0], UINT64_MAX);
    EXPECT_EXIT(
        {
            pc::install_signal_handlers();
            TypingHost handled;
            pc::machine().start(handled, {});
            const bool bounded = getch() == 'k' && handled.waits.size() == 2 && handled.waits[0] != UINT64_MAX &&
                                 handled.waits[0] > pc::machine().clock();
            std::exit(bounded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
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

// Texts with and without conversions, short and longer than a line of
// output: each written whole, its length returned, as the C library's
// printf does.
TEST_F(Pc, PrintfWritesTextsAsTheyStandAndFormatsConversions) {
    const std::string long_text(300, 'x');
    struct Case {
        std::string format, out;
    };
    const Case cases[] = {
        {"Sprite version rotation", "Sprite version rotation"},
        {"", ""},
        {"100%% sure", "100% sure"},
        {long_text, long_text},
        {long_text + "%%", long_text + "%"},
    };
    pc::MachineConfig config;
    config.console = false;
    start(std::move(config));
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        const int n = spritedemo::printf(c.format.c_str(), 0);
        pc::machine().flush_output();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << c.format;
        EXPECT_EQ(n, static_cast<int>(c.out.size())) << c.format;
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(spritedemo::printf("%d-%s", 42, "ok"), 5);
    pc::machine().flush_output();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "42-ok");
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

// Keeps what it is told when the run ends.
class EndWatcher final : public pc::PictureObserver {
public:
    bool show(uint64_t, const pc::Picture&, std::string&) override { return true; }
    bool finish(const pc::RunSummary& run, std::string&) override {
        finished.push_back(run);
        return true;
    }
    void abandon(const pc::RunSummary& run) override { abandoned.push_back(run); }
    std::vector<pc::RunSummary> finished, abandoned;
};

// A host that dropped pictures and counts the program's processor time itself.
class BusyHost final : public test::RecordingHost {
public:
    uint64_t pictures_skipped() const override { return 1; }
    std::optional<double> cpu_seconds() const override { return 0.75; }
};

// Every observer is told how the run went, from the machine and its host
// alone: completed after a run, abandoned after an output failure.
TEST(RunSummary, ObserversAreToldHowTheRunWentWhenItEnds) {
    for (const int status : {0, pc::kOutputErrorStatus}) {
        SCOPED_TRACE(status);
        BusyHost host;
        EndWatcher watcher;
        pc::MachineConfig config;
        config.console = true;
        config.script.emplace();
        config.observers = {&watcher};
        pc::machine().start(host, std::move(config));
        setmode(0x13);
        std::memset(ecran, 1, kScreenBytes);
        attendvbl();  // refresh 0's retrace: no wait
        attendvbl();  // refresh 1 shows the 1s
        std::memset(ecran, 2, kScreenBytes);
        attendvbl();  // refresh 2 shows the 2s
        attendvbl();  // refresh 3: nothing new
        setmode(3);
        ::testing::internal::CaptureStdout();
        spritedemo::printf("no line break");
        EXPECT_EQ(pc::machine().finish(status), status);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "no line break");

        const std::vector<pc::RunSummary>& told = status == 0 ? watcher.finished : watcher.abandoned;
        EXPECT_EQ(watcher.finished.size() + watcher.abandoned.size(), 1u);
        ASSERT_EQ(told.size(), 1u);
        const pc::RunSummary& run = told[0];
        EXPECT_EQ(run.refresh, 3u);
        EXPECT_EQ(run.timing.refreshes, 3u);
        EXPECT_EQ(run.timing.pictures, 2u);
        EXPECT_EQ(run.timing.intervals, 2u);  // between refreshes 1, 2 and 3
        EXPECT_EQ(run.pictures_skipped, 1u);
        EXPECT_EQ(run.cpu_seconds, std::optional<double>(0.75));
        EXPECT_TRUE(run.console_line_open);
    }
}

// The video BIOS on a screen and DAC of its own, as the machine holds its
// pieces apart.
class Bios : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(screen_, 0x55, sizeof screen_);
        bios_.set_mode(0x13);
    }
    // The 8 x 8 pixels at text cell (row, column) are `code`'s glyph in
    // `colour` on 0.
    bool cell_shows(int row, int column, uint8_t code, uint8_t colour) const {
        const uint8_t* rows = pc::glyph(code);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint8_t want = (rows[y] & (0x80 >> x)) ? colour : 0;
                if (screen_[(row * 8 + y) * 320 + column * 8 + x] != want) return false;
            }
        return true;
    }
    uint8_t screen_[pc::kScreenBytes];
    uint8_t text_[pc::kTextMemoryBytes];
    pc::Dac dac_;
    pc::VideoBios bios_{screen_, text_, dac_};
};

TEST_F(Bios, ModeSetClearsItsScreenAndLoadsTheDefaultPalette) {
    EXPECT_TRUE(std::all_of(screen_, screen_ + pc::kScreenBytes, [](uint8_t b) { return b == 0; }));
    // Entry 15 is the classic white, 16 + 15 the top of the grey ramp.
    EXPECT_EQ(std::vector<uint8_t>(dac_.entries()[15], dac_.entries()[15] + 3), (std::vector<uint8_t>{63, 63, 63}));
    EXPECT_EQ(dac_.entries()[31][1], 63);
    EXPECT_EQ(bios_.mode(), 0x13);
}

// Where the teletype puts each character, and where it leaves the cursor.
TEST_F(Bios, TeletypeMovesTheCursorAsAConsoleDoes) {
    struct Glyph {
        int row, column;
        char code;
    };
    struct Case {
        const char* name;
        int row, column;  // the cursor placed first
        std::string text;
        std::vector<Glyph> cells;  // every cell holding text afterwards
        int end_row, end_column;
    };
    const Case cases[] = {
        {"plain", 0, 0, "AB", {{0, 0, 'A'}, {0, 1, 'B'}}, 0, 2},
        {"carriage return", 3, 5, "AB\rC", {{3, 5, 'A'}, {3, 6, 'B'}, {3, 0, 'C'}}, 3, 1},
        {"backspace, not past the edge", 0, 1, "A\b\b\bC", {{0, 1, 'A'}, {0, 0, 'C'}}, 0, 1},
        {"line feed keeps the column", 0, 0, "A\nB", {{0, 0, 'A'}, {1, 1, 'B'}}, 1, 2},
        {"bell", 0, 0, "A\aB", {{0, 0, 'A'}, {0, 1, 'B'}}, 0, 2},
        {"wrap after the last column", 2, 39, "AB", {{2, 39, 'A'}, {3, 0, 'B'}}, 3, 1},
        {"line feed on the last row scrolls", 24, 0, "A\nB", {{23, 0, 'A'}, {24, 1, 'B'}}, 24, 2},
        {"wrap on the last row scrolls", 24, 39, "AB", {{23, 39, 'A'}, {24, 0, 'B'}}, 24, 1},
        {"outside the screen: brought to its edge", 30, 50, "A", {{23, 39, 'A'}}, 24, 0},
        {"outside, then on", 30, 50, "AB", {{23, 39, 'A'}, {24, 0, 'B'}}, 24, 1},
        {"over the last column", 2, 37, "ABCD", {{2, 37, 'A'}, {2, 38, 'B'}, {2, 39, 'C'}, {3, 0, 'D'}}, 3, 1},
        {"a whole row and one more", 5, 0, std::string(40, 'x') + "y",
         [] {
             std::vector<Glyph> cells;
             for (int col = 0; col < 40; ++col) cells.push_back({5, col, 'x'});
             cells.push_back({6, 0, 'y'});
             return cells;
         }(),
         6, 1},
        {"a line feed inside a row", 7, 30, "AB\nCD", {{7, 30, 'A'}, {7, 31, 'B'}, {8, 32, 'C'}, {8, 33, 'D'}}, 8, 34},
    };
    // Each character put on its own, and the text put at once.
    for (const bool at_once : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (at_once ? ", at once" : ""));
            bios_.set_mode(0x13);
            bios_.set_cursor(static_cast<uint8_t>(c.row), static_cast<uint8_t>(c.column));
            if (at_once)
                bios_.teletype(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), 14);
            else
                for (char ch : c.text) bios_.teletype(static_cast<uint8_t>(ch), 14);
            EXPECT_EQ(bios_.cursor_row(), c.end_row);
            EXPECT_EQ(bios_.cursor_column(), c.end_column);
            int standing = 0;
            for (int r = 0; r < pc::kTextRows; ++r)
                for (int col = 0; col < pc::kTextColumns; ++col) standing += bios_.text()[r][col].code != 0;
            EXPECT_EQ(standing, static_cast<int>(c.cells.size()));
            for (const Glyph& g : c.cells) {
                EXPECT_EQ(bios_.text()[g.row][g.column].code, g.code) << g.row << "," << g.column;
                EXPECT_TRUE(cell_shows(g.row, g.column, static_cast<uint8_t>(g.code), 14)) << g.row << "," << g.column;
            }
            // Nothing was drawn outside the cells that hold text.
            long lit = 0;
            for (uint8_t b : screen_) lit += b != 0;
            long expected = 0;
            for (const Glyph& g : c.cells)
                for (int y = 0; y < 8; ++y) expected += std::popcount(pc::glyph(static_cast<uint8_t>(g.code))[y]);
            EXPECT_EQ(lit, expected);
        }
}

// Text put at once leaves the screen, the text memory, the text standing
// and the cursor as the same codes put one by one, in either mode, from
// anywhere, over text typed before (printed again as it stood, or not).
TEST_F(Bios, TextPutAtOnceIsTheSameAsEachCharacterPutInTurn) {
    uint8_t screen[pc::kScreenBytes], text[pc::kTextMemoryBytes];
    pc::Dac dac;
    pc::VideoBios one_by_one{screen, text, dac};
    std::mt19937 random(1225);
    const std::string alphabet = std::string("ABxy 09~") + "\r\n\b\a\t" + '\0' + "\x01\xDB\xFF";
    auto some_text = [&] {
        std::string t(random() % 100, ' ');
        for (char& ch : t) ch = alphabet[random() % alphabet.size()];
        return t;
    };
    for (int trial = 0; trial < 600; ++trial) {
        SCOPED_TRACE(trial);
        const uint8_t mode = trial % 3 == 0 ? 3 : 0x13;
        bios_.set_mode(mode);
        one_by_one.set_mode(mode);
        const uint8_t row = static_cast<uint8_t>(random() % 28), column = static_cast<uint8_t>(random() % 84);
        const uint8_t colour = static_cast<uint8_t>(random());
        std::string first = some_text(), again = trial % 2 ? first : some_text();
        for (const std::string* t : {&first, &again}) {
            bios_.set_cursor(row, column);
            one_by_one.set_cursor(row, column);
            bios_.teletype(reinterpret_cast<const uint8_t*>(t->data()), t->size(), colour);
            for (char ch : *t) one_by_one.teletype(static_cast<uint8_t>(ch), colour);
            const int x = static_cast<int>(random() % 320), y = static_cast<int>(random() % 200);
            screen_[y * 320 + x] ^= 1;
            screen[y * 320 + x] ^= 1;
            bios_.check_text(pc::Rect{x, y, 1, 1});
            one_by_one.check_text(pc::Rect{x, y, 1, 1});
        }
        ASSERT_EQ(std::memcmp(screen_, screen, sizeof screen), 0);
        ASSERT_EQ(std::memcmp(text_, text, sizeof text), 0);
        ASSERT_EQ(std::memcmp(bios_.text(), one_by_one.text(), sizeof(pc::TextCell) * pc::kTextRows * pc::kTextColumns),
                  0);
        ASSERT_EQ(bios_.cursor_row(), one_by_one.cursor_row());
        ASSERT_EQ(bios_.cursor_column(), one_by_one.cursor_column());
    }
}

// A cell's text goes once a pixel of it is changed, wherever in the cell;
// the cells a change does not reach stand.
TEST_F(Bios, TextGoesWhenThePixelsOfItsCellChange) {
    struct Case {
        int x, y;  // the pixel changed
        bool a_stands, b_stands;
    };
    const Case cases[] = {
        {0, 0, false, true}, {7, 7, false, true}, {8, 0, true, false}, {15, 7, true, false}, {100, 3, true, true},
    };
    // The text typed again as it stood (a caption printed every frame)
    // is no different.
    for (const bool typed_again : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (typed_again ? ", typed again" : ""));
            bios_.set_mode(0x13);
            bios_.teletype('A', 15);
            bios_.teletype('B', 15);
            bios_.check_text(pc::kWholeScreen);
            if (typed_again) {
                bios_.set_cursor(0, 0);
                bios_.teletype('A', 15);
                bios_.teletype('B', 15);
            }
            screen_[c.y * 320 + c.x] ^= 0x80;
            bios_.check_text(pc::Rect{c.x, c.y, 1, 1});
            EXPECT_EQ(bios_.text()[0][0].code != 0, c.a_stands);
            EXPECT_EQ(bios_.text()[0][1].code != 0, c.b_stands);
        }
    // Another character, or the same in another colour, typed and then
    // painted over with what stood there: the pixels did not change since
    // the last check, but what they show is not that character.
    for (const pc::TextCell typed : {pc::TextCell{'C', 15}, pc::TextCell{'A', 14}}) {
        bios_.set_mode(0x13);
        bios_.teletype('A', 15);
        bios_.check_text(pc::kWholeScreen);
        uint8_t under[8][8];
        for (int y = 0; y < 8; ++y) std::memcpy(under[y], screen_ + y * 320, 8);
        bios_.set_cursor(0, 0);
        bios_.teletype(typed.code, typed.colour);
        for (int y = 0; y < 8; ++y) std::memcpy(screen_ + y * 320, under[y], 8);
        bios_.check_text(pc::Rect{});
        EXPECT_EQ(bios_.text()[0][0].code, 0) << typed.code << " in " << int{typed.colour};
    }
    // The same character typed again over its cell painted over: drawn
    // again, it stands again.
    bios_.set_mode(0x13);
    bios_.teletype('A', 15);
    bios_.check_text(pc::kWholeScreen);
    screen_[3 * 320 + 3] ^= 0x80;
    bios_.set_cursor(0, 0);
    bios_.teletype('A', 15);
    bios_.check_text(pc::Rect{});
    EXPECT_EQ(bios_.text()[0][0].code, 'A');
    EXPECT_TRUE(cell_shows(0, 0, 'A', 15));
}

// In text mode the teletype writes the character into the text memory,
// keeping its cell's attribute, and draws nothing on the graphics screen.
TEST_F(Bios, InTextModeTheTeletypeWritesTheTextMemoryNotTheScreen) {
    bios_.set_mode(3);
    for (int i = 0; i < pc::kTextModeColumns * pc::kTextModeRows; ++i) {
        ASSERT_EQ(text_[i * 2], ' ');
        ASSERT_EQ(text_[i * 2 + 1], 0x07);
    }
    text_[3] = 0x1E;
    bios_.set_cursor(0, 1);
    bios_.teletype('A', 15);
    EXPECT_TRUE(std::all_of(screen_, screen_ + pc::kScreenBytes, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(bios_.text()[0][0].code, 0);
    EXPECT_EQ(text_[2], 'A');
    EXPECT_EQ(text_[3], 0x1E);
    EXPECT_EQ(bios_.cursor_column(), 2);
    // 80 columns: the last one wraps, and the last row scrolls up, a blank row coming in.
    bios_.set_cursor(24, 79);
    bios_.teletype('Z', 15);
    EXPECT_EQ(bios_.cursor_row(), 24);
    EXPECT_EQ(bios_.cursor_column(), 0);
    EXPECT_EQ(text_[(23 * 80 + 79) * 2], 'Z');
    EXPECT_EQ(text_[(24 * 80 + 79) * 2], ' ');
    EXPECT_EQ(text_[(24 * 80 + 79) * 2 + 1], 0x07);
}

// The monitor on buffers of its own, with a host and observers that log
// what they are handed, in order.
class MonitorTest : public ::testing::Test {
protected:
    struct Log {
        std::vector<std::string> lines;
    };
    struct Host : test::RecordingHost {
        Log* log = nullptr;
        void mode_changed(int mode) override { log->lines.push_back("host mode " + std::to_string(mode)); }
        void show(uint64_t n, const pc::Picture& p) override {
            log->lines.push_back("host show " + std::to_string(n));
            RecordingHost::show(n, p);
        }
    };
    struct Observer : pc::PictureObserver {
        Log* log = nullptr;
        std::string name;
        bool fail_show = false, fail_finish = false;
        bool mode_changed(uint64_t refresh, int mode, std::string&) override {
            log->lines.push_back(name + " mode " + std::to_string(mode) + " at " + std::to_string(refresh));
            return true;
        }
        bool show(uint64_t refresh, const pc::Picture&, std::string& error) override {
            log->lines.push_back(name + " show " + std::to_string(refresh));
            error = name + " is full";
            return !fail_show;
        }
        bool finish(const pc::RunSummary& run, std::string& error) override {
            log->lines.push_back(name + " finish " + std::to_string(run.refresh));
            error = name + " cannot finish";
            return !fail_finish;
        }
        void abandon(const pc::RunSummary&) override { log->lines.push_back(name + " abandon"); }
    };
    void SetUp() override {
        host_.log = &log_;
        for (size_t i = 0; i < 2; ++i) {
            observers_[i].log = &log_;
            observers_[i].name = i == 0 ? "first" : "second";
        }
        monitor_.attach(host_, {&observers_[0], &observers_[1]});
        std::memset(screen_, 7, sizeof screen_);
    }
    bool scan() { return monitor_.scan(screen_, dac_); }
    Log log_;
    Host host_;
    Observer observers_[2];
    pc::Monitor monitor_;
    uint8_t screen_[pc::kScreenBytes];
    uint8_t dac_[256][3] = {};
};

TEST_F(MonitorTest, ScanFindsWhatChangedSinceThePictureShown) {
    ASSERT_TRUE(scan()) << "the first scan shows a picture";
    EXPECT_EQ(monitor_.changed(), pc::kWholeScreen);
    EXPECT_TRUE(monitor_.palette_changed());
    EXPECT_FALSE(scan()) << "nothing changed";

    // The smallest rectangle around the changed pixels, whatever bytes of a
    // word or columns of a row they are.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> pixels;  // (x, y) changed
        pc::Rect changed;
    };
    const Case cases[] = {
        {"one pixel", {{13, 7}}, {13, 7, 1, 1}},
        {"the corners", {{0, 0}, {319, 199}}, {0, 0, 320, 200}},
        {"a word's first and last bytes", {{8, 50}, {15, 51}}, {8, 50, 8, 2}},
        {"the last column", {{319, 0}}, {319, 0, 1, 1}},
        {"rows apart, further left below", {{200, 10}, {40, 150}, {100, 80}}, {40, 10, 161, 141}},
        {"further right below", {{10, 20}, {300, 21}, {150, 22}}, {10, 20, 291, 3}},
        {"a band of rows apart", {{5, 3}, {6, 196}}, {5, 3, 2, 194}},
        {"narrow, over rows", {{30, 40}, {49, 45}, {35, 43}}, {30, 40, 20, 6}},
        {"the lowest row changed within the columns found above",
         {{10, 20}, {300, 20}, {150, 120}},
         {10, 20, 291, 101}},
        {"wider on both sides further down a band", {{100, 60}, {90, 61}, {120, 62}}, {90, 60, 31, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [x, y] : c.pixels) screen_[y * 320 + x] ^= 0x40;
        ASSERT_TRUE(scan());
        EXPECT_EQ(monitor_.changed(), c.changed);
        EXPECT_FALSE(monitor_.palette_changed());
        const pc::Picture shown = monitor_.picture(nullptr);
        EXPECT_EQ(std::memcmp(shown.pixels, screen_, sizeof screen_), 0) << "the copy is the screen";
        EXPECT_EQ(shown.changed, c.changed);
    }

    // A palette change alone is a new picture, in the new colours, each
    // component widened full scale to full scale.
    dac_[9][0] = 63;
    dac_[9][1] = 33;
    dac_[9][2] = 1;
    ASSERT_TRUE(scan());
    EXPECT_TRUE(monitor_.changed().empty()) << "no pixel changed";
    EXPECT_TRUE(monitor_.palette_changed());
    const pc::Picture recoloured = monitor_.picture(nullptr);
    EXPECT_EQ(recoloured.colours[9], (pc::Rgb{255, 33 * 4 + 2, 4}));
    EXPECT_EQ(recoloured.colours[8], (pc::Rgb{0, 0, 0}));
    EXPECT_FALSE(scan());

    // After a mode set the whole screen is new.
    std::string error;
    ASSERT_TRUE(monitor_.mode_changed(5, 0x13, error));
    EXPECT_FALSE(monitor_.showing());
    ASSERT_TRUE(scan());
    EXPECT_EQ(monitor_.changed(), pc::kWholeScreen);
    EXPECT_TRUE(monitor_.palette_changed());
}

// Whatever the screen holds and whatever changes on it, the scan finds the
// smallest rectangle around the pixels that changed, and its copy is the
// screen: on pictures of one colour, of bands and stripes of colours
// (which may end inside a band of rows the monitor compares at once) and of
// noise, changed by single pixels, rectangles and whole rows, to the same
// colour or another.
TEST_F(MonitorTest, ScanFindsTheSmallestRectangleOnAnyPicture) {
    std::mt19937 random(64000);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto paint = [&](int x, int y, int w, int h, uint8_t colour) {
        for (int row = y; row < std::min(y + h, 200); ++row)
            std::memset(screen_ + row * 320 + x, colour, static_cast<size_t>(std::min(w, 320 - x)));
    };
    uint8_t before[pc::kScreenBytes];
    ASSERT_TRUE(scan());
    for (int trial = 0; trial < 4000; ++trial) {
        SCOPED_TRACE(trial);
        if (trial % 40 == 0) {
            const int kind = trial / 40 % 4;
            std::memset(screen_, below(3), sizeof screen_);
            for (int y = 0; y < 200;) {
                const int h = kind == 1 ? 4 : 1 + below(9);
                if (kind == 1 || kind == 2) paint(0, y, 320, h, static_cast<uint8_t>(below(3)));
                if (kind == 3 && below(2) == 0)
                    for (int x = 0; x < 320; ++x) screen_[y * 320 + x] = static_cast<uint8_t>(below(256));
                y += h;
            }
            ASSERT_TRUE(scan());
        }
        std::memcpy(before, screen_, sizeof before);
        for (int change = below(4); change > 0; --change) {
            const uint8_t colour = static_cast<uint8_t>(below(4));
            switch (below(3)) {
                case 0: screen_[below(200) * 320 + below(320)] = colour; break;
                case 1: paint(below(320), below(200), 1 + below(40), 1 + below(40), colour); break;
                default: paint(0, below(200), 320, 1 + below(6), colour); break;
            }
        }
        pc::Rect want;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                if (screen_[y * 320 + x] != before[y * 320 + x]) want = pc::united(want, pc::Rect{x, y, 1, 1});
        ASSERT_EQ(scan(), !want.empty());
        if (!want.empty()) {
            ASSERT_EQ(monitor_.changed(), want);
        }
        ASSERT_EQ(std::memcmp(monitor_.picture(nullptr).pixels, screen_, sizeof screen_), 0);
    }
}

TEST_F(MonitorTest, TheHostSeesEachPictureFirstThenTheObserversInOrder) {
    std::string error;
    ASSERT_TRUE(monitor_.mode_changed(0, 0x13, error));
    ASSERT_TRUE(scan());
    ASSERT_TRUE(monitor_.show(3, monitor_.picture(nullptr), error));
    const std::vector<std::string> expected = {"host mode 19", "first mode 19 at 0", "second mode 19 at 0",
                                               "host show 3",  "first show 3",       "second show 3"};
    EXPECT_EQ(log_.lines, expected);
    EXPECT_EQ(monitor_.timing().pictures, 1u);

    // An observer that cannot go on stops the hand-off, with its reason.
    log_.lines.clear();
    observers_[0].fail_show = true;
    EXPECT_FALSE(monitor_.show(4, monitor_.picture(nullptr), error));
    EXPECT_EQ(error, "first is full");
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"host show 4", "first show 4"}));
}

TEST_F(MonitorTest, AtTheEndRecordingsAreCompletedOrRemoved) {
    struct Case {
        const char* name;
        bool failed;        // the run failed before its end
        int fails;          // the observer that cannot finish, or -1
        std::string log;    // what the observers were asked, in order
        std::string error;  // empty: every recording completed
    };
    const Case cases[] = {
        {"a run that went well", false, -1, "first finish 9, second finish 9", ""},
        {"a run that failed", true, -1, "first abandon, second abandon", ""},
        {"the first cannot finish", false, 0, "first finish 9, first abandon, second abandon", "first cannot finish"},
        {"the last cannot finish", false, 1, "first finish 9, second finish 9, second abandon", "second cannot finish"},
    };
    pc::RunSummary run;
    run.refresh = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.lines.clear();
        for (int i = 0; i < 2; ++i) observers_[i].fail_finish = c.fails == i;
        std::string error;
        EXPECT_EQ(monitor_.finish(run, c.failed, error), c.error.empty());
        std::string log;
        for (const std::string& line : log_.lines) log += (log.empty() ? "" : ", ") + line;
        EXPECT_EQ(log, c.log);
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
    }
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
