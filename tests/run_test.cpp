// The runner every program test relies on, checked from the child's side: a
// shell reports what it was given (its standard streams, terminal, working
// directory, environment), and how its ends are told.
#include "run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support.h"

namespace {

using namespace std::chrono_literals;

// A run of /bin/sh -c `script`.
test::Plan shell(const std::string& script) { return {.args = {"-c", script}, .program = "/bin/sh"}; }

TEST(Runner, StandardOutputIsWhatThePlanSays) {
    // Each sink as the child finds it on descriptor 1, said on the first line
    // of standard error (always a file of the run's); then a line written out.
    const std::string probe =
        "if [ -p /dev/stdout ]; then echo pipe >&2; "
        "elif [ -f /dev/stdout ]; then echo file >&2; "
        "elif [ \"$(readlink /proc/$$/fd/1)\" = /dev/null ]; then echo null >&2; "
        "elif [ \"$(readlink /proc/$$/fd/1)\" = /dev/full ]; then echo full >&2; "
        "elif [ ! -e /proc/$$/fd/1 ]; then echo closed >&2; "
        "else echo other >&2; fi; echo out";
    const struct {
        test::Sink sink;
        const char* seen;
        const char* out;  // what the test reads back as standard output
    } cases[] = {
        {test::Sink::file, "file", "out\n"}, {test::Sink::pipe, "pipe", "out\n"}, {test::Sink::null_device, "null", ""},
        {test::Sink::dev_full, "full", ""},  {test::Sink::dead_pipe, "pipe", ""}, {test::Sink::closed, "closed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        test::Plan plan = shell(probe);
        plan.out = c.sink;
        plan.ignore_sigpipe = true;
        const test::Outcome o = test::run(plan, 10s);
        EXPECT_FALSE(o.timed_out);
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.seen) << o.err;
        EXPECT_EQ(o.out, c.out);
    }
}

TEST(Runner, ARunOfItsOwnTerminalHasItsSizeAndStreams) {
    // Said on standard error, the run's terminal here.
    test::Plan plan = shell(
        "stty size >&2; for fd in 0 1 2; do if [ -t $fd ]; then echo $fd tty >&2; else echo $fd not >&2; fi; done");
    plan.pty = test::Pty{.cols = 123, .rows = 45, .in = true, .out = false, .err = true};
    test::Outcome o = test::run(plan, 10s);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.terminal, "45 123\r\n0 tty\r\n1 not\r\n2 tty\r\n");
    EXPECT_EQ(o.err, "");

    // run_program's terminal is standard input and output, 80 x 25, and is
    // what it returns as standard output.
    o = test::run_program(test::assets_dir(), {"-c", "stty size; [ -t 0 ] && [ -t 1 ] && echo both"}, true, "/bin/sh");
    EXPECT_EQ(o.out, "25 80\r\nboth\r\n");
}

TEST(Runner, DirectoryEnvironmentAndInputAreThePlans) {
    test::TempDir dir;
    setenv("SPRITEDEMO_RUNNER_GONE", "here", 1);
    test::Plan plan = shell("pwd; echo \"$SPRITEDEMO_RUNNER_SET\"; echo \"${SPRITEDEMO_RUNNER_GONE-unset}\"; cat");
    plan.dir = dir.path();
    plan.environment = {{"SPRITEDEMO_RUNNER_SET", "set"}, {"SPRITEDEMO_RUNNER_GONE", std::nullopt}};
    const test::Outcome o = test::run(plan, 10s);
    unsetenv("SPRITEDEMO_RUNNER_GONE");
    EXPECT_EQ(o.status, 0);
    // Standard input is /dev/null unless the plan gives one: cat reads nothing.
    EXPECT_EQ(o.out, std::filesystem::canonical(dir.path()).string() + "\nset\nunset\n");
}

TEST(Runner, StatusesSignalsAndTheTimeLimit) {
    EXPECT_EQ(test::run(shell("exit 7"), 10s).status, 7);
    // The test's own ignored and blocked signals are not the program's: sent
    // once it runs, each ends it at once.
    struct sigaction ignore {
    }, was_int{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &was_int);
    sigset_t term, was_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &was_mask);
    for (int signal : {SIGINT, SIGTERM}) {
        test::Child sleeper({.args = {"5"}, .program = "/bin/sleep"});
        const std::string comm = "/proc/" + std::to_string(sleeper.pid()) + "/comm";
        for (int i = 0; i < 500 && test::slurp(comm) != "sleep\n"; ++i) usleep(10000);
        kill(sleeper.pid(), signal);
        const test::Outcome o = sleeper.wait(10s);
        EXPECT_EQ(o.status, 128 + signal);
        EXPECT_LT(o.seconds, 4);
    }
    sigprocmask(SIG_SETMASK, &was_mask, nullptr);
    sigaction(SIGINT, &was_int, nullptr);
    // Past its limit the run is killed and says so.
    const test::Outcome hung = test::run(shell("sleep 20"), 300ms);
    EXPECT_TRUE(hung.timed_out);
    EXPECT_EQ(hung.status, 128 + SIGKILL);
    EXPECT_LT(hung.seconds, 5);
    EXPECT_EQ(test::run({.dir = "/nonexistent"}, 10s).status, test::kCannotChdir);
}

}  // namespace
