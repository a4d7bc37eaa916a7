// Pixel pictures on terminals: the reading of a terminal's answers, the
// picture's place in pixels, and the sixel and kitty encoders, checked by
// decoding what they emit with the tests' pixel terminal
// (tests/models/pixel_terminal.h) and comparing with the picture worked out
// from the source pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "frontend/terminal_detect.h"
#include "frontend/terminal_pixels.h"
#include "models/pixel_terminal.h"
#include "platform/monitor.h"

namespace {

using namespace frontend::term;
using frontend::Graphics;
using pixels::Rgb;
using Time = AnswerReader::Time;
using namespace std::chrono_literals;

Time at_ms(int ms) { return Time{} + std::chrono::milliseconds(ms); }

// ---------------------------------------------------------------------------
// The terminal's answers

// The answers of the terminals tried, as they sent them.
const char kXtermVt340[] = "\x1b[?1;0;256S\x1b[?2;0;600;520S\x1b[?63;1;2;4;6;9;15;16;22;28c";
const char kKitty[] = "\x1b_Gi=31;OK\x1b\\\x1b[4;468;639t\x1b[6;18;9t\x1b[?62;c";
const char kTmux[] = "\x1b[?1;2c";

struct Read {
    int at_ms;
    std::string bytes;
};
struct Reading {
    TerminalAnswers answers;
    std::string typed;
};

// Feeds the reads at their times (expiring first, as the terminal does),
// then lets `end_ms` pass.
Reading read_all(const std::vector<Read>& reads, int end_ms) {
    AnswerReader reader;
    Reading r;
    Time since;
    for (const Read& read : reads) {
        reader.expire(at_ms(read.at_ms), r.typed, since);
        reader.feed(read.bytes, at_ms(read.at_ms), r.typed);
    }
    reader.expire(at_ms(end_ms), r.typed, since);
    r.answers = reader.answers();
    return r;
}

TerminalAnswers xterm_answers() {
    TerminalAnswers a;
    a.attributes = a.sixel = true;
    a.colour_registers = 256;
    a.sixel_width = 600;
    a.sixel_height = 520;
    return a;
}
TerminalAnswers kitty_answers() {
    TerminalAnswers a;
    a.attributes = a.kitty = true;
    a.text_width = 639;
    a.text_height = 468;
    a.cell_width = 9;
    a.cell_height = 18;
    return a;
}
TerminalAnswers tmux_answers() {
    TerminalAnswers a;
    a.attributes = true;
    return a;
}

TEST(AnswerReader, TerminalsAnswersAndKeysAroundThem) {
    struct Case {
        const char* name;
        std::vector<Read> reads;
        TerminalAnswers want;
        std::string typed;
    };
    TerminalAnswers none;
    TerminalAnswers refused = kitty_answers();
    refused.kitty = false;
    TerminalAnswers no_sixel = xterm_answers();
    no_sixel.sixel = false;
    const Case cases[] = {
        {"xterm -ti vt340", {{0, kXtermVt340}}, xterm_answers(), ""},
        {"kitty", {{0, kKitty}}, kitty_answers(), ""},
        {"tmux", {{0, kTmux}}, tmux_answers(), ""},
        {"no answer", {}, none, ""},
        {"keys only", {{0, "ab\x1b[A"}}, none, "ab\x1b[A"},
        // Garbage: bytes and sequences that are no answer go on as typed.
        {"garbage", {{0, "\x01zz\x1b[99;99t\x1b[?x\x1b[5n"}}, none, "\x01zz\x1b[99;99t\x1b[?x\x1b[5n"},
        {"keys around answers", {{0, "q" + std::string(kXtermVt340) + "\x1b[Bw"}}, xterm_answers(), "q\x1b[Bw"},
        {"an error from kitty", {{0, "\x1b_Gi=31;EINVAL:bad\x1b\\\x1b[4;468;639t\x1b[6;18;9t\x1b[?62;c"}}, refused, ""},
        {"another image's OK", {{0, "\x1b_Gi=7;OK\x1b\\\x1b[?62;c"}}, tmux_answers(), ""},
        {"attributes without 4", {{0, "\x1b[?1;0;256S\x1b[?2;0;600;520S\x1b[?64;1;2;6c"}}, no_sixel, ""},
        {"4 only as the class", {{0, "\x1b[?4c"}}, tmux_answers(), ""},
        // XTSMGRAPHICS with a status other than 0 tells nothing.
        {"graphics items refused", {{0, "\x1b[?1;3;16S\x1b[?2;1;640;480S\x1b[?1;2c"}}, tmux_answers(), ""},
        {"an APC ended by BEL",
         {{0, "\x1b_Gi=31;OK\x07\x1b[?62;c"}},
         [] {
             TerminalAnswers a = tmux_answers();
             a.kitty = true;
             return a;
         }(),
         ""},
        // A string longer than any answer is none: past 4096 bytes (here G
        // and 4095 x) the rest is typed.
        {"an overlong APC",
         {{0, "\x1b_G" + std::string(10000, 'x') + "\x1b\\k"}},
         none,
         std::string(10000 - 4095, 'x') + "\x1b\\k"},
        {"an endless OSC", {{0, "\x1b]" + std::string(4096, 'a') + "q"}}, none, "q"},
        // The strings terminals send of their own, or answer to others: never typed.
        {"an OSC answer ended by ST", {{0, "\x1b]11;rgb:0000/0000/0000\x1b\\k"}}, none, "k"},
        {"an OSC ended by BEL", {{0, "\x1b]0;title\x07z"}}, none, "z"},
        {"a DCS answer", {{0, "\x1bP1$r0m\x1b\\\x1b[A"}}, none, "\x1b[A"},
        {"PM and SOS strings", {{0, "\x1b^private\x1b\\\x1bXstart\x1b\\w"}}, none, "w"},
        // A control byte no string holds is a key typed: the string is none.
        {"Ctrl+C in a string that never ends",
         {{0,
           "\x1b_Gi=31;ab\x03"
           "c"}},
         none,
         "\x03"
         "c"},
        {"Ctrl+Z and Enter in strings", {{0, "\x1b]11;x\x1a\x1bPq\ry"}}, none, "\x1a\ry"},
        // Only an APC can be the kitty answer.
        {"kitty's answer as an OSC", {{0, "\x1b]Gi=31;OK\x1b\\\x1b[?62;c"}}, tmux_answers(), ""},
        // Esc typed just before the answers: it stays a key, in its place.
        {"Esc, then the answers", {{0, "\x1b"}, {10, kTmux}}, tmux_answers(), "\x1b"},
        // The answer comes after the wait ended: still not typed.
        {"late", {{0, "x"}, {900, kKitty}}, kitty_answers(), "x"},
        // An APC cut off for good: dropped, and keys after it are keys.
        {"an APC cut off", {{0, "\x1b_Gi=31;O"}, {600, "z"}}, none, "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading r = read_all(c.reads, 2000);
        EXPECT_EQ(r.answers, c.want);
        EXPECT_EQ(r.typed, c.typed) << testing::PrintToString(r.typed);
    }
}

TEST(AnswerReader, AnAnswerSplitAnywhereReadsTheSame) {
    for (const char* answer : {kXtermVt340, kKitty}) {
        const std::string all = std::string("k") + answer + "\x1b[Dm";
        for (size_t cut = 1; cut < all.size(); ++cut) {
            for (size_t cut2 = cut; cut2 < all.size(); cut2 += 7) {
                SCOPED_TRACE("cut at " + std::to_string(cut) + " and " + std::to_string(cut2));
                const Reading r =
                    read_all({{0, all.substr(0, cut)}, {5, all.substr(cut, cut2 - cut)}, {12, all.substr(cut2)}}, 12);
                EXPECT_EQ(r.answers, answer == kKitty ? kitty_answers() : xterm_answers());
                EXPECT_EQ(r.typed, "k\x1b[Dm") << testing::PrintToString(r.typed);
            }
        }
    }
}

TEST(AnswerReader, AHeldEscIsHandedOnWithItsTime) {
    AnswerReader reader;
    std::string typed;
    Time since{};
    reader.feed("a\x1b", at_ms(100), typed);
    EXPECT_EQ(typed, "a");
    ASSERT_TRUE(reader.deadline().has_value());
    EXPECT_EQ(*reader.deadline(), at_ms(150));
    reader.expire(at_ms(149), typed, since);
    EXPECT_EQ(typed, "a");
    reader.expire(at_ms(150), typed, since);
    EXPECT_EQ(typed, "a\x1b");
    EXPECT_EQ(since, at_ms(100));
    EXPECT_FALSE(reader.deadline().has_value());
    // An unfinished APC waits longer, and is never typed.
    typed.clear();
    reader.feed("\x1b_Gi=31", at_ms(200), typed);
    EXPECT_EQ(*reader.deadline(), at_ms(700));
    reader.expire(at_ms(700), typed, since);
    EXPECT_EQ(typed, "");
    EXPECT_FALSE(reader.deadline().has_value());
}

TEST(ChooseGraphics, ForcedElseKittyElseSixelElseBlocks) {
    struct Case {
        Graphics wanted;
        TerminalAnswers answers;
        bool pixels;
        Graphics want;
    };
    TerminalAnswers both = kitty_answers();
    both.sixel = true;
    const Case cases[] = {
        {Graphics::automatic, xterm_answers(), true, Graphics::sixel},
        {Graphics::automatic, kitty_answers(), true, Graphics::kitty},
        {Graphics::automatic, both, true, Graphics::kitty},
        {Graphics::automatic, tmux_answers(), true, Graphics::blocks},
        {Graphics::automatic, TerminalAnswers{}, true, Graphics::blocks},
        {Graphics::automatic, xterm_answers(), false, Graphics::blocks},
        {Graphics::blocks, kitty_answers(), true, Graphics::blocks},
        {Graphics::sixel, tmux_answers(), false, Graphics::sixel},
        {Graphics::kitty, xterm_answers(), true, Graphics::kitty},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_graphics(c.wanted, c.answers, c.pixels), c.want)
            << "wanted " << static_cast<int>(c.wanted) << " pixels " << c.pixels;
}

// ---------------------------------------------------------------------------
// Place

TEST(FitPixels, LargestCentredAndCellAlignedForSixel) {
    struct Case {
        const char* name;
        Graphics protocol;
        int cols, rows, cw, ch, aw, ah, max_w, max_h;
        PixelPlace want;
    };
    const Case cases[] = {
        // 600 x 507 (the last row kept free): 600 wide gives 450 rows;
        // (507 - 450) / 2 = 28, down to the cell at 26.
        {"xterm 100 x 40", Graphics::sixel, 100, 40, 6, 13, 4, 3, 600, 520, {6, 13, 0, 26, 600, 450}},
        // 639 x 468: the height binds, 468 * 4 / 3 = 624, (639 - 624) / 2 = 7.
        {"kitty 71 x 26", Graphics::kitty, 71, 26, 9, 18, 4, 3, 0, 0, {9, 18, 7, 0, 624, 468}},
        // The same in sixel: 450 rows (25 cells), 600 wide, from 19 = 18 + 1.
        {"sixel 71 x 26", Graphics::sixel, 71, 26, 9, 18, 4, 3, 0, 0, {9, 18, 18, 0, 600, 450}},
        // Square pixels: 960 x 600 exactly, three times the screen.
        {"1:1", Graphics::kitty, 96, 30, 10, 20, 320, 200, 0, 0, {10, 20, 0, 0, 960, 600}},
        // The terminal's largest sixel image bounds the picture.
        {"bounded", Graphics::sixel, 200, 80, 10, 20, 4, 3, 400, 1000, {10, 20, 800, 640, 400, 300}},
        // A terminal that says it is huge gets a picture of at most 4096.
        {"huge",
         Graphics::kitty,
         65535,
         65535,
         100,
         100,
         4,
         3,
         0,
         0,
         {100, 100, (6553500 - 4096) / 2, (6553500 - 3072) / 2, 4096, 3072}},
        {"one row of sixel", Graphics::sixel, 80, 1, 8, 16, 4, 3, 0, 0, {8, 16, 0, 0, 0, 0}},
        {"no cell size", Graphics::kitty, 80, 24, 0, 16, 4, 3, 0, 0, {}},
    };
    for (const Case& c : cases) {
        const PixelPlace p = fit_pixels(c.protocol, c.cols, c.rows, c.cw, c.ch, c.aw, c.ah, c.max_w, c.max_h);
        EXPECT_EQ(p, c.want) << c.name << ": got " << p.left << "," << p.top << " " << p.width << " x " << p.height;
    }
}

TEST(NearestSources, RepeatsAlternateEvenly) {
    // 1.5 pixels a source pixel: centres 0.5, 1.5, 2.5, ... fall in source
    // pixels 0, 1, 1, 2, 3, 3: shown once, twice, once, twice.
    const std::vector<int> m = nearest_sources(480, 320);
    ASSERT_EQ(m.size(), 480u);
    EXPECT_EQ(std::vector<int>(m.begin(), m.begin() + 6), (std::vector<int>{0, 1, 1, 2, 3, 3}));
    EXPECT_EQ(m.back(), 319);
    // 2.4 rows a source row (480 from 200): each shown 2 or 3 times, and the
    // threes spread out: never two in a row, and two in every five.
    const std::vector<int> rows = nearest_sources(480, 200);
    std::vector<int> count(200, 0);
    for (int s : rows) ++count[static_cast<size_t>(s)];
    for (int y = 0; y < 200; ++y) {
        EXPECT_TRUE(count[y] == 2 || count[y] == 3) << y;
        if (y > 0) {
            EXPECT_FALSE(count[y] == 3 && count[y - 1] == 3) << y;
        }
        if (y % 5 == 4) {
            EXPECT_EQ(count[y - 4] + count[y - 3] + count[y - 2] + count[y - 1] + count[y], 12) << y;
        }
    }
    // Shrinking: every second source pixel.
    EXPECT_EQ(nearest_sources(4, 8), (std::vector<int>{1, 3, 5, 7}));
}

// ---------------------------------------------------------------------------
// Pictures

// A picture of the test's own: palette indices and a DAC (6-bit), handed on
// as the monitor hands a picture on, with what changed since the last.
struct TestPicture {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(pc::kScreenBytes, 0);
    uint8_t dac[256][3] = {};
    pc::TextCell text[pc::kTextRows][pc::kTextColumns] = {};
    pc::Monitor monitor;
    pc::Picture picture() {
        const bool changed = monitor.scan(pixels.data(), dac);
        pc::Picture p = monitor.picture(text);
        if (!changed) {
            p.changed = {};
            p.palette_changed = false;
        }
        return p;
    }
    Rgb colour(int x, int y) const {
        // As the monitor shows a DAC entry (platform/host.h).
        const uint8_t* c = dac[pixels[static_cast<size_t>(y) * 320 + x]];
        return Rgb{pc::widen_dac(c[0]), pc::widen_dac(c[1]), pc::widen_dac(c[2])};
    }
};

// Diagonal stripes in sixteen colours, so that neighbours always differ and
// a misplaced row or column shows. The tests give other entries colours of
// their own.
TestPicture patterned() {
    TestPicture p;
    for (int i = 0; i < 16; ++i) {
        p.dac[i][0] = static_cast<uint8_t>(i * 4);
        p.dac[i][1] = static_cast<uint8_t>(63 - i * 4);
        p.dac[i][2] = static_cast<uint8_t>((i * 9) % 64);
    }
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            p.pixels[static_cast<size_t>(y) * 320 + x] = static_cast<uint8_t>((x + 3 * y) % 16);
    return p;
}

// Checks that the terminal shows `p` at `place`: a terminal pixel shows the
// source pixel whose area holds its centre (x + 1/2 in 320 / width steps),
// within `tolerance` per component; every pixel outside is blank.
int check_shown(const pixels::Terminal& t, const PixelPlace& place, const TestPicture& p, int tolerance) {
    int wrong = 0;
    for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x) {
            const Rgb seen = t.at(x, y);
            const int px = x - place.left, py = y - place.top;
            Rgb want;
            if (px >= 0 && py >= 0 && px < place.width && py < place.height)
                want = p.colour(static_cast<int>(std::floor((px + 0.5) * 320.0 / place.width)),
                                static_cast<int>(std::floor((py + 0.5) * 200.0 / place.height)));
            const bool ok = want.blank()
                                ? seen.blank()
                                : !seen.blank() && std::abs(seen.r - want.r) <= tolerance &&
                                      std::abs(seen.g - want.g) <= tolerance && std::abs(seen.b - want.b) <= tolerance;
            if (!ok && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y << " shows " << seen << " not " << want;
        }
    return wrong;
}

// Sixel colours are percents: the nearest percent is within 1.275 of an
// 8-bit value, and a terminal rounds it back to the nearest whole value.
constexpr int kPercentTolerance = 1;

TEST(Sixel, TheWholePictureThenOnlyTheChangedCells) {
    struct Case {
        const char* name;
        int cols, rows, cw, ch, aw, ah;
    };
    // xterm's 6 x 13 cells at 4:3 (rows shown 2 or 3 times, columns 1 or 2),
    // and square pixels doubled exactly.
    for (const Case c : {Case{"xterm 100 x 40", 100, 40, 6, 13, 4, 3}, Case{"doubled", 80, 26, 8, 16, 320, 200}}) {
        SCOPED_TRACE(c.name);
        const PixelPlace place = fit_pixels(Graphics::sixel, c.cols, c.rows, c.cw, c.ch, c.aw, c.ah);
        ASSERT_FALSE(place.empty());
        pixels::Terminal t(c.cols, c.rows, c.cw, c.ch);
        PixelScreen screen(Graphics::sixel, 256);
        screen.resize(place);
        TestPicture p = patterned();
        std::string out;
        screen.update(p.picture(), out);
        ASSERT_EQ(t.apply(out), "");
        EXPECT_EQ(t.clears, 1);
        EXPECT_EQ(t.sixel_images, 1);
        EXPECT_EQ(check_shown(t, place, p, kPercentTolerance), 0);

        // Nothing changed: nothing sent.
        out.clear();
        EXPECT_TRUE(screen.update(p.picture(), out).empty());
        EXPECT_EQ(out, "");

        // A few pixels near the middle, and a DAC entry used only at the
        // bottom right: two small changes, one rectangle holding both.
        const uint8_t colours[3][3] = {{1, 2, 3}, {40, 50, 60}, {7, 8, 9}};
        for (int k = 0; k < 3; ++k) {
            p.dac[200][k] = colours[0][k];
            p.dac[201][k] = colours[1][k];
            p.dac[77][k] = colours[2][k];
        }
        p.pixels[100 * 320 + 150] = 200;
        p.pixels[101 * 320 + 152] = 201;
        for (int x = 300; x < 320; ++x) p.pixels[199 * 320 + x] = 77;
        out.clear();
        screen.update(p.picture(), out);
        ASSERT_EQ(t.apply(out), "");
        EXPECT_EQ(check_shown(t, place, p, kPercentTolerance), 0);
        EXPECT_EQ(t.sixel_images, 2);
        EXPECT_EQ(t.clears, 1);
        // The image starts at a cell's corner and ends at one or at the
        // picture's edge, and holds the changed pixels, not the whole.
        const pixels::Rect r = t.last_image;
        EXPECT_EQ(r.x % c.cw, 0);
        EXPECT_EQ(r.y % c.ch, 0);
        EXPECT_TRUE((r.x + r.w) % c.cw == 0 || r.x + r.w == place.left + place.width);
        EXPECT_TRUE((r.y + r.h) % c.ch == 0 || r.y + r.h == place.top + place.height);
        EXPECT_LT(r.x, place.left + 151 * place.width / 320);
        EXPECT_EQ(r.x + r.w, place.left + place.width);
        EXPECT_EQ(r.y + r.h, place.top + place.height);
        EXPECT_GT(r.y, place.top + place.height / 3);

        p.dac[77][0] = 63;
        p.dac[77][1] = 0;
        out.clear();
        screen.update(p.picture(), out);
        ASSERT_EQ(t.apply(out), "");
        EXPECT_EQ(check_shown(t, place, p, kPercentTolerance), 0);
        EXPECT_GT(t.last_image.y, place.top + place.height * 9 / 10);
        EXPECT_GT(t.last_image.x, place.left + place.width * 9 / 10 - c.cw);

        // Forgotten (the terminal was used meanwhile): cleared, drawn whole.
        screen.forget();
        out.clear();
        screen.update(p.picture(), out);
        ASSERT_EQ(t.apply(out), "");
        EXPECT_EQ(t.clears, 2);
        EXPECT_EQ(t.last_image, (pixels::Rect{place.left, place.top, place.width, place.height}));
        EXPECT_EQ(check_shown(t, place, p, kPercentTolerance), 0);
    }
}

TEST(Sixel, ColoursBeyondTheRegistersTakeTheNearest) {
    // Four registers, six colours: black, white, red, near red, blue, near
    // blue, first met in that order. The first four get the registers; blue
    // and near blue are nearest to black (a distance of 255 in blue alone,
    // against 255 in red and in blue for red).
    TestPicture p;
    const uint8_t dac[6][3] = {{0, 0, 0}, {63, 63, 63}, {63, 0, 0}, {60, 2, 0}, {0, 0, 63}, {2, 0, 60}};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k) p.dac[i][k] = dac[i][k];
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) p.pixels[static_cast<size_t>(y) * 320 + x] = static_cast<uint8_t>(x / 54);
    const PixelPlace place = fit_pixels(Graphics::sixel, 40, 14, 8, 16, 320, 200);  // 320 x 200
    ASSERT_EQ(place.width, 320);
    pixels::Terminal t(40, 14, 8, 16);
    PixelScreen screen(Graphics::sixel, 4);
    screen.resize(place);
    std::string out;
    screen.update(p.picture(), out);
    ASSERT_EQ(t.apply(out), "");
    EXPECT_EQ(t.registers_defined, 4);
    const int mid = place.top + 100;
    EXPECT_EQ(t.at(place.left + 10, mid), (Rgb{0, 0, 0}));
    EXPECT_EQ(t.at(place.left + 60, mid), (Rgb{255, 255, 255}));
    EXPECT_EQ(t.at(place.left + 110, mid), (Rgb{255, 0, 0}));
    EXPECT_EQ(t.at(place.left + 170, mid).g, 8);  // near red, 2 * 255 / 63 in percents and back
    EXPECT_EQ(t.at(place.left + 230, mid), (Rgb{0, 0, 0}));
    EXPECT_EQ(t.at(place.left + 290, mid), (Rgb{0, 0, 0}));
}

