// Wall-time refresh clock for frontends that run in real time: refresh n
// begins n / 70.086 seconds of running time after the clock started. Time
// paused does not run: the clock stands while paused and goes on from there.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/host.h"

namespace pc {

// A paused host's wait_for_input returns within this, so that the machine
// sees signals although the clock does not move.
constexpr std::chrono::milliseconds kPausedWait{100};

class RefreshClock {
public:
    using Clock = std::chrono::steady_clock;

    RefreshClock() : start_(Clock::now()) {}

    // The latest refresh that has begun.
    uint64_t now() const {
        const double seconds = std::chrono::duration<double>((paused_ ? paused_at_ : Clock::now()) - start_).count();
        return static_cast<uint64_t>(seconds * kRefreshHz);
    }
    // When refresh n begins, if the clock runs from now on.
    Clock::time_point time_of(uint64_t n) const {
        const Clock::time_point start = paused_ ? start_ + (Clock::now() - paused_at_) : start_;
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / kRefreshHz));
    }

    void set_paused(bool paused) { paused ? pause() : resume(); }
    void pause() {
        if (paused_) return;
        paused_ = true;
        paused_at_ = Clock::now();
    }
    void resume() {
        if (!paused_) return;
        paused_ = false;
        start_ += Clock::now() - paused_at_;
    }
    bool paused() const { return paused_; }

private:
    Clock::time_point start_;
    bool paused_ = false;
    Clock::time_point paused_at_{};
};

}  // namespace pc
