// The program around the machine, run as a child: where the DOS program's
// standard output goes, and what --stats reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Runs the program headless from the assets directory with standard output
// on /dev/null, a pipe (read to the end) or a file; returns the status and
// what the pipe or file received.
struct Outcome {
    int status = -1;
    std::string out;
};
enum class Out { null_device, pipe, file };

Outcome run_with_stdout(Out where, std::vector<std::string> args) {
    test::TempDir io;
    int fds[2] = {-1, -1};
    if (where == Out::pipe && pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv_text = {SPRITEDEMO_PROGRAM, "--frontend", "headless"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string file = io.file("out");
    const pid_t pid = fork();
    if (pid == 0) {
        int out = -1;
        if (where == Out::null_device)
            out = open("/dev/null", O_WRONLY);
        else if (where == Out::file)
            out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else
            out = fds[1];
        dup2(out, 1);
        if (where == Out::pipe) close(fds[0]);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        const int err = open("/dev/null", O_WRONLY);
        dup2(err, 2);
        if (chdir(test::assets_dir().c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome o;
    if (where == Out::pipe) {
        close(fds[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) o.out.append(buffer, static_cast<size_t>(n));
        close(fds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (where == Out::file) {
        std::ifstream in(file, std::ios::binary);
        o.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return o;
}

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
        Out where;
        const char* mode;   // --stdout value, or null
        bool drawn;         // captions drawn on the screen
        bool captions_out;  // captions among the bytes written out
    };
    const Case cases[] = {
        {"/dev/null, as from a desktop launcher", Out::null_device, nullptr, true, false},
        {"a pipe", Out::pipe, nullptr, false, true},
        {"a file", Out::file, nullptr, false, true},
        {"a file, forced to the console", Out::file, "console", true, false},
        {"a pipe, forced to the console", Out::pipe, "console", true, false},
        {"/dev/null, forced to a file", Out::null_device, "file", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir frames;
        std::vector<std::string> args = {"--frames", frames.path()};
        if (c.mode) args.insert(args.end(), {"--stdout", c.mode});
        const Outcome o = run_with_stdout(c.where, args);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(caption_drawn(frames.path()), c.drawn);
        if (c.where != Out::null_device) {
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
    const test::RunResult r = test::run_program(test::assets_dir(), {"--frontend", "headless", "--stats"});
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
        test::RunSpec setup;
        setup.args = {"--frontend", "headless", "--stdout", c.out_tty ? "console" : "file", "--stats"};
        setup.terminal = true;
        setup.in_tty = false;
        setup.out_tty = c.out_tty;
        setup.err_tty = c.err_tty;
        const test::RunResult r = test::run(setup);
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