TEST(Kitty, ExactRgbPlacedAtItsPixelThenFrameEdits) {
    // Three times the screen on each axis, so each source pixel is a 3 x 3
    // block of its exact colour; placed 5 pixels into its first cell (970
    // pixels wide, 960 of them the picture's).
    const int cols = 97, rows = 30, cw = 10, ch = 20;
    const PixelPlace place = fit_pixels(Graphics::kitty, cols, rows, cw, ch, 320, 200);
    ASSERT_EQ(place, (PixelPlace{10, 20, 5, 0, 960, 600}));
    pixels::Terminal t(cols, rows, cw, ch);
    PixelScreen screen(Graphics::kitty, 0);
    screen.resize(place);
    TestPicture p = patterned();
    std::string out;
    screen.update(p.picture(), out);
    ASSERT_EQ(t.apply(out), "");
    ASSERT_EQ(t.images.size(), 1u);
    EXPECT_EQ(t.last_image, (pixels::Rect{5, 0, 960, 600}));
    EXPECT_GT(t.kitty_commands, 0);
    EXPECT_EQ(check_shown(t, place, p, 0), 0);

    p.pixels[10 * 320 + 20] = 99;
    p.dac[99][0] = 50;
    out.clear();
    screen.update(p.picture(), out);
    ASSERT_EQ(t.apply(out), "");
    // One source pixel changed: an edit that holds its 3 x 3 block at
    // 5 + 60, 30, and little more.
    const pixels::Rect e = t.last_image;
    EXPECT_TRUE(e.x <= 65 && e.y <= 30 && e.x + e.w >= 68 && e.y + e.h >= 33) << e.x << "," << e.y;
    EXPECT_LE(e.w, 5);
    EXPECT_LE(e.h, 5);
    EXPECT_EQ(check_shown(t, place, p, 0), 0);

    // A delete of everything, then the whole again after a resize.
    const PixelPlace smaller = fit_pixels(Graphics::kitty, 50, 20, cw, ch, 320, 200);
    screen.resize(smaller);
    out.clear();
    screen.update(p.picture(), out);
    pixels::Terminal t2(50, 20, cw, ch);
    t2.images[kKittyImageId] = t.images[kKittyImageId];  // shown before the resize
    ASSERT_EQ(t2.apply(out), "");
    EXPECT_EQ(t2.images.size(), 1u);
    EXPECT_EQ(t2.last_image, (pixels::Rect{smaller.left, smaller.top, smaller.width, smaller.height}));
}

