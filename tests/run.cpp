// Running the program as a child process.
#include "run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace test {

using namespace std::chrono_literals;

// Runs a program in a forked child whose surroundings come from a Plan, and gathers its output and
// its end in an Outcome. The terminal and pipe are opened before the fork, so both processes hold
// them. The child then arranges descriptors, user, directory and environment and execs, while the
// parent's wait reads output and checks for the exit in turn. A mount, user change, chdir or exec
// that fails in the child is told by an exit status of its own.
bool running_as_root() { return geteuid() == 0; }

namespace {

// Mounts a small tmpfs at `path` in a new mount namespace whose mounts do
// not propagate to the test's. Runs in the child only.
bool mount_small_tmpfs(const std::string& path, bool fill) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    // A new namespace inherits how its mounts propagate, so under a shared root the tmpfs would
    // show up in the test's namespace too without this.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) return false;
    if (fill) {
        const int fd = open((path + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        static const char block[4096] = {};
        while (write(fd, block, sizeof block) > 0) {
        }
        // Only running out of room counts as full. errno is read before close can change it.
        const bool full = errno == ENOSPC;
        close(fd);
        return full;
    }
    return true;
}

}  // namespace

Child::Child(const Plan& plan) : pty_(plan.pty) {
    out_path_ = plan.out == Sink::full_fs ? plan.tmpfs + "/out" : io_.file("out");
    std::vector<std::string> words = {plan.program};
    words.insert(words.end(), plan.args.begin(), plan.args.end());
    // These pointers lead into the strings of words, which must not change from here to the exec.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (pty_) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(pty_->cols);
        ws.ws_row = static_cast<unsigned short>(pty_->rows);
        if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
        // Taken before the fork, while the program cannot have changed them yet.
        tcgetattr(slave_, &modes_before_);
    }
    int ends[2] = {-1, -1};
    if (plan.out == Sink::pipe && pipe(ends) != 0) throw std::runtime_error("pipe failed");
    start_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // pipe_ is the write end in the child's copy of this object and the read end in the
        // parent's.
        if (ends[1] >= 0) pipe_ = ends[1];
        child_side(plan, argv.data());
    }
    if (ends[1] >= 0) {
        // While the test held a write end, the pipe could never reach end of file.
        close(ends[1]);
        pipe_ = ends[0];
    }
}

Child::~Child() {
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, pipe_})
        if (fd >= 0) close(fd);
}

void Child::child_side(const Plan& plan, char* const* argv) {
    // The test's own dispositions and mask are not the program's business.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    // An ignored signal stays ignored across exec: writing to a pipe without a reader then fails
    // with EPIPE instead of killing the program.
    signal(SIGPIPE, plan.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    // Comes before the output is opened, as that file may lie on the tmpfs, and before the user
    // changes, as mounting needs privileges.
    if (!plan.tmpfs.empty() && !mount_small_tmpfs(plan.tmpfs, plan.fill_tmpfs)) _exit(kCannotMount);

    int err = open(io_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = plan.in_fd >= 0 ? plan.in_fd : open("/dev/null", O_RDONLY);
    int out = -1;
    switch (plan.out) {
        case Sink::file:
        case Sink::full_fs: out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
        case Sink::null_device: out = open("/dev/null", O_WRONLY); break;
        case Sink::pipe: out = pipe_; break;
        case Sink::dev_full: out = open("/dev/full", O_WRONLY); break;
        case Sink::closed: break;
        case Sink::dead_pipe: {
            int ends[2];
            if (pipe(ends) != 0) _exit(kCannotExec);
            close(ends[0]);
            out = ends[1];
            break;
        }
        case Sink::fd: out = plan.out_fd; break;
    }
    const int terminal = pty_ ? slave_ : plan.terminal;
    if (terminal >= 0) {
        // A session of its own, with the terminal as its controlling terminal.
        setsid();
        // Only a session leader without a controlling terminal can take one, hence setsid first.
        ioctl(terminal, TIOCSCTTY, 0);
        if (!pty_) {
            in = out = terminal;
        } else {
            if (pty_->in) in = terminal;
            if (pty_->out) out = terminal;
            if (pty_->err) err = terminal;
        }
    }
    dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    dup2(err, 2);
    // Without a sink, descriptor 1 is still the test's own up to here.
    if (plan.out == Sink::closed && !(pty_ && pty_->out)) close(1);
    // Drops the inherited originals, among them the terminal's master and the pipe's ends, which
    // the program would otherwise keep open itself.
    for (int fd = 3; fd < 1024; ++fd) close(fd);

    // The user goes last: after setuid the process may no longer change its groups.
    if (plan.unprivileged && running_as_root() &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(kCannotDrop);
    if (chdir(plan.dir.c_str()) != 0) _exit(kCannotChdir);
    for (const auto& [name, value] : plan.environment) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // A relative program path is resolved from plan.dir, since the chdir has already happened.
    execv(argv[0], argv);
    _exit(kCannotExec);
}

bool Child::read_some(int fd, std::string& into, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return false;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

Outcome Child::wait(std::chrono::milliseconds limit, int drain) {
    Outcome o;
    if (drain < 0) drain = pipe_;
    std::string drained;
    // Reads the run's own terminal, at most bytes_per_read at a time, and
    // pauses after each read while the program runs when it is meant to be
    // slow. The slave stays open here, so the modes can be read afterwards.
    std::vector<char> buffer(pty_ ? pty_->bytes_per_read : 0);
    auto read_terminal = [&](int ms, bool running) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        const ssize_t n = read(master_, buffer.data(), buffer.size());
        if (n <= 0) return false;
        o.terminal.append(buffer.data(), static_cast<size_t>(n));
        if (running && pty_->pause > 0ms) std::this_thread::sleep_for(pty_->pause);
        return true;
    };
    // Counted from the fork, not from this call.
    const auto deadline = start_ + limit;
    int status = 0;
    for (;;) {
        if (pty_)
            read_terminal(10, true);
        else if (drain >= 0)
            read_some(drain, drained, 10);
        // wait4 also gives the child's resource usage. A run killed at its limit keeps peak_kib at
        // 0.
        rusage usage{};
        const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) {
            o.peak_kib = usage.ru_maxrss;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            o.timed_out = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        // With nothing to poll, this keeps the loop from spinning.
        if (!pty_ && drain < 0) std::this_thread::sleep_for(5ms);
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    reaped_ = true;
    // The slave held open here means no end of file arrives, so 100 ms of silence ends the
    // reading.
    if (pty_) {
        // What is left, until nothing more comes for a while.
        while (read_terminal(100, false)) {
        }
        tcgetattr(slave_, &o.modes_after);
        o.modes_before = modes_before_;
    }
    if (drain >= 0)
        while (read_some(drain, drained, 0)) {
        }
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    // SIGTERM, 15, gives 143, as a shell reports it.
    if (WIFSIGNALED(status)) o.status = 128 + WTERMSIG(status);
    o.out = drain >= 0 ? drained : slurp(out_path_);
    o.err = slurp(io_.file("err"));
    return o;
}

Outcome run(const Plan& plan, std::chrono::milliseconds limit) { return Child(plan).wait(limit); }

Outcome run_program(const std::string& dir, const std::vector<std::string>& args, bool tty,
                    const std::string& program) {
    Plan plan{.dir = dir, .args = args, .program = program};
    if (tty) plan.pty = Pty{};
    Outcome o = run(plan);
    // The terminal took standard output, so the sink's file has nothing from the program.
    if (tty) o.out = o.terminal;
    return o;
}

}  // namespace test
