// The program's pixel pictures on a pseudo-terminal of the test's own, which
// never answers: forced to a protocol it still draws (taking cells of 10 x 20
// pixels), a slow terminal never holds the clock back, and the terminal gets
// back what it had. Left to choose, a terminal that does not answer gets
// half blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ansi.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

const std::string kQueries = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[14t\x1b[16t\x1b[?1;1;0S\x1b[?2;1;0S\x1b[c";
const std::string kKittyDelete = "\x1b_Ga=d,d=A,q=2\x1b\\";

test::RunSpec on_pty(std::vector<std::string> args) {
    test::RunSpec setup;
    setup.args = std::move(args);
    setup.terminal = true;
    setup.cols = 64;
    setup.rows = 20;
    setup.environment = {{"COLORTERM", "truecolor"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    return setup;
}

// The number before " skipped" in the --stats line.
long skipped(const std::string& err) {
    const size_t at = err.find(" skipped");
    if (at == std::string::npos) return -1;
    size_t from = at;
    while (from > 0 && err[from - 1] >= '0' && err[from - 1] <= '9') --from;
    return from == at ? -1 : std::stol(err.substr(from, at - from));
}

TEST(TerminalGraphicsRun, ASlowTerminalSkipsPicturesNeverTime) {
    struct Case {
        const char* graphics;
        const char* image;  // what starts a picture
    };
    // 20 + 20 + 20 + 140 refreshes: 2.85 s of keyed time. The terminal
    // takes about 2.5 KB a second, far less than one whole picture.
    const std::vector<std::string> keys = {"--keys", "+20 space +20 space +20 space +140 space", "--stats"};
    for (const Case c : {Case{"sixel", "\x1bP9;1q"}, Case{"kitty", "\x1b_Ga=T,"}}) {
        SCOPED_TRACE(c.graphics);
        std::vector<std::string> args = {"--frontend", "terminal", "--graphics", c.graphics};
        args.insert(args.end(), keys.begin(), keys.end());
        test::RunSpec slow_terminal = on_pty(args);
        slow_terminal.bytes_per_read = 256;
        slow_terminal.pause = 100ms;
        const test::RunResult slow = test::run(slow_terminal);
        EXPECT_EQ(slow.status, 0) << slow.err;
        EXPECT_LT(slow.seconds, 2.85 + 2.5);
        EXPECT_GT(slow.seconds, 2.85 - 0.1);
        EXPECT_GT(skipped(slow.err), 0) << slow.err;
        // The questions follow the alternate screen; what was sent is whole
        // up to the way back (its CAN may cut the last picture off).
        EXPECT_GT(slow.terminal.find(kQueries), slow.terminal.find("\x1b[?1049h"));
        EXPECT_NE(slow.terminal.find(kQueries), std::string::npos);
        const size_t back = slow.terminal.rfind("\x1b[?1049l");
        ASSERT_NE(back, std::string::npos);
        const size_t cancel = slow.terminal.rfind('\x18', back);
        ASSERT_NE(cancel, std::string::npos);
        EXPECT_TRUE(ansi::well_formed(slow.terminal.substr(0, cancel)));
        EXPECT_LT(back, slow.terminal.find("Dump de sprite:"));
        EXPECT_EQ(slow.modes_before.c_lflag, slow.modes_after.c_lflag);

        const test::RunResult fast = test::run(on_pty(args));
        EXPECT_EQ(fast.status, 0) << fast.err;
        EXPECT_EQ(skipped(fast.err), 0) << fast.err;
        EXPECT_GT(fast.terminal.size(), slow.terminal.size());
        const size_t image = fast.terminal.find(c.image);
        EXPECT_NE(image, std::string::npos);
        EXPECT_LT(fast.terminal.find(kQueries), image);
        // kitty images are deleted on the way back, before the main screen.
        const size_t way_back = fast.terminal.rfind("\x1b[?1049l");
        const size_t deleted = fast.terminal.rfind(kKittyDelete);
        if (std::string(c.graphics) == "kitty") {
            EXPECT_TRUE(deleted != std::string::npos && deleted < way_back && deleted > image);
        } else {
            EXPECT_EQ(deleted, std::string::npos);
        }
    }
}

TEST(TerminalGraphicsRun, ATerminalThatDoesNotAnswerGetsHalfBlocks) {
    struct Case {
        const char* graphics;
        bool asks;
    };
    const std::vector<std::string> keys = {"--keys", "+30 space +2 space +2 space +2 space"};
    for (const Case c : {Case{"auto", true}, Case{"blocks", false}}) {
        SCOPED_TRACE(c.graphics);
        std::vector<std::string> args = {"--frontend", "terminal", "--graphics", c.graphics};
        args.insert(args.end(), keys.begin(), keys.end());
        const test::RunResult run = test::run(on_pty(args));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.terminal.find(kQueries) != std::string::npos, c.asks);
        EXPECT_NE(run.terminal.find("\u2580"), std::string::npos);  // ▀
        EXPECT_EQ(run.terminal.find("\x1bP"), std::string::npos);
        EXPECT_EQ(run.terminal.find("a=T"), std::string::npos);
    }
}

}  // namespace
