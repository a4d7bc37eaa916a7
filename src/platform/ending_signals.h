// The signals whose default action ends the process, apart from SIGINT,
// SIGTERM and SIGHUP, which the machine takes as the user's request to end
// the run (see install_signal_handlers), and one handler for all of them.
// Whoever leaves something to undo when the process ends (a terminal in raw
// mode, an unfinished file) registers it here; the handler undoes it all,
// then lets the signal end the process as it would have.
#pragma once

#include <csignal>
#include <initializer_list>

namespace pc {

// Calls `handle(number, fault)` for each such signal; `fault` marks those the
// kernel sends for the program's own faults (delivered even when ignored).
template <class Handle>
void for_each_ending_signal(Handle handle) {
    for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) handle(number, true);
    // SIGIO is SIGPOLL.
    for (int number : {SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGIO})
        handle(number, false);
#ifdef SIGSTKFLT
    handle(SIGSTKFLT, false);
#endif
#ifdef SIGPWR
    handle(SIGPWR, false);
#endif
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) handle(number, false);
}

// Runs `undo` (async-signal-safe calls only) when one of these signals ends
// the process, after those registered later; then the signal's default
// action ends it (the shell sees 128 + number), or, for a fault the program
// made, the handler found before (a sanitizer's, say) takes it. A signal
// found ignored is left ignored, except faults. The handlers are installed
// by the first call; false when no more can be registered (there is room for
// eight).
bool undo_at_ending_signal(void (*undo)());

// Runs what was registered now, as an ending signal would: for a program
// that must end at once, without its usual way out.
void undo_now();

// The ending signals, for a mask that keeps them out while something they
// undo is half done.
const sigset_t& ending_signals();

}  // namespace pc
