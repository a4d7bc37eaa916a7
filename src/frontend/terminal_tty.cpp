#include "frontend/terminal_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ending_signals.h"

namespace frontend::term::tty {
namespace {

// What the signal handlers need, set before the terminal is changed.
volatile sig_atomic_t g_taken = 0;      // the terminal is in our modes
volatile sig_atomic_t g_resized = 0;    // SIGWINCH came
volatile sig_atomic_t g_continued = 0;  // the process went on after a stop
volatile sig_atomic_t g_kitty = 0;      // kitty images may be shown
termios g_saved_modes{};                // standard input's modes as found
termios g_raw_modes{};                  // ...and ours while held
int g_out_fd = STDOUT_FILENO;           // where the picture is written
int g_flags_fd = -1;                    // a descriptor made non-blocking...
int g_saved_flags = 0;                  // ...and its flags as found
int g_wake_pipe[2] = {-1, -1};          // the handlers wake the wait through it
sigset_t g_handled;                     // every signal handled below

// CAN ends any sequence left half written; then attributes, cursor, main screen.
constexpr char kLeaveSequence[] = "\x18\x1b[0m\x1b[?25h\x1b[?1049l";
// With kitty images: CAN and ST end any sequence or image command left half
// written (its q=2 keeps the terminal from answering), then the images go.
constexpr char kKittyLeaveSequence[] = "\x18\x1b\\\x1b_Ga=d,d=A,q=2\x1b\\\x1b[0m\x1b[?25h\x1b[?1049l";
const char* leave_bytes() { return g_kitty ? kKittyLeaveSequence : kLeaveSequence; }

// While held, standard error, when it is the terminal the picture is on, is
// a memory file: a message (a screenshot saved, a failure) written then
// reaches the terminal when it is given back, after the main screen returns,
// instead of landing on the picture.
int g_saved_stderr = -1;  // standard error as found, while messages are held
int g_messages = -1;      // where they are held

void hold_messages(int out_fd) {
    struct stat err {
    }, out{};
    if (g_saved_stderr >= 0 || fstat(STDERR_FILENO, &err) != 0 || fstat(out_fd, &out) != 0) return;
    if (!S_ISCHR(err.st_mode) || err.st_rdev != out.st_rdev) return;  // messages go elsewhere
    if (g_messages < 0) g_messages = memfd_create("spritedemo-messages", MFD_CLOEXEC);
    if (g_messages < 0) return;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return;
    g_saved_stderr = saved;
    dup2(g_messages, STDERR_FILENO);
}

// Standard error as found, and what was held written to it: async-signal-safe.
void release_messages() {
    if (g_saved_stderr < 0) return;
    dup2(g_saved_stderr, STDERR_FILENO);
    close(g_saved_stderr);
    g_saved_stderr = -1;
    char buffer[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(g_messages, buffer, sizeof buffer, at)) > 0;) {
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(STDERR_FILENO, buffer + done, static_cast<size_t>(n - done));
            if (w > 0)
                done += w;
            else if (!(w < 0 && errno == EINTR))
                return;
        }
        at += n;
    }
    if (ftruncate(g_messages, 0) == 0) lseek(g_messages, 0, SEEK_SET);
}

// The actions found for the signals handled while the terminal is taken.
struct sigaction g_old_actions[NSIG];
bool g_installed[NSIG] = {};

// Puts the terminal back as it was found, with async-signal-safe calls only.
// A terminal that takes nothing for about two seconds is given up on.
void restore_terminal_now() {
    if (!g_taken) return;
    g_taken = 0;
    const char* p = leave_bytes();
    size_t left = g_kitty ? sizeof kKittyLeaveSequence - 1 : sizeof kLeaveSequence - 1;
    for (int tries = 0; left > 0 && tries < 400;) {
        ssize_t n = write(g_out_fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fd{g_out_fd, POLLOUT, 0};
            poll(&fd, 1, 5);
            ++tries;
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    if (g_flags_fd >= 0) fcntl(g_flags_fd, F_SETFL, g_saved_flags);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
    release_messages();
}

void wake() {
    if (g_wake_pipe[1] >= 0) {
        const char c = 0;
        ssize_t ignored = write(g_wake_pipe[1], &c, 1);
        (void)ignored;
    }
}

void unblock(int number, sigset_t* before) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, before);
}

