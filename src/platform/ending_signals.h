// The signals whose default action ends the process, apart from SIGINT,
// SIGTERM and SIGHUP, which the machine takes as the user's request to end
// the run (see install_signal_handlers). Whoever leaves something to undo
// when the process ends (a terminal in raw mode, an unfinished file) handles
// these, undoes it, and lets the signal end the process as it would have.
#pragma once

#include <csignal>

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

}  // namespace pc
