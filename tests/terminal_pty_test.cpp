// The program on a pseudo-terminal of the test's own, which never answers
// and which the test reads at its own pace: without a terminal the frontend
// is refused; a slow terminal never holds the clock back, in half blocks and
// forced to a pixel protocol (drawn in cells of 10 x 20 pixels), and the
// terminal gets back what it had. Left to choose, a terminal that does not
// answer gets half blocks. Ctrl+Z gives the terminal back before any of the
// job stops. These time the program: they run alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "models/ansi_terminal.h"
#include "run.h"

namespace {

using namespace std::chrono_literals;

const std::string kQueries = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[14t\x1b[16t\x1b[?1;1;0S\x1b[?2;1;0S\x1b[c";
const std::string kKittyDelete = "\x1b_Ga=d,d=A,q=2\x1b\\";

// The program from the assets directory with a pseudo-terminal of cols x
// rows as its terminal (and standard input and output where `in_tty` and
// `out_tty` say so), in 24-bit colour and with no display.
test::Plan on_pty(std::vector<std::string> args, bool in_tty = true, bool out_tty = true, int cols = 64,
                  int rows = 20) {
    return test::Plan{
        .args = std::move(args),
        .pty = test::Pty{.cols = cols, .rows = rows, .in = in_tty, .out = out_tty},
        .environment = {{"COLORTERM", "truecolor"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}};
}

// A terminal that takes about 2.5 KB a second: 256 bytes every 100 ms.
test::Outcome run_on_a_slow_terminal(test::Plan plan) {
    plan.pty->bytes_per_read = 256;
    plan.pty->pause = 100ms;
    return test::run(plan);
}

// A run keyed for 20 + 20 + 20 + 140 refreshes at 70.086 Hz (2.85 s), on a
// slow terminal: time went on, and it still ended cleanly — the way back,
// then the dump, and the modes as found. What was sent before is whole: a
// picture is never cut into by the next; only the last one may be cut off by
// the way back (its CAN).
void expect_on_time_and_whole(const test::Outcome& slow) {
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_LT(slow.seconds, 2.85 + 2.5);
    EXPECT_GT(slow.seconds, 2.85 - 0.1);
    const size_t back = slow.terminal.rfind("\x1b[?1049l");
    ASSERT_NE(back, std::string::npos);
    const size_t cancel = slow.terminal.rfind('\x18', back);
    ASSERT_NE(cancel, std::string::npos);
    EXPECT_TRUE(ansi::well_formed(slow.terminal.substr(0, cancel)));
    EXPECT_LT(back, slow.terminal.find("Dump de sprite:"));
    const termios &before = slow.modes_before, &after = slow.modes_after;
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
}

// The number before " skipped" in the --stats line.
long skipped(const std::string& err) {
    const size_t at = err.find(" skipped");
    if (at == std::string::npos) return -1;
    size_t from = at;
    while (from > 0 && err[from - 1] >= '0' && err[from - 1] <= '9') --from;
    return from == at ? -1 : std::stol(err.substr(from, at - from));
}

TEST(TerminalRun, RefusedWithoutATerminal) {
    struct Case {
        bool in_tty, out_tty;
        const char* says;
    };
    for (const Case c :
         {Case{false, true, "input"}, Case{true, false, "output"}, Case{false, false, "input and output"}}) {
        SCOPED_TRACE(c.says);
        const test::Outcome run = test::run(on_pty({"--frontend", "terminal"}, c.in_tty, c.out_tty));
        const termios &before = run.modes_before, &after = run.modes_after;
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("terminal"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string("standard ") + c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.terminal.find('\x1b'), std::string::npos) << testing::PrintToString(run.terminal);
        EXPECT_EQ(before.c_lflag, after.c_lflag);
    }
}

TEST(TerminalRun, ASlowTerminalNeverHoldsTheClockBack) {
    // At 200 x 60 the rotation alone needs some 100 KB a second, more than a
    // pseudo-terminal holds and far more than the slow terminal takes. Time
    // must go on, and pictures be skipped.
    const auto args =
        std::vector<std::string>{"--frontend", "terminal", "--keys", "+20 space +20 space +20 space +140 space"};
    const test::Outcome slow = run_on_a_slow_terminal(on_pty(args, true, true, 200, 60));
    expect_on_time_and_whole(slow);

    // A terminal that keeps up is sent more in the same time.
    const test::Outcome fast = test::run(on_pty(args, true, true, 200, 60));
    EXPECT_EQ(fast.status, 0) << fast.err;
    EXPECT_GT(fast.terminal.size(), slow.terminal.size());
}

TEST(TerminalGraphicsRun, ASlowTerminalSkipsPicturesNeverTime) {
    struct Case {
        const char* graphics;
        const char* image;  // what starts a picture
    };
    // The slow terminal takes far less than one whole picture a second.
    const std::vector<std::string> keys = {"--keys", "+20 space +20 space +20 space +140 space", "--stats"};
    for (const Case c : {Case{"sixel", "\x1bP9;1q"}, Case{"kitty", "\x1b_Ga=T,"}}) {
        SCOPED_TRACE(c.graphics);
        std::vector<std::string> args = {"--frontend", "terminal", "--graphics", c.graphics};
        args.insert(args.end(), keys.begin(), keys.end());
        const test::Outcome slow = run_on_a_slow_terminal(on_pty(args));
        expect_on_time_and_whole(slow);
        EXPECT_GT(skipped(slow.err), 0) << slow.err;
        // The questions follow the alternate screen.
        EXPECT_GT(slow.terminal.find(kQueries), slow.terminal.find("\x1b[?1049h"));
        EXPECT_NE(slow.terminal.find(kQueries), std::string::npos);

        const test::Outcome fast = test::run(on_pty(args));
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
        const test::Outcome run = test::run(on_pty(args));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.terminal.find(kQueries) != std::string::npos, c.asks);
        EXPECT_NE(run.terminal.find("\u2580"), std::string::npos);  // ▀
        EXPECT_EQ(run.terminal.find("\x1bP"), std::string::npos);
        EXPECT_EQ(run.terminal.find("a=T"), std::string::npos);
    }
}

// The job's first process in the Ctrl+Z test: notes the terminal's modes
// when SIGTSTP comes, as the shell that waits for it would find them.
int g_job_tty = -1, g_job_report = -1;
void note_modes(int) {
    termios modes{};
    tcgetattr(g_job_tty, &modes);
    ssize_t ignored = write(g_job_report, &modes, sizeof modes);
    (void)ignored;
}

TEST(TerminalRun, CtrlZGivesTheTerminalBackBeforeAnyOfTheJobStops) {
    // Run from a script, the program is not the process its shell waits
    // for: the script stops at once on the job's SIGTSTP and the shell reads
    // the terminal at once, so the terminal must be the shell's again by
    // then. Here a session's first process stands for the shell, and the
    // job's first process for the script: it catches SIGTSTP and notes the
    // modes. The terminal is kept full (nothing reads it), so that putting
    // it back takes the program a while.
    winsize size{};
    size.ws_row = 20;
    size.ws_col = 64;
    // The processes and descriptors of the test, whichever way it ends.
    struct Held {
        int master = -1, slave = -1, report[2] = {-1, -1};
        pid_t session = -1, job = -1;
        ~Held() {
            if (job > 0) kill(-job, SIGKILL);
            if (session > 0) {
                kill(session, SIGKILL);
                waitpid(session, nullptr, 0);
            }
            for (int fd : {master, slave, report[0], report[1]})
                if (fd >= 0) close(fd);
        }
    } held;
    ASSERT_EQ(openpty(&held.master, &held.slave, nullptr, nullptr, &size), 0);
    const int slave = held.slave;
    termios found{};
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    ASSERT_EQ(pipe(held.report), 0);
    const std::string program = SPRITEDEMO_PROGRAM, dir = test::assets_dir();
    held.session = fork();
    ASSERT_GE(held.session, 0);
    if (held.session == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (fork() == 0) {
            // The job, in the foreground: a group whose first process's
            // parent is in the session, so that the kernel does stop it.
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(slave, getpid());
            signal(SIGTTOU, SIG_DFL);
            g_job_tty = slave;
            g_job_report = held.report[1];
            const pid_t job = getpid();
            if (write(g_job_report, &job, sizeof job) != sizeof job) _exit(127);
            signal(SIGTSTP, note_modes);
            if (fork() == 0) {
                signal(SIGTSTP, SIG_DFL);
                for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
                if (chdir(dir.c_str()) != 0) _exit(127);
                setenv("COLORTERM", "truecolor", 1);
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                execl(program.c_str(), program.c_str(), "--frontend", "terminal", "--graphics", "blocks",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
        }
        for (;;) pause();
    }
    close(held.report[1]);
    held.report[1] = -1;
    // What the job reports: its process id, then the modes it found.
    std::string reported;
    const auto reported_at_least = [&](size_t bytes) {
        for (int tries = 0; tries < 100 && reported.size() < bytes; ++tries)
            test::Child::read_some(held.report[0], reported, 100);
        return reported.size() >= bytes;
    };
    ASSERT_TRUE(reported_at_least(sizeof held.job));
    std::memcpy(&held.job, reported.data(), sizeof held.job);

    std::string shown;
    for (int tries = 0; tries < 100 && shown.find("\u2580") == std::string::npos; ++tries)
        test::Child::read_some(held.master, shown, 100);
    while (test::Child::read_some(held.master, shown, 300)) {
    }
    EXPECT_NE(shown.find("\u2580"), std::string::npos) << "no picture";
    // Filled from a description of its own, so that the program's flags are
    // left as they are.
    const int fill = open(ttyname(slave), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    ASSERT_GE(fill, 0);
    // The kernel moves what was written on in the background and makes
    // room again: filled until a while later it takes nothing more.
    const std::string junk(4096, '.');
    for (bool took = true; took;) {
        took = false;
        for (size_t chunk = junk.size(); chunk > 0; chunk /= 4)
            while (write(fill, junk.data(), chunk) > 0) took = true;
        std::this_thread::sleep_for(20ms);
    }
    close(fill);
    ASSERT_EQ(write(held.master, "\x1a", 1), 1);
    termios seen{};
    const bool noted = reported_at_least(sizeof held.job + sizeof seen);
    if (noted) std::memcpy(&seen, reported.data() + sizeof held.job, sizeof seen);
    ASSERT_TRUE(noted) << "the job was sent no SIGTSTP";
    EXPECT_EQ(seen.c_lflag, found.c_lflag);
    EXPECT_EQ(seen.c_iflag, found.c_iflag);
    EXPECT_EQ(seen.c_cc[VMIN], found.c_cc[VMIN]);
}

}  // namespace
