// One handler for the signals that end the process: it undoes what was
// registered, then lets the signal end the process.
#include "platform/ending_signals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace pc {
namespace {

constexpr int kUndos = 8;
std::atomic<void (*)()> g_undos[kUndos];
static_assert(std::atomic<void (*)()>::is_always_lock_free);

sigset_t g_ending;
struct sigaction g_found[NSIG];  // the actions found before ours
bool g_fault[NSIG] = {};
bool g_installed = false;

void undo_all() {
    for (int i = kUndos - 1; i >= 0; --i)
        if (void (*undo)() = g_undos[i].load()) undo();
}

void on_ending_signal(int number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    undo_all();
    // A fault the program made happens again when the handler returns, and
    // is then the previous action's, with its own address. Anything else,
    // a fault sent by kill included, takes the default action now.
    if (g_fault[number] && info != nullptr && info->si_code > 0) {
        sigaction(number, &g_found[number], nullptr);
    } else {
        signal(number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, number);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(number);
    }
    errno = saved_errno;
}

void install() {
    g_installed = true;
    sigemptyset(&g_ending);
    for_each_ending_signal([](int number, bool) { sigaddset(&g_ending, number); });
    for_each_ending_signal([](int number, bool fault) {
        struct sigaction found {};
        if (sigaction(number, nullptr, &found) != 0) return;
        if (!fault && !(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_IGN) return;
        struct sigaction action {};
        action.sa_sigaction = on_ending_signal;
        // Nothing else runs while the undoing is done.
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        g_fault[number] = fault;
        sigaction(number, &action, &g_found[number]);
    });
}

}  // namespace

bool undo_at_ending_signal(void (*undo)()) {
    if (!g_installed) install();
    for (auto& slot : g_undos) {
        if (slot.load() == undo) return true;
        void (*expected)() = nullptr;
        if (slot.compare_exchange_strong(expected, undo)) return true;
    }
    return false;
}

void undo_now() { undo_all(); }

const sigset_t& ending_signals() {
    if (!g_installed) {
        sigemptyset(&g_ending);
        for_each_ending_signal([](int number, bool) { sigaddset(&g_ending, number); });
    }
    return g_ending;
}

}  // namespace pc