TEST(Kitty, EditsAtAnyRatioLeaveWhatAWholeDrawingGives) {
    // 4:3 in 71 x 26 cells of 9 x 18: 624 x 468, 1.95 and 2.34 times; the
    // smooth pass blends a block's edges. After each change the image must
    // be what drawing the changed picture whole gives.
    const PixelPlace place = fit_pixels(Graphics::kitty, 71, 26, 9, 18, 4, 3);
    pixels::Terminal t(71, 26, 9, 18);
    PixelScreen screen(Graphics::kitty, 0);
    screen.resize(place);
    TestPicture p = patterned();
    std::string out;
    screen.update(p.picture(), out);
    ASSERT_EQ(t.apply(out), "");
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        for (int y = 40 + step * 30; y < 55 + step * 30; ++y)
            for (int x = 100 + step * 40; x < 111 + step * 40; ++x) p.pixels[static_cast<size_t>(y) * 320 + x] = 123;
        p.dac[123][0] = 40;
        p.dac[123][1] = 10;
        p.dac[123][2] = static_cast<uint8_t>(step * 20);
        out.clear();
        screen.update(p.picture(), out);
        ASSERT_EQ(t.apply(out), "");
        EXPECT_LT(t.last_image.w * t.last_image.h, place.width * place.height / 4);

        pixels::Terminal fresh(71, 26, 9, 18);
        PixelScreen whole(Graphics::kitty, 0);
        whole.resize(place);
        std::string all;
        whole.update(p.picture(), all);
        ASSERT_EQ(fresh.apply(all), "");
        int differ = 0;
        for (int y = 0; y < t.height(); ++y)
            for (int x = 0; x < t.width(); ++x) differ += !(t.at(x, y) == fresh.at(x, y));
        EXPECT_EQ(differ, 0);
        // Within the blocks, away from edges, exact colours.
        const int cx = place.left + static_cast<int>((105.5 + step * 40) * place.width / 320);
        const int cy = place.top + static_cast<int>((47.5 + step * 30) * place.height / 200);
        EXPECT_EQ(t.at(cx, cy), p.colour(105 + step * 40, 47 + step * 30));
    }
}

