// The emulated monitor: compare, copy, show, and the timing of refreshes.
#include "platform/monitor.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

// The bytes of `now` that differ from `before`: [first, end), empty when
// they are alike. Compared a block at a time, from each end.
void changed_span(const uint8_t* before, const uint8_t* now, size_t& first, size_t& end) {
    constexpr size_t kBlock = 256;
    static_assert(kScreenBytes % kBlock == 0);
    size_t lo = 0, hi = kScreenBytes;
    while (lo < hi && std::memcmp(before + lo, now + lo, kBlock) == 0) lo += kBlock;
    while (hi > lo && std::memcmp(before + hi - kBlock, now + hi - kBlock, kBlock) == 0) hi -= kBlock;
    first = lo;
    end = hi;
}

}  // namespace

void Monitor::attach(Host& host, std::vector<PictureObserver*> observers) {
    host_ = &host;
    observers_ = std::move(observers);
    timing_ = RefreshTiming{};
    showing_ = false;
}

void Monitor::count_refreshes(uint64_t count) {
    const auto now = std::chrono::steady_clock::now();
    if (timing_.refreshes > 0) {
        const double gap = std::chrono::duration<double>(now - last_refresh_).count();
        timing_.seconds += gap;
        timing_.intervals += count;
        timing_.longest = std::max(timing_.longest, gap / static_cast<double>(count));
    }
    last_refresh_ = now;
    timing_.refreshes += count;
}

bool Monitor::mode_changed(uint64_t refresh, int mode, std::string& error) {
    showing_ = false;
    host_->mode_changed(mode);
    for (PictureObserver* observer : observers_)
        if (!observer->mode_changed(refresh, mode, error)) return false;
    return true;
}

// Only the span between the first and the last byte that changed is copied:
// an animation frame changes a few rows of the 200.
bool Monitor::scan(const uint8_t* screen, const uint8_t (*dac)[3], size_t& first, size_t& end) {
    first = 0;
    end = kScreenBytes;
    const bool dac_same = showing_ && std::memcmp(shown_dac_, dac, sizeof shown_dac_) == 0;
    if (showing_) changed_span(shown_pixels_.get(), screen, first, end);
    if (dac_same && first == end) return false;
    std::memcpy(shown_pixels_.get() + first, screen + first, end - first);
    std::memcpy(shown_dac_, dac, sizeof shown_dac_);
    showing_ = true;
    return true;
}

Picture Monitor::picture(const TextCell (*text)[kTextColumns]) const {
    return Picture{shown_pixels_.get(), shown_dac_, text};
}

bool Monitor::show(uint64_t refresh, const Picture& picture, std::string& error) {
    ++timing_.pictures;
    host_->show(refresh, picture);
    for (PictureObserver* observer : observers_)
        if (!observer->show(refresh, picture, error)) return false;
    return true;
}

void Monitor::snapshot(uint64_t refresh, const Picture& picture, std::vector<std::string>& errors) {
    for (PictureObserver* observer : observers_) {
        std::string error;
        if (!observer->snapshot(refresh, picture, error)) errors.push_back(error);
    }
}

bool Monitor::finish(const RunSummary& run, bool failed, std::string& error) {
    bool completed = true;
    for (PictureObserver* observer : observers_) {
        if (failed || !completed) {
            observer->abandon(run);
        } else if (!observer->finish(run, error)) {
            observer->abandon(run);
            completed = false;
        }
    }
    return completed;
}

}  // namespace pc
