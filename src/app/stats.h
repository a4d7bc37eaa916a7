// --stats: how a run went, printed on standard error when it ends, in every
// frontend: refreshes and pictures shown, pictures the host skipped, the
// refresh intervals as they were met in real time, and the CPU time used.
#pragma once

#include "platform/host.h"

namespace app {

class StatsReporter final : public pc::PictureObserver {
public:
    bool show(uint64_t, const pc::Picture&, std::string&) override { return true; }
    bool finish(uint64_t refresh, std::string& error) override;
    void abandon() override;

private:
    void report() const;
};

}  // namespace app
