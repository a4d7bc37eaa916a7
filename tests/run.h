// Running the program as a child process, its surroundings set up as a test
// needs them: the working directory, standard input, output and error (a
// file, a pipe, a device, a terminal), the environment, signals, the user,
// a full file system. Every run has a time limit, so a program that hangs
// fails its test instead of stalling it.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace test {

// Where the program's standard output goes.
enum class Sink {
    file,         // a regular file, read back as `Outcome::out`
    null_device,  // /dev/null, as a desktop launcher leaves it
    pipe,         // a pipe read to its end while the program runs, as `Outcome::out`
    dev_full,     // every write fails with ENOSPC
    closed,       // the descriptor is not open at all
    dead_pipe,    // a pipe whose reader has gone
    fd,           // `Plan::out_fd`, a descriptor of the test's (a pipe it reads)
    full_fs,      // a file on a file system with no room left (see `Plan::tmpfs`)
};

// A pseudo-terminal of the run's own, of cols x rows: the program's
// controlling terminal, and its standard input, output and error where `in`,
// `out` and `err` say so. Kept open until the run has ended, so its modes
// can be read after it. The test reads at most `bytes_per_read` bytes every
// `pause` (a slow terminal), then to the end.
struct Pty {
    int cols = 80, rows = 25;
    bool in = true, out = true, err = false;
    size_t bytes_per_read = 65536;
    std::chrono::milliseconds pause{0};
};

struct Plan {
    std::string dir = assets_dir();  // working directory
    std::vector<std::string> args = {};
    Sink out = Sink::file;
    int out_fd = -1;              // for Sink::fd
    int in_fd = -1;               // standard input; /dev/null when -1
    bool ignore_sigpipe = false;  // as `trap '' PIPE` in the shell leaves it
    bool unprivileged = false;    // when the test runs as root: run as nobody
    // When set, a 64 KiB tmpfs is mounted there, in a mount namespace of the
    // run's own (gone with it); `fill_tmpfs` leaves it without a free block.
    std::string tmpfs = {};
    bool fill_tmpfs = false;
    int terminal = -1;  // a pseudo-terminal slave of the test's: controlling terminal, standard input and output
    std::optional<Pty> pty = {};
    // Variables set for the program; those with no value are removed.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {};
    std::string program = SPRITEDEMO_PROGRAM;
};

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    bool timed_out = false;
    std::string out, err;                   // standard output (a file, or what was drained), standard error
    std::string terminal;                   // all the program wrote to its `Plan::pty`
    double seconds = 0;                     // from start to exit
    long peak_kib = 0;                      // the most memory the program held (its peak resident set)
    termios modes_before{}, modes_after{};  // the `Plan::pty`'s, around the run
};

// Statuses of a child that did not get as far as the program.
constexpr int kCannotMount = 120, kCannotDrop = 121, kCannotChdir = 122, kCannotExec = 123;
// The user an unprivileged run runs as.
constexpr uid_t kNobody = 65534;
bool running_as_root();

// The program started as `plan` says; killed when it is given up.
class Child {
public:
    explicit Child(const Plan& plan);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Waits for the end of the run, at most `limit` (then kills it). Reads
    // `drain` meanwhile, when given, and keeps what it read as `out`.
    Outcome wait(std::chrono::milliseconds limit = std::chrono::seconds(60), int drain = -1);

    // Reads what `fd` has within `ms`; false when nothing came.
    static bool read_some(int fd, std::string& into, int ms);

private:
    [[noreturn]] void child_side(const Plan& plan, char* const* argv);

    TempDir io_;
    std::string out_path_;
    std::optional<Pty> pty_;
    int master_ = -1, slave_ = -1;  // the run's own terminal
    int pipe_ = -1;                 // the read end of Sink::pipe
    termios modes_before_{};
    std::chrono::steady_clock::time_point start_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

Outcome run(const Plan& plan, std::chrono::milliseconds limit = std::chrono::seconds(60));

// A run in `dir` with `args`; standard input is /dev/null and standard
// output a file, or both a pseudo-terminal when `tty` is set (then `out` is
// what was written to it).
Outcome run_program(const std::string& dir, const std::vector<std::string>& args, bool tty = false,
                    const std::string& program = SPRITEDEMO_PROGRAM);

}  // namespace test
