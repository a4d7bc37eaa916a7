// --stats: how a run went, printed on standard error when it ends, in every
// frontend: refreshes and pictures shown, pictures the host skipped, the
// refresh intervals as they were met in real time, and the CPU time used.
// It reads only the run's summary, as any observer can.
#pragma once

#include "platform/host.h"

namespace app {

class StatsReporter final : public pc::PictureObserver {
public:
    bool show(uint64_t, const pc::Picture&, std::string&) override { return true; }
    bool finish(const pc::RunSummary& run, std::string& error) override;
    void abandon(const pc::RunSummary& run) override;
};

}  // namespace app
