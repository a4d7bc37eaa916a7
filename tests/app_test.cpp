// The program around the machine, run as a child: where the DOS program's
// standard output goes, and what --stats reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "support.h"

namespace {

// Whether stage 1's recorded picture carries the caption: white (15) pixels
// in the top character row, which the stage's own picture never has there.
bool caption_drawn(const std::string& frames) {
    test::Png png;
    if (!test::read_png(frames + "/000001.png", png)) throw std::runtime_error("no stage 1 frame");
    for (int i = 0; i < 8 * 320; ++i)
        if (png.pixels[static_cast<size_t>(i)] == 15) return true;
    return false;
}

TEST(Stdout, ACharacterDeviceIsTheConsoleAFileOrPipeIsRedirectedAndTheOptionForcesEither) {
    struct Case {
        const char* what;
        test::Sink where;
        const char* mode;   // --stdout value, or null
        bool drawn;         // captions drawn on the screen
        bool captions_out;  // captions among the bytes written out
    };
    const Case cases[] = {
        {"/dev/null, as from a desktop launcher", test::Sink::null_device, nullptr, true, false},
        {"a pipe", test::Sink::pipe, nullptr, false, true},
        {"a file", test::Sink::file, nullptr, false, true},
        {"a file, forced to the console", test::Sink::file, "console", true, false},
        {"a pipe, forced to the console", test::Sink::pipe, "console", true, false},
        {"/dev/null, forced to a file", test::Sink::null_device, "file", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir frames;
        std::vector<std::string> args = {"--frontend", "headless", "--frames", frames.path()};
        if (c.mode) args.insert(args.end(), {"--stdout", c.mode});
        const test::Outcome o = test::run({.args = args, .out = c.where});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(caption_drawn(frames.path()), c.drawn);
        if (c.where != test::Sink::null_device) {
            EXPECT_EQ(o.out.find("Sprite version ordinaire") != std::string::npos, c.captions_out)
                << o.out.substr(0, 80);
            EXPECT_NE(o.out.find("Dump de sprite:"), std::string::npos);
        }
    }
}

TEST(Stats, ADefaultHeadlessRunCountsItsRefreshesAndPictures) {
    // The default script's keys come at refreshes 70, 140 and 210, and the
    // last at 466: 466 refreshes. Pictures: the three stages, then one per
    // animation frame that differs from the one before.
    const test::Outcome r = test::run_program(test::assets_dir(), {"--frontend", "headless", "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("spritedemo: stats: 466 refreshes, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 0 skipped by the host"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("CPU time "), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(Stats, TheLineStartsALineOfItsOwnOnTheTerminal) {
    // The credits end within a line on the console; the stats line that
    // follows on the same terminal must not be glued to them. Where the line
    // goes elsewhere than the console's text, nothing comes before it.
    struct Case {
        const char* what;
        bool out_tty, err_tty;
        const char* before;  // what the line's stream holds just before it
    } cases[] = {
        {"console and stats on the terminal", true, true, "https://spritedemo.example.org/\r\n"},
        {"standard output a file", false, true, ""},
        {"standard error a file", true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Outcome r =
            test::run({.args = {"--frontend", "headless", "--stdout", c.out_tty ? "console" : "file", "--stats"},
                       .pty = test::Pty{.in = false, .out = c.out_tty, .err = c.err_tty}});
        ASSERT_EQ(r.status, 0) << r.terminal;
        const std::string& stream = c.err_tty ? r.terminal : r.err;
        const size_t at = stream.find("spritedemo: stats: 466 refreshes, ");
        ASSERT_NE(at, std::string::npos) << stream;
        const std::string head = stream.substr(0, at);
        if (*c.before != '\0')
            EXPECT_TRUE(head.ends_with(c.before)) << head.substr(head.size() - std::min<size_t>(head.size(), 60));
        else
            EXPECT_EQ(head, "");
    }
}

}  // namespace
