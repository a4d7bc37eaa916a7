// The emulated monitor: compare, copy, show, and the timing of refreshes.
#include "platform/monitor.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

constexpr size_t kRowBytes = kScreenWidth;
constexpr int kBand = 8;  // rows compared at once while looking for the first and the last changed row
static_assert(kScreenHeight % kBand == 0);

bool rows_alike(const uint8_t* before, const uint8_t* now, int row, int count) {
    const size_t at = static_cast<size_t>(row) * kRowBytes;
    return std::memcmp(before + at, now + at, static_cast<size_t>(count) * kRowBytes) == 0;
}

uint64_t word_at(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The first column before `limit` where rows `a` and `b` differ, or `limit`.
int first_difference(const uint8_t* a, const uint8_t* b, int limit) {
    if (limit == 0 || std::memcmp(a, b, static_cast<size_t>(limit)) == 0) return limit;
    int x = 0;
    while (word_at(a + x) == word_at(b + x)) x += 8;
    while (a[x] == b[x]) ++x;
    return x;
}

// One past the last column from `from` on where rows `a` and `b` differ, or `from`.
int last_difference(const uint8_t* a, const uint8_t* b, int from) {
    const int n = kScreenWidth - from;
    if (n == 0 || std::memcmp(a + from, b + from, static_cast<size_t>(n)) == 0) return from;
    int x = kScreenWidth;
    while (word_at(a + x - 8) == word_at(b + x - 8)) x -= 8;
    while (a[x - 1] == b[x - 1]) --x;
    return x;
}

// The smallest rectangle holding every pixel of `now` that differs from
// `before` (empty when they are alike). The first and the last changed rows
// are found a band of rows, then a row, at a time; across the rows between,
// each row is compared only outside the columns found so far.
Rect changed_rect(const uint8_t* before, const uint8_t* now) {
    int top = 0;
    while (top < kScreenHeight && rows_alike(before, now, top, kBand)) top += kBand;
    while (top < kScreenHeight && rows_alike(before, now, top, 1)) ++top;
    if (top == kScreenHeight) return Rect{};
    int bottom = kScreenHeight;
    while (bottom - kBand > top && rows_alike(before, now, bottom - kBand, kBand)) bottom -= kBand;
    while (rows_alike(before, now, bottom - 1, 1)) --bottom;
    int left = kScreenWidth, right = 0;
    for (int y = top; y < bottom; ++y) {
        const uint8_t* a = before + static_cast<size_t>(y) * kRowBytes;
        const uint8_t* b = now + static_cast<size_t>(y) * kRowBytes;
        left = first_difference(a, b, left);
        right = last_difference(a, b, right);
    }
    return Rect{left, top, right - left, bottom - top};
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

// Only the changed rectangle is copied: an animation frame changes a few
// rows of the 200, and few columns of them. The palette is widened once,
// when it changes.
bool Monitor::scan(const uint8_t* screen, const uint8_t (*dac)[3]) {
    palette_changed_ = !showing_ || std::memcmp(shown_dac_, dac, sizeof shown_dac_) != 0;
    changed_ = showing_ ? changed_rect(shown_pixels_.get(), screen) : kWholeScreen;
    if (!palette_changed_ && changed_.empty()) return false;
    for (int y = changed_.y; y < changed_.y + changed_.h; ++y) {
        const size_t at = static_cast<size_t>(y) * kRowBytes + static_cast<size_t>(changed_.x);
        std::memcpy(shown_pixels_.get() + at, screen + at, static_cast<size_t>(changed_.w));
    }
    if (palette_changed_) {
        std::memcpy(shown_dac_, dac, sizeof shown_dac_);
        widen_palette(shown_dac_, shown_colours_);
    }
    showing_ = true;
    return true;
}

Picture Monitor::picture(const TextCell (*text)[kTextColumns]) const {
    return Picture{shown_pixels_.get(), shown_colours_, text, changed_, palette_changed_};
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

void Monitor::record_key(uint64_t refresh, const Picture& picture, std::vector<std::string>& errors) {
    for (PictureObserver* observer : observers_) {
        std::string error;
        if (!observer->record_key(refresh, picture, error)) errors.push_back(error);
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
