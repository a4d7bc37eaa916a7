// The whole program, run headless as a user runs it: standard output byte
// for byte, exit statuses, and the pictures it records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>

#include "demo/demo.h"
#include "display/display.h"
#include "platform/font.h"
#include "platform/keys.h"
#include "platform/pc.h"
#include "run.h"
#include "sprite/sprite.h"
#include "support.h"

namespace {

using test::run_program;

const std::string kError = "ERREUR: Incapable de charger vaisseau.pcx!\n";

std::string dump_of(const std::vector<uint8_t>& pixels) {
    std::string out = "Dump de sprite:\n\n";
    for (int y = 0; y < 16; ++y) {
        out += "\n";
        for (int x = 0; x < 16; ++x) {
            out += static_cast<char>(pixels[y * 16 + x]);
            out += ' ';
        }
    }
    return out;
}

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string kStills =
    "Sprite version ordinaire"
    "Sprite version transparent"
    "Sprite version changment d'echelle";

// The text after the dump: two line breaks, then three credit lines, the
// last without a line break.
void expect_credits(const std::string& tail) {
    ASSERT_EQ(tail.substr(0, 2), "\n\n");
    const std::string lines = tail.substr(2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_NE(lines.back(), '\n');
    EXPECT_EQ(lines.rfind("spritedemo " SPRITEDEMO_VERSION "\n", 0), 0u) << lines;
}

void copy_ship(const test::TempDir& dir) {
    std::filesystem::copy_file(test::assets_dir() + "/vaisseau.pcx", dir.file("vaisseau.pcx"));
}

TEST(Program, WithoutThePictureItPrintsTheErrorAndExits1) {
    // Run in an empty directory: the picture is not there.
    test::TempDir dir;
    auto r = run_program(dir.path(), {"--frontend", "headless", "--dir", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kError);
    // Standard error says why, in one line.
    EXPECT_EQ(r.err, "spritedemo: vaisseau.pcx: cannot be opened in " +
                         std::filesystem::canonical(dir.path()).string() + ": No such file or directory\n");
}

// The message comes after the switch back to text mode: on a terminal it is
// printed as text (in mode 13h the BIOS would draw it into the picture and
// the terminal would get nothing).
TEST(Program, OnATerminalTheErrorIsPrintedInTextMode) {
    test::TempDir dir;
    auto r = run_program(dir.path(), {"--frontend", "headless", "--dir", dir.path()}, /*tty=*/true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERREUR: Incapable de charger vaisseau.pcx!\r\n") << "the terminal turns the line feed into CR LF";
    EXPECT_NE(r.err.find("vaisseau.pcx: cannot be opened"), std::string::npos) << r.err;
}

TEST(Program, ABrokenPictureIsReportedLikeAMissingOneWithTheReason) {
    test::TempDir dir;
    dir.write("vaisseau.pcx", std::vector<uint8_t>(300, 0x01));
    auto r = run_program(dir.path(), {"--frontend", "headless"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kError);
    EXPECT_NE(r.err.find("vaisseau.pcx: file too short"), std::string::npos) << r.err;
}

TEST(Program, WithoutRoomForItsBuffersItSaysSoAndDrawsNothing) {
    test::TempDir dir;
    copy_ship(dir);
    auto r = run_program(dir.path(), {"--frontend", "headless", "--frames", dir.file("frames")}, false,
                         SPRITEDEMO_NOMEM_PROGRAM);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("frames/000001.png")));
}

TEST(Program, AFullRunPrintsCaptionsDumpAndCredits) {
    test::TempDir dir;
    copy_ship(dir);
    auto r = run_program(dir.path(), {"--frontend", "headless"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The default script animates for 256 refreshes: the first frame is shown
    // at once (that refresh's retrace not yet seen), then one per refresh.
    const std::string head = kStills + repeated("Sprite version rotation", 257) + dump_of(test::ship_drawing().pixels);
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    expect_credits(r.out.substr(head.size()));
    EXPECT_EQ(r.err, "");
}

TEST(Program, KeysEndStagesAndExtendedKeysEndTwo) {
    struct Case {
        const char* keys;
        int status;
        int rotation_frames;  // -1: the run does not reach the dump
    };
    const Case cases[] = {
        {"+5 space +5 space +5 right", 0, 0},  // right's second code ends the animation at once
        {"+5 space +5 space +5 space +3 f1", 0, 4},
        {"a b c +10 d", 0, 11},        // frames at refreshes 0 to 10
        {"+5 space +5 f1", 3, -1},     // F1's two codes end stages 2 and 3
        {"+5 space +5 right", 3, -1},  // the animation asks for a key none can type
        {"space", 3, -1},              // stage 2 waits for a key that never comes
    };
    const std::string dump = dump_of(test::ship_drawing().pixels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        test::TempDir dir;
        copy_ship(dir);
        auto r = run_program(dir.path(), {"--frontend", "headless", "--keys", c.keys});
        EXPECT_EQ(r.status, c.status);
        if (c.rotation_frames < 0) {
            EXPECT_NE(r.err.find("key script has none left"), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("Dump"), std::string::npos);
            continue;
        }
        const std::string head = kStills + repeated("Sprite version rotation", c.rotation_frames) + dump;
        EXPECT_EQ(r.out.substr(0, head.size()), head);
    }
}

// An option error is one line naming what was wrong, then where the usage
// is: never the whole usage, which would scroll that line away.
TEST(Program, OptionErrorsNameTheOptionAndExit2) {
    test::TempDir dir;
    const std::string try_help = "Try 'spritedemo --help'.\n";
    struct Case {
        std::vector<std::string> args;
        std::string named;  // what the line must name
    };
    for (const Case& c : std::vector<Case>{{{"--nope"}, "--nope"},
                                           {{"--frontend", "tv"}, "tv"},
                                           {{"--keys", "spacebar"}, "spacebar"},
                                           {{"--frames"}, "--frames"},
                                           {{"--frontend", "headless", "--scale", "2"}, "--scale"},
                                           {{"--scale=0"}, "--scale"},
                                           {{"--stats=yes"}, "--stats"}}) {
        SCOPED_TRACE(c.named);
        auto r = run_program(dir.path(), c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const size_t line_end = r.err.find('\n');
        ASSERT_NE(line_end, std::string::npos) << r.err;
        const std::string line = r.err.substr(0, line_end);
        EXPECT_EQ(line.rfind("spritedemo: ", 0), 0u) << line;
        EXPECT_NE(line.find(c.named), std::string::npos) << line;
        EXPECT_EQ(r.err.substr(line_end + 1), try_help) << r.err;
    }
    auto help = run_program(dir.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: spritedemo", 0), 0u);
    auto version = run_program(dir.path(), {"--version"});
    EXPECT_EQ(version.out, "spritedemo " SPRITEDEMO_VERSION "\n");
}

// ---------------------------------------------------------------------------
// Recorded pictures

using Screen = std::vector<uint8_t>;

Screen load_frame(const std::string& path) {
    test::Png png;
    EXPECT_TRUE(test::read_png(path, png)) << path;
    EXPECT_EQ(png.width, 320);
    EXPECT_EQ(png.height, 200);
    return png.pixels;
}

// Animation frame n: the ship turned by 2 pi cos(2 pi n / 256), computed as
// the float rules say, drawn at (160, 100) and shown 8 rows lower.
Screen animation_frame(int n) {
    const long double pi = 3.141592653589793;
    const float table = static_cast<float>(std::cos(static_cast<double>(n * pi / 128)));
    const float angle = static_cast<float>(table * 2.0L * pi);
    std::vector<unsigned char> ship(test::ship_drawing().pixels.begin(), test::ship_drawing().pixels.end());
    spritedemo::tsprite sprite{ship.data(), 16, 16};
    std::memset(spritedemo::virtuel, 0, 64000);
    spritedemo::putspriteR(160, 100, angle, &sprite);
    Screen s(64000, 0);
    std::memcpy(s.data() + 8 * 320, spritedemo::virtuel, 192 * 320);
    return s;
}

// The file recording the picture first shown at `refresh`.
std::string frame_file(const test::TempDir& dir, int refresh) {
    char name[24];
    std::snprintf(name, sizeof name, "/%06d.png", refresh);
    return dir.file("frames") + name;
}

// Every recorded picture, by the refresh it was first shown at.
std::map<int, Screen> recorded(const test::TempDir& dir) {
    std::map<int, Screen> frames;
    for (auto& entry : std::filesystem::directory_iterator(dir.file("frames")))
        frames[std::stoi(entry.path().stem().string())] = load_frame(entry.path().string());
    return frames;
}

// The picture on the monitor at `refresh`: the last one recorded by then
// (a picture equal to the one before is not recorded again).
const Screen& shown_at(const std::map<int, Screen>& frames, int refresh) {
    auto after = frames.upper_bound(refresh);
    EXPECT_NE(after, frames.begin()) << "nothing shown by refresh " << refresh;
    return std::prev(after)->second;
}

// Rows 0-7 of a cleared mode 13h screen after the video BIOS printed `text`
// at the top-left: each character an 8 x 8 glyph in colour 15 on 0.
Screen caption_rows(const std::string& text) {
    Screen rows(8 * 320, 0);
    for (size_t column = 0; column < text.size(); ++column) {
        const uint8_t* glyph = pc::glyph(static_cast<uint8_t>(text[column]));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (glyph[y] & (0x80 >> x)) rows[y * 320 + column * 8 + x] = 15;
    }
    return rows;
}

Screen rows_of(const Screen& screen, int first, int last) {
    return Screen(screen.begin() + first * 320, screen.begin() + (last + 1) * 320);
}

TEST(Program, RecordsEachNewPictureAtItsRefresh) {
    test::TempDir dir;
    copy_ship(dir);
    auto r = run_program(dir.path(), {"--frontend", "headless", "--frames", dir.file("frames")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto frame = [&](int refresh) { return frame_file(dir, refresh); };
    // Stage keys come at refreshes 70, 140 and 210: each stage is first shown
    // at the refresh after it was drawn.
    EXPECT_EQ(load_frame(frame(1)), test::still_stage(1));
    EXPECT_EQ(load_frame(frame(71)), test::still_stage(2));
    EXPECT_EQ(load_frame(frame(141)), test::still_stage(3));

    // The palette is the file's, each component cut to 6 bits then widened.
    test::Png png;
    ASSERT_TRUE(test::read_png(frame(1), png));
    ASSERT_EQ(png.palette.size(), 768u);
    for (int i = 0; i < 256; ++i) {
        const test::Rgb want = test::shown_colour(i);
        ASSERT_EQ(png.palette[i * 3], want.r) << i;
        ASSERT_EQ(png.palette[i * 3 + 1], want.g) << i;
        ASSERT_EQ(png.palette[i * 3 + 2], want.b) << i;
    }

    // Animation: frame 0 is copied at refresh 210 (its retrace not yet seen),
    // so frame n appears at refresh 211 + n; a frame equal to the one before
    // is not a new picture and writes no file. The cleared screen before it
    // never reaches the monitor.
    int written = 0;
    for (int n = 0; n < 256; ++n) {
        const Screen expected = animation_frame(n);
        if (std::filesystem::exists(frame(211 + n))) {
            ASSERT_EQ(load_frame(frame(211 + n)), expected) << "frame " << n;
            ++written;
        } else {
            ASSERT_GT(n, 0);
            ASSERT_EQ(expected, animation_frame(n - 1)) << "frame " << n << " is new but was not recorded";
        }
    }
    EXPECT_GT(written, 200);
    // Nothing else was recorded: text mode shows no pictures.
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.file("frames"))) {
        const int refresh = std::stoi(entry.path().stem().string());
        EXPECT_TRUE(refresh == 1 || refresh == 71 || refresh == 141 || (refresh >= 211 && refresh <= 466)) << refresh;
        ++files;
    }
    EXPECT_EQ(files, 3u + written);
}

TEST(Program, OnATerminalCaptionsAreDrawnAndTheDumpIsShownAsPcCharacters) {
    test::TempDir dir;
    copy_ship(dir);
    auto r = run_program(
        dir.path(),
        {"--frontend", "headless", "--keys", "+2 space +2 space +2 space +3 space", "--frames", dir.file("frames")},
        /*tty=*/true);
    ASSERT_EQ(r.status, 0) << r.err;
    // The caption sits over the picture in rows 0-7, one 8 x 8 cell a character.
    const Screen stage1 = load_frame(dir.file("frames/000001.png"));
    Screen expected = test::still_stage(1);
    int lit = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint8_t v = stage1[y * 320 + x];
            if (x < 24 * 8) {
                ASSERT_TRUE(v == 0 || v == 15) << x << "," << y;
                lit += v == 15;
                expected[y * 320 + x] = v;
            }
        }
    EXPECT_GT(lit, 24 * 6);
    EXPECT_EQ(stage1, expected);
    // Animation frames keep the caption in rows 0-7 and the frame below it.
    const Screen first = load_frame(dir.file("frames/000007.png"));
    const Screen frame0 = animation_frame(0);
    EXPECT_TRUE(std::equal(first.begin() + 8 * 320, first.end(), frame0.begin() + 8 * 320));
    EXPECT_TRUE(std::any_of(first.begin(), first.begin() + 8 * 320, [](uint8_t v) { return v == 15; }));

    // Text mode: no captions, the dump's bytes as the PC shows them, the
    // terminal turning each line feed into CR LF.
    const std::string dump_start = "Dump de sprite:\r\n\r\n\r\n";
    ASSERT_EQ(r.out.rfind(dump_start, 0), 0u) << r.out.substr(0, 80);
    EXPECT_EQ(r.out.find("Sprite version"), std::string::npos);
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << "no raw escape reaches the terminal";
    EXPECT_NE(r.out.find("\u255A "), std::string::npos) << "pixel 200 (C8h) is shown as its glyph";
}

// The credits end within their last line. On a terminal the line is ended
// when the program ends, so that the shell's prompt starts a line of its
// own; in a file the bytes stay the program's. A text that ended its line
// (the load error) gets no second line break.
TEST(Program, OnATerminalTheLastLineIsEndedAndInAFileNot) {
    test::TempDir dir;
    copy_ship(dir);
    const std::string last = "https://spritedemo.example.org/";
    const struct {
        const char* name;
        bool tty, picture;
        const char* stdout_mode;
        std::string ending;
    } cases[] = {
        {"a full run on a terminal", true, true, "auto", last + "\r\n"},
        {"a full run in a file", false, true, "auto", last},
        {"the console's text in a file", false, true, "console", last},
        {"the error on a terminal", true, false, "auto", "charger vaisseau.pcx!\r\n"},
        {"the error in a file", false, false, "auto", "charger vaisseau.pcx!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir empty;
        const auto r = run_program(dir.path(),
                                   {"--frontend", "headless", "--keys", "+2 space +2 space +2 space +3 space", "--dir",
                                    c.picture ? dir.path() : empty.path(), "--stdout", c.stdout_mode},
                                   c.tty);
        ASSERT_EQ(r.status, c.picture ? 0 : 1) << r.err;
        ASSERT_GE(r.out.size(), c.ending.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.ending.size()), c.ending);
    }
}

// The screen is cleared before the animation: the stage-3 caption, longer
// than the animation's, leaves nothing in rows 0-7, which hold exactly the
// animation's caption over every frame.
TEST(Program, OnATerminalTheAnimationCaptionStandsAloneOverTheFrames) {
    test::TempDir dir;
    copy_ship(dir);
    auto r = run_program(
        dir.path(),
        {"--frontend", "headless", "--keys", "+2 space +2 space +2 space +20 space", "--frames", dir.file("frames")},
        /*tty=*/true);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<int, Screen> frames = recorded(dir);
    ASSERT_GT(frames.size(), 5u);
    auto it = frames.begin();
    std::advance(it, 2);
    // Stage 3, the last still: its caption is there to be cleared away.
    const Screen& stage3 = it->second;
    const Screen still3 = test::still_stage(3);
    EXPECT_EQ(rows_of(stage3, 0, 7), caption_rows("Sprite version changment d'echelle"));
    EXPECT_EQ(rows_of(stage3, 8, 199), rows_of(still3, 8, 199));

    // Frame n is shown at the refresh after stage 3's key plus n.
    const int first = std::next(it)->first;
    const Screen caption = caption_rows("Sprite version rotation");
    int checked = 0;
    for (++it; it != frames.end(); ++it, ++checked) {
        const int n = it->first - first;
        ASSERT_EQ(rows_of(it->second, 0, 7), caption) << "frame " << n << " at refresh " << it->first;
        ASSERT_EQ(rows_of(it->second, 8, 199), rows_of(animation_frame(n), 8, 199)) << "frame " << n;
    }
    EXPECT_GT(checked, 2);
}

// The frame counter wraps after 256 frames: frame n + 256 is frame n, and the
// first 256 are the cosine table's.
TEST(Program, TheAnimationRepeatsEvery256Frames) {
    test::TempDir dir;
    copy_ship(dir);
    auto r = run_program(dir.path(), {"--frontend", "headless", "--keys", "+5 space +5 space +5 space +600 space",
                                      "--frames", dir.file("frames")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string caption = "Sprite version rotation";
    int presented = 0;
    for (size_t at = r.out.find(caption); at != std::string::npos; at = r.out.find(caption, at + caption.size()))
        ++presented;
    ASSERT_GT(presented, 513) << "two whole turns";

    const std::map<int, Screen> frames = recorded(dir);
    ASSERT_GT(frames.size(), 3u);
    // Stage 3's key comes at refresh 15; frame 0 is shown at 16.
    const int first = 16;
    EXPECT_EQ(std::next(frames.begin(), 3)->first, first);
    for (int n = 0; n < 256; ++n) ASSERT_EQ(shown_at(frames, first + n), animation_frame(n)) << "frame " << n;
    // The last frame presented is copied as the key arrives: the switch to
    // text mode comes before the monitor shows it.
    const int shown = presented - 1;
    for (int n = 0; n + 256 < shown; ++n)
        ASSERT_EQ(shown_at(frames, first + n + 256), shown_at(frames, first + n)) << "frame " << n + 256;
}

// In a child process, as the demo releases its buffers when it ends: runs it
// on a recording host with a key script whose last key ends the animation,
// then takes that key from the console, where it must still be waiting.
[[noreturn]] void run_demo_then_take_the_last_key() {
    if (chdir(test::assets_dir().c_str()) != 0) std::_Exit(10);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(11);
    test::RecordingHost host;
    pc::MachineConfig config;
    const pc::KeyWord space = pc::key_word(pc::Key::space);
    config.script = pc::KeyScript{{2, space}, {4, space}, {6, space}, {40, pc::char_key('q')}};
    pc::machine().start(host, std::move(config));
    const int status = spritedemo::main();
    std::fprintf(stderr, "status %d\n", status);
    if (!spritedemo::kbhit()) std::_Exit(12);
    const int key = spritedemo::getch();
    std::fprintf(stderr, "key %d\n", key);
    std::_Exit(status == 0 && key == 'q' ? 0 : 13);
}

TEST(ProgramDeathTest, TheKeyThatEndsTheAnimationIsLeftWaiting) {
    EXPECT_EXIT(run_demo_then_take_the_last_key(), ::testing::ExitedWithCode(0), "status 0\nkey 113\n");
}

}  // namespace