// At the largest size drawn (4096 x 3072, 36 MiB of RGB, 48 MiB as base64)
// the image goes compressed (o=z) where that is smaller, and kitty ends up
// with exactly the picture as the window's scaler draws it, whole and after
// an edit.
TEST(Kitty, AtTheLargestSizeTheImageGoesCompressed) {
    const int cols = 410, rows = 154, cw = 10, ch = 20;
    const PixelPlace place = fit_pixels(Graphics::kitty, cols, rows, cw, ch, 4, 3);
    ASSERT_EQ(place.width, kMaxPixelWidth);
    ASSERT_EQ(place.height, 3072);
    TestPicture p = patterned();
    auto expect_exact = [&](const pixels::Terminal& t) {
        std::vector<uint32_t> rgb(pc::kScreenBytes);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const Rgb c = p.colour(x, y);
                rgb[static_cast<size_t>(y) * 320 + x] = static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b);
            }
        frontend::WindowScaler scaler;
        scaler.resize(frontend::PixelRect{0, 0, place.width, place.height}, 320, 200);
        std::vector<uint32_t> want(static_cast<size_t>(place.width) * place.height);
        frontend::PixelLayout layout;
        layout.opaque = 0;
        scaler.draw(rgb.data(), frontend::PixelRect{0, 0, 320, 200}, layout, reinterpret_cast<uint8_t*>(want.data()),
                    place.width * 4);
        const pixels::KittyImage& im = t.images.at(kKittyImageId);
        ASSERT_EQ(im.width, place.width);
        ASSERT_EQ(im.height, place.height);
        int wrong = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            const Rgb w{static_cast<int>(want[i] >> 16 & 0xFF), static_cast<int>(want[i] >> 8 & 0xFF),
                        static_cast<int>(want[i] & 0xFF)};
            if (!(im.pixels[i] == w) && ++wrong <= 5) ADD_FAILURE() << "image pixel " << i << ": " << im.pixels[i];
        }
        EXPECT_EQ(wrong, 0);
    };
    pixels::Terminal t(cols, rows, cw, ch);
    PixelScreen screen(Graphics::kitty, 0);
    screen.resize(place);
    std::string out;
    screen.update(p.picture(), out);
    ASSERT_EQ(t.apply(out), "");
    EXPECT_NE(out.find(",o=z"), std::string::npos);
    EXPECT_LT(out.size(), 2u << 20) << "raw, the image is 48 MiB of base64";
    ASSERT_NO_FATAL_FAILURE(expect_exact(t));

    for (int y = 60; y < 90; ++y)
        for (int x = 100; x < 140; ++x) p.pixels[static_cast<size_t>(y) * 320 + x] = 77;
    p.dac[77][0] = 63;
    out.clear();
    screen.update(p.picture(), out);
    ASSERT_EQ(t.apply(out), "");
    EXPECT_LT(out.size(), 1u << 20);
    ASSERT_NO_FATAL_FAILURE(expect_exact(t));
}

