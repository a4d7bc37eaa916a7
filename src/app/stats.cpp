// --stats: the line printed at the end of a run.
#include "app/stats.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace app {
namespace {

// Whether standard error is shown on a terminal, where the console's text is
// too when the console is on. The web page shows both streams on its text panel.
bool error_on_terminal() {
#ifdef __EMSCRIPTEN__
    return true;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

// The processor time: the host's count when it knows better, else the process's.
double cpu_seconds(const pc::RunSummary& run) {
    if (run.cpu_seconds) return *run.cpu_seconds;
    timespec process{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
    return static_cast<double>(process.tv_sec) + static_cast<double>(process.tv_nsec) / 1e9;
}

void report(const pc::RunSummary& run) {
    const pc::RefreshTiming& t = run.timing;
    const double mean_ms = t.intervals > 0 ? 1000.0 * t.seconds / static_cast<double>(t.intervals) : 0.0;
    // On the terminal that shows the console, the line starts a line of its own.
    if (run.console_line_open && error_on_terminal()) std::fputc('\n', stderr);
    std::fprintf(stderr,
                 "spritedemo: stats: %llu refreshes, %llu pictures shown, %llu skipped by the host; "
                 "refresh interval mean %.3f ms, longest %.3f ms; CPU time %.3f s\n",
                 static_cast<unsigned long long>(t.refreshes),
                 static_cast<unsigned long long>(t.pictures - run.pictures_skipped),
                 static_cast<unsigned long long>(run.pictures_skipped), mean_ms, 1000.0 * t.longest, cpu_seconds(run));
}

}  // namespace

bool StatsReporter::finish(const pc::RunSummary& run, std::string&) {
    report(run);
    return true;
}

void StatsReporter::abandon(const pc::RunSummary& run) { report(run); }

}  // namespace app
