// The program in a tmux pane, for the tests of the terminal frontend: a pane
// of a fixed size on a tmux server of its own, the script that runs the
// program there and notes its exit status and the terminal's modes around
// it, and the pane read back as text, with its colours, and as tmux's state.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "models/ansi_terminal.h"
#include "support.h"

namespace test {

// What `command` prints on standard output, run by /bin/sh.
std::string shell(const std::string& command);
// `s` as one word for /bin/sh.
std::string quote(const std::string& s);
// Asks `ok` every 50 ms for up to `limit`: whether it said yes in time.
bool wait_for(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(15));

// A pane of cols x rows runs a script that waits for go() (so the test can
// set things up first), notes the terminal's modes, runs the program from the
// assets directory with `args` (shell words) after the shell commands
// `environment`, and notes its exit status and the modes again.
class Pane {
public:
    // With `job_control`, the pane runs an interactive shell with job
    // control, as a user's would, and go() types the command that runs the
    // script; else the script is the pane's only process.
    Pane(int cols, int rows, const std::string& environment, const std::string& args, bool job_control = false);
    ~Pane();
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    std::string file(const std::string& name) const { return dir_.file(name); }
    // Runs a tmux command on this pane's server; what it prints.
    std::string tmux(const std::string& args) const;
    // tmux send-keys: key names, or with `literally` the text as typed.
    void keys(const std::string& keys, bool literally = false) const;
    void go() const;

    // The screen with colours, as capture-pane -e prints it, and read back.
    std::string capture() const;
    ansi::Capture screen() const { return ansi::parse_capture(capture()); }
    // All the pane's text, history too.
    std::string text() const;
    bool shows(const std::string& s) const { return text().find(s) != std::string::npos; }
    // "1 0" while the program holds the terminal: alternate screen, no cursor.
    std::string state() const;
    // The pane's terminal modes now, as `stty -g` prints them.
    std::string modes() const;

    bool finished() const;
    int status() const;
    pid_t pid() const;  // the program's

    // The terminal is as before the program: main screen, cursor shown, the
    // same modes (with echo and line editing on), and standard input and
    // output, which the pane's shell shares, not left non-blocking.
    void expect_restored() const;

private:
    TempDir dir_;
    std::string socket_;
    bool job_control_;
};

}  // namespace test
