// --stats: the line printed at the end of a run.
#include "app/stats.h"

#include <cstdio>
#include <ctime>

#include "platform/pc.h"

namespace app {

bool StatsReporter::finish(uint64_t, std::string&) {
    report();
    return true;
}

void StatsReporter::abandon() { report(); }

void StatsReporter::report() const {
    const pc::Machine& machine = pc::machine();
    const pc::RefreshTiming& t = machine.timing();
    const uint64_t skipped = machine.host() != nullptr ? machine.host()->pictures_skipped() : 0;
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const double mean_ms = t.intervals > 0 ? 1000.0 * t.seconds / static_cast<double>(t.intervals) : 0.0;
    std::fprintf(stderr,
                 "spritedemo: stats: %llu refreshes, %llu pictures shown, %llu skipped by the host; "
                 "refresh interval mean %.3f ms, longest %.3f ms; CPU time %.3f s\n",
                 static_cast<unsigned long long>(t.refreshes), static_cast<unsigned long long>(t.pictures - skipped),
                 static_cast<unsigned long long>(skipped), mean_ms, 1000.0 * t.longest,
                 static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9);
}

}  // namespace app
