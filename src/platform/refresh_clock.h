// Wall-time refresh clock for frontends that run in real time: refresh n
// begins n / 70.086 seconds after the clock started.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/host.h"

namespace pc {

class RefreshClock {
public:
    using Clock = std::chrono::steady_clock;

    RefreshClock() : start_(Clock::now()) {}

    // The latest refresh that has begun.
    uint64_t now() const {
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        return static_cast<uint64_t>(seconds * kRefreshHz);
    }
    // When refresh n begins.
    Clock::time_point time_of(uint64_t n) const {
        return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / kRefreshHz));
    }

private:
    Clock::time_point start_;
};

}  // namespace pc