// SIGTSTP (Ctrl+Z), SIGTTIN, SIGTTOU: the terminal is put back, then the
// process stops as the signal's default action stops it. The kernel does not
// stop a process group that no shell could continue; then, as after SIGCONT,
// the process goes on and the terminal is taken again.
void on_stop_signal(int number) {
    const int saved_errno = errno;
    const bool was_taken = g_taken != 0;
    restore_terminal_now();
    struct sigaction default_action {};
    struct sigaction mine {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(number, &default_action, &mine);
    sigset_t before;
    unblock(number, &before);
    raise(number);  // stopped here until SIGCONT
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(number, &mine, nullptr);
    if (was_taken) {
        g_continued = 1;
        wake();
    }
    errno = saved_errno;
}

// After any stop (`fg`, `kill -CONT`, also a stop by SIGSTOP, which cannot be
// caught): the terminal may have been used by others meanwhile.
void on_continue(int) {
    const int saved_errno = errno;
    g_continued = 1;
    wake();
    errno = saved_errno;
}

void on_resize(int) {
    const int saved_errno = errno;
    g_resized = 1;
    wake();
    errno = saved_errno;
}

// Calls `handle(number, handler, even_if_ignored)` for every signal the
// frontend handles while it holds the terminal. SIGINT, SIGTERM and SIGHUP are
// the machine's: it ends the program through shutdown(), with 128 + number.
// The signals that end the process otherwise put the terminal back through
// the platform's one handler for them (see hold()). A signal found ignored is
// left so (as nohup or a shell asks).
template <class Handle>
void for_each_handled_signal(Handle handle) {
    for (int number : {SIGTSTP, SIGTTIN, SIGTTOU}) handle(number, on_stop_signal, false);
    handle(SIGCONT, on_continue, true);
    handle(SIGWINCH, on_resize, true);
}

void catch_signals() {
    // No handler runs inside another, the ending signals' included: each
    // sees the terminal whole.
    g_handled = pc::ending_signals();
    for_each_handled_signal([](int number, void (*)(int), bool) { sigaddset(&g_handled, number); });
    for_each_handled_signal([](int number, void (*handler)(int), bool even_if_ignored) {
        struct sigaction found {};
        if (sigaction(number, nullptr, &found) != 0) return;
        if (!even_if_ignored && !(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_IGN) return;
        struct sigaction action {};
        action.sa_handler = handler;
        action.sa_mask = g_handled;
        action.sa_flags = SA_RESTART;
        if (sigaction(number, &action, &g_old_actions[number]) == 0) g_installed[number] = true;
    });
}

void release_signals() {
    for (int number = 1; number < NSIG; ++number)
        if (g_installed[number]) {
            sigaction(number, &g_old_actions[number], nullptr);
            g_installed[number] = false;
        }
}

void restore_at_exit() { restore_terminal_now(); }

}  // namespace

bool keep_modes(std::string& error) {
    termios modes{};
    if (tcgetattr(STDIN_FILENO, &modes) != 0) {
        error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    g_saved_modes = modes;
    g_raw_modes = modes;
    cfmakeraw(&g_raw_modes);
    g_raw_modes.c_oflag = modes.c_oflag;  // output is written as it was
    g_raw_modes.c_cc[VMIN] = 0;           // reads never wait
    g_raw_modes.c_cc[VTIME] = 0;
    return true;
}

void hold(int out_fd, bool own) {
    if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(restore_at_exit) == 0;
    pc::undo_at_ending_signal(restore_terminal_now);

    if (!own) {
        g_saved_flags = fcntl(out_fd, F_GETFL);
        g_flags_fd = out_fd;
    }
    g_out_fd = out_fd;
    g_resized = 0;
    g_continued = 0;
    g_taken = 1;
    catch_signals();

    sigset_t before;
    sigprocmask(SIG_BLOCK, &g_handled, &before);
    hold_messages(out_fd);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_modes);
    if (g_flags_fd >= 0) fcntl(g_flags_fd, F_SETFL, g_saved_flags | O_NONBLOCK);
}

bool held() { return g_taken != 0; }

void set_kitty_images(bool shown) { g_kitty = shown ? 1 : 0; }

std::string_view leave_sequence() { return leave_bytes(); }

void give_back() {
    sigset_t before;
    sigprocmask(SIG_BLOCK, &g_handled, &before);
    if (g_taken) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_modes);
        if (g_flags_fd >= 0) fcntl(g_flags_fd, F_SETFL, g_saved_flags);
    }
    release_messages();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    release_signals();
    g_taken = 0;
    g_flags_fd = -1;
}

// Our handlers for the terminal's signals wait until the modes are set,
// except SIGTTOU: from the background, the kernel stops the process with it
// in tcsetattr until it is in the foreground again.
bool take_back() {
    sigset_t blocked = g_handled, before;
    sigdelset(&blocked, SIGTTOU);
    sigprocmask(SIG_BLOCK, &blocked, &before);
    int result;
    while ((result = tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_modes)) != 0 && errno == EINTR) {
    }
    if (result == 0) {
        if (g_flags_fd >= 0) fcntl(g_flags_fd, F_SETFL, g_saved_flags | O_NONBLOCK);
        hold_messages(g_out_fd);
        g_taken = 1;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return result == 0;
}

// The terminal goes back first: a shell that ran us from a script waits for
// the script only, which stops at once, and the shell then reads the
// terminal at once; it must find its own modes there, not ours (a read that
// never waits is the end of its input). Our own SIGTSTP, blocked meanwhile,
// stops us as soon as it is let through. A SIGTSTP found ignored is sent as
// it was, the terminal kept.
void stop_job() {
    if (!g_installed[SIGTSTP]) {
        kill(0, SIGTSTP);
        return;
    }
    sigset_t before;
    sigprocmask(SIG_BLOCK, &g_handled, &before);
    const bool was_taken = g_taken != 0;
    restore_terminal_now();
    kill(0, SIGTSTP);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // Gone on (or not stopped, in a process group no shell could bring back).
    if (was_taken) {
        g_continued = 1;
        wake();
    }
}

Noted take_noted() {
    // A flag is cleared before the pipe is drained, so that a signal that
    // comes meanwhile is still seen.
    Noted noted;
    noted.resized = g_resized != 0;
    noted.continued = g_continued != 0;
    if (noted.resized) g_resized = 0;
    if (noted.continued) g_continued = 0;
    if ((noted.resized || noted.continued) && g_wake_pipe[0] >= 0) {
        char drain[64];
        while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
        }
    }
    return noted;
}

int wake_fd() { return g_wake_pipe[0]; }

}  // namespace frontend::term::tty