TEST(PixelScreen, APlaceNoFitGivesDrawsNothing) {
    // Cells of no size, a picture off to the left, one too large to hold:
    // the screen is cleared and nothing drawn, whatever the protocol.
    const PixelPlace places[] = {{0, 16, 0, 0, 320, 200},
                                 {8, 0, 0, 0, 320, 200},
                                 {8, 16, -8, 0, 320, 200},
                                 {8, 16, 0, 0, 100000, 80000},
                                 {8, 16, 0, 0, -5, 200}};
    for (Graphics protocol : {Graphics::sixel, Graphics::kitty})
        for (const PixelPlace& place : places) {
            PixelScreen screen(protocol, 256);
            screen.resize(place);
            TestPicture p = patterned();
            std::string out;
            EXPECT_TRUE(screen.update(p.picture(), out).empty());
            EXPECT_EQ(out.find("\x1bP"), std::string::npos);
            EXPECT_EQ(out.find("a=T"), std::string::npos);
        }
}

TEST(PixelScreen, ATerminalTooSmallIsOnlyCleared) {
    pixels::Terminal t(10, 1, 8, 16);
    PixelScreen screen(Graphics::sixel, 256);
    screen.resize(fit_pixels(Graphics::sixel, 10, 1, 8, 16, 4, 3));
    TestPicture p = patterned();
    std::string out;
    EXPECT_TRUE(screen.update(p.picture(), out).empty());
    ASSERT_EQ(t.apply(out), "");
    EXPECT_EQ(t.clears, 1);
    EXPECT_EQ(t.sixel_images, 0);
}

}  // namespace
