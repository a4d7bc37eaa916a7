// --stats: the line printed at the end of a run.
#include "app/stats.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>

#include "platform/pc.h"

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

}  // namespace

bool StatsReporter::finish(uint64_t, std::string&) {
    report();
    return true;
}

void StatsReporter::abandon() { report(); }

void StatsReporter::report() const {
    const pc::Machine& machine = pc::machine();
    const pc::RefreshTiming& t = machine.timing();
    const uint64_t skipped = machine.host() != nullptr ? machine.host()->pictures_skipped() : 0;
    std::optional<double> cpu = machine.host() != nullptr ? machine.host()->cpu_seconds() : std::nullopt;
    if (!cpu) {
        timespec process{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
        cpu = static_cast<double>(process.tv_sec) + static_cast<double>(process.tv_nsec) / 1e9;
    }
    const double mean_ms = t.intervals > 0 ? 1000.0 * t.seconds / static_cast<double>(t.intervals) : 0.0;
    // On the terminal that shows the console, the line starts a line of its own.
    if (machine.console_line_open() && error_on_terminal()) std::fputc('\n', stderr);
    std::fprintf(stderr,
                 "spritedemo: stats: %llu refreshes, %llu pictures shown, %llu skipped by the host; "
                 "refresh interval mean %.3f ms, longest %.3f ms; CPU time %.3f s\n",
                 static_cast<unsigned long long>(t.refreshes), static_cast<unsigned long long>(t.pictures - skipped),
                 static_cast<unsigned long long>(skipped), mean_ms, 1000.0 * t.longest, *cpu);
}

}  // namespace app
