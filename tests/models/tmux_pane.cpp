// A tmux pane running the program, for the terminal tests.
#include "models/tmux_pane.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace test {
namespace {

// Drives the program inside a private tmux server and learns the outcome from small files and tmux
// queries. The constructor writes a shell script and starts the session, go() releases it, and the
// script then leaves the pid, exit status and terminal modes in the pane's temporary directory.
// status() and expect_restored() depend on those files, so call them once finished() is true.
// Every tmux command passes through Pane::tmux, which ties it to this pane's socket.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The flags of descriptor `fd` of process `pid`, from /proc; -1 when unknown.
long descriptor_flags(pid_t pid, int fd) {
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    // The kernel prints the flags in octal, so "04002" must be read as 2050. A file that cannot be
    // opened ends the loop at once and gives -1.
    for (std::string word; info >> word;)
        if (word == "flags:" && info >> word) return std::stol(word, nullptr, 8);
    return -1;
}

}  // namespace

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    // Nothing is special inside single quotes but the quote itself, so each one closes the word,
    // adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool wait_for(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ok()) return true;
        // The deadline is checked after asking, so even a zero limit asks once.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Pane::Pane(int cols, int rows, const std::string& environment, const std::string& args, bool job_control)
    : job_control_(job_control) {
    static int count = 0;
    // The process id separates test programs running at once, and the count separates panes within
    // one.
    socket_ = "spritedemo-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    std::ofstream(file("tmux.conf")) << "set -g status off\nset -g history-limit 1000\n";
    std::ofstream script(file("run.sh"));
    if (!job_control_) script << "read go\n";
    // The order matters. `environment` follows the unset, so it can set those variables again. The
    // inner sh records its own pid and then uses exec, which keeps that pid for the program. $? is
    // saved straight after the program, before another command replaces it. The rename to "status"
    // comes last, so finished() turns true only when the status and both mode files are complete.
    script << "cd " << quote(assets_dir()) << " || exit 99\n"
           << "ulimit -c 0\n"
           << "unset DISPLAY WAYLAND_DISPLAY COLORTERM\n"
           << environment << "\n"
           << "stty -g > " << quote(file("before")) << "\n"
           << "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " << quote(file("pid")) << " " << quote(SPRITEDEMO_PROGRAM) << " "
           << args << "\n"
           << "echo $? > " << quote(file("status.part")) << "\n"
           << "stty -g > " << quote(file("after")) << "\n"
           << "stty -a > " << quote(file("modes")) << "\n"
           << "mv " << quote(file("status.part")) << " " << quote(file("status")) << "\n";
    // Without this the pane's only process would end and take the screen the tests still want to
    // read with it.
    if (!job_control_) script << "exec sleep 600\n";
    script.close();
    // An interactive shell reads no start-up file of the user's with ENV empty.
    const std::string command =
        job_control_ ? "exec env ENV= PS1='$ ' /bin/sh -i" : "exec /bin/sh " + quote(file("run.sh"));
    tmux("new-session -d -s t -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " + quote(command));
}

Pane::~Pane() { tmux("kill-server"); }

std::string Pane::tmux(const std::string& args) const {
    // The tmux the build found; without one these tests are not built to run.
    return shell(quote(SPRITEDEMO_TMUX) + " -L " + socket_ + " -f " + quote(file("tmux.conf")) + " " + args + " 2>&1");
}

void Pane::keys(const std::string& keys, bool literally) const {
    tmux(std::string("send-keys -t t ") + (literally ? "-l " + quote(keys) : keys));
}

void Pane::go() const {
    if (job_control_) keys("/bin/sh " + quote(file("run.sh")), true);
    keys("Enter");
}

std::string Pane::capture() const { return tmux("capture-pane -p -e -N -t t"); }
std::string Pane::text() const { return tmux("capture-pane -p -J -S - -t t"); }
std::string Pane::state() const { return trim(tmux("display -p -t t '#{alternate_on} #{cursor_flag}'")); }
std::string Pane::modes() const { return shell("stty -g < " + quote(trim(tmux("display -p -t t '#{pane_tty}'")))); }

bool Pane::finished() const { return access(file("status").c_str(), F_OK) == 0; }
int Pane::status() const { return std::stoi(slurp(file("status"))); }
pid_t Pane::pid() const { return static_cast<pid_t>(std::stol(slurp(file("pid")))); }

void Pane::expect_restored() const {
    EXPECT_EQ(state(), "0 1");
    EXPECT_EQ(slurp(file("before")), slurp(file("after")));
    std::istringstream modes(slurp(file("modes")));
    std::set<std::string> words;
    for (std::string w; modes >> w;) words.insert(w);
    // stty -a writes a mode that is off with a leading dash, as in "-echo", so whole words are
    // compared; a substring search would accept both.
    for (const char* on : {"echo", "icanon", "isig", "icrnl", "opost"}) EXPECT_TRUE(words.count(on)) << on;
    // The pane's first process holds the descriptors tmux opened on the
    // terminal, the ones the program's standard input and output share.
    const pid_t shell_pid = static_cast<pid_t>(std::stol(tmux("display -p -t t '#{pane_pid}'")));
    for (int fd : {0, 1}) {
        const long flags = descriptor_flags(shell_pid, fd);
        EXPECT_NE(flags, -1) << "descriptor " << fd;
        EXPECT_EQ(flags & O_NONBLOCK, 0) << "descriptor " << fd << " left non-blocking";
    }
}

}  // namespace test
