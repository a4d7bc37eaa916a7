// The emulated monitor: compare, copy, show, and the timing of refreshes.
#include "platform/monitor.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

constexpr size_t kRowBytes = kScreenWidth;
// Rows compared at once: a band of 4 (1280 bytes, a size the C library
// compares at its full rate). Only the bands that differ are looked at row
// by row.
constexpr size_t kBand = kBandRows * kRowBytes;

// Whether each of the `count` bytes from `p` is `colour` (`count` a whole
// number of bands). Each load is compared with the colour held in a
// register, where comparing two screens takes two loads a vector: the
// processor loads only so many vectors a cycle, and this is the monitor's
// commonest look (the background). With the widest vectors the processor
// has, chosen when the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
bool all_of_colour(const uint8_t* p, size_t count, uint8_t colour) {
#if defined(__wasm__) && !defined(__wasm_simd128__)
    using Bytes = uint64_t;  // no vectors: words, and small code
    const Bytes ink = colour * 0x0101010101010101ull;
#else
    using Bytes = uint8_t __attribute__((vector_size(64)));
    const Bytes ink = colour - Bytes{};
#endif
    static_assert(kBand % (2 * sizeof(Bytes)) == 0);
    Bytes differ{};
    for (size_t i = 0; i < count; i += 2 * sizeof(Bytes)) {
        Bytes a, b;
        std::memcpy(&a, p + i, sizeof a);
        std::memcpy(&b, p + i + sizeof a, sizeof b);
        differ |= (a ^ ink) | (b ^ ink);
    }
    uint64_t words[sizeof(Bytes) / 8];
    std::memcpy(words, &differ, sizeof words);
    uint64_t any = 0;
    for (uint64_t w : words) any |= w;
    return any == 0;
}

uint64_t word_at(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The first column before `limit` where rows `a` and `b` differ, or `limit`.
int first_difference(const uint8_t* a, const uint8_t* b, int limit) {
    if (limit <= 0 || std::memcmp(a, b, static_cast<size_t>(limit)) == 0) return limit;
    int x = 0;
    while (word_at(a + x) == word_at(b + x)) x += 8;
    while (a[x] == b[x]) ++x;
    return x;
}

// One past the last column from `from` on where rows `a` and `b` differ, or `from`.
int last_difference(const uint8_t* a, const uint8_t* b, int from) {
    if (from >= kScreenWidth || std::memcmp(a + from, b + from, static_cast<size_t>(kScreenWidth - from)) == 0)
        return from;
    int x = kScreenWidth;
    while (word_at(a + x - 8) == word_at(b + x - 8)) x -= 8;
    while (a[x - 1] == b[x - 1]) --x;
    return x;
}

// What differs, found band by band.
struct Extent {
    int top = -1, bottom = 0, left = kScreenWidth, right = 0;

    // Band `band` differs: each of its rows that differs is taken in,
    // compared only outside the columns found so far.
    void take_band(const uint8_t* before, const uint8_t* now, int band) {
        for (int y = band * kBandRows; y < (band + 1) * kBandRows; ++y) {
            const uint8_t* a = before + static_cast<size_t>(y) * kRowBytes;
            const uint8_t* b = now + static_cast<size_t>(y) * kRowBytes;
            if (std::memcmp(a, b, kRowBytes) == 0) continue;
            if (top < 0) top = y;
            bottom = y + 1;
            left = first_difference(a, b, left);
            right = last_difference(a, b, right);
        }
    }
    Rect rect() const { return top < 0 ? Rect{} : Rect{left, top, right - left, bottom - top}; }
};

// The smallest rectangle holding every pixel of `now` that differs from
// `before` (empty when they are alike). The screens are read once, from the
// top down (the processor fetches ahead best reading forward). Consecutive
// bands of `before` of one colour (`plain`) are compared at once with that
// colour, reading `now` alone, and band by band only when they differ;
// every other band is compared with `before`.
Rect changed_rect(const uint8_t* before, const uint8_t* now, const PlainBands& plain) {
    Extent extent;
    for (int band = 0; band < kBands;) {
        const uint8_t* at = now + static_cast<size_t>(band) * kBand;
        const int colour = plain.colour[band];
        if (colour < 0) {
            if (std::memcmp(before + static_cast<size_t>(band) * kBand, at, kBand) != 0)
                extent.take_band(before, now, band);
            ++band;
            continue;
        }
        int end = band + 1;
        while (end < kBands && plain.colour[end] == colour) ++end;
        const auto ink = static_cast<uint8_t>(colour);
        if (!all_of_colour(at, static_cast<size_t>(end - band) * kBand, ink))
            for (int b = band; b < end; ++b)
                if (!all_of_colour(now + static_cast<size_t>(b) * kBand, kBand, ink)) extent.take_band(before, now, b);
        band = end;
    }
    return extent.rect();
}

// Notes which bands from the one holding row `first` to the one holding
// row `end` - 1 of `pixels` are of one colour, that of their first pixel.
void find_plain_bands(const uint8_t* pixels, int first, int end, PlainBands& plain) {
    if (first >= end) return;
    for (int band = first / kBandRows; band <= (end - 1) / kBandRows; ++band) {
        const uint8_t* p = pixels + static_cast<size_t>(band) * kBand;
        plain.colour[band] = all_of_colour(p, kBand, p[0]) ? p[0] : -1;
    }
}

// Copies `r` of `from` into `to`. A wide rectangle goes as one span from its
// first byte to its last (the bytes between, outside it, are alike in both);
// a narrow one a word at a time, without a call a row.
void copy_rect(const uint8_t* from, uint8_t* to, const Rect& r) {
    if (r.empty()) return;
    const size_t first = static_cast<size_t>(r.y) * kRowBytes + static_cast<size_t>(r.x);
    if (r.w >= kScreenWidth / 4) {
        const size_t end = static_cast<size_t>(r.y + r.h - 1) * kRowBytes + static_cast<size_t>(r.x + r.w);
        std::memcpy(to + first, from + first, end - first);
        return;
    }
    const size_t w = static_cast<size_t>(r.w);
    for (size_t row = first; row < first + static_cast<size_t>(r.h) * kRowBytes; row += kRowBytes) {
        if (w < 8) {
            for (size_t x = row; x < row + w; ++x) to[x] = from[x];
            continue;
        }
        // Words from the start, the last one ending at the row's end.
        for (size_t x = row; x + 8 < row + w; x += 8) std::memcpy(to + x, from + x, 8);
        std::memcpy(to + row + w - 8, from + row + w - 8, 8);
    }
}

// The smallest rectangle holding every pixel of `now` (`width` x `height`)
// that differs from `before`, compared a row at a time.
Rect changed_rows(const uint8_t* before, const uint8_t* now, int width, int height) {
    const size_t stride = static_cast<size_t>(width);
    auto row_alike = [&](int y) {
        return std::memcmp(before + static_cast<size_t>(y) * stride, now + static_cast<size_t>(y) * stride, stride) ==
               0;
    };
    int top = 0, bottom = height;
    while (top < height && row_alike(top)) ++top;
    if (top == height) return Rect{};
    while (row_alike(bottom - 1)) --bottom;
    int left = width, right = 0;
    for (int y = top; y < bottom; ++y) {
        const uint8_t* a = before + static_cast<size_t>(y) * stride;
        const uint8_t* b = now + static_cast<size_t>(y) * stride;
        for (int x = 0; x < left; ++x)
            if (a[x] != b[x]) {
                left = x;
                break;
            }
        for (int x = width; x > right; --x)
            if (a[x - 1] != b[x - 1]) {
                right = x;
                break;
            }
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
bool Monitor::scan(const uint8_t* screen, const uint8_t (*dac)[3]) { return scan(screen, dac, nullptr); }

bool Monitor::scan(const uint8_t* screen, const uint8_t (*dac)[3], uint64_t dac_writes) {
    return scan(screen, dac, &dac_writes);
}

bool Monitor::scan(const uint8_t* screen, int width, int height, const uint8_t (*dac)[3]) {
    if (width == kScreenWidth && height == kScreenHeight) return scan(screen, dac);
    if (width != width_ || height != height_) showing_ = false;
    width_ = width;
    height_ = height;
    palette_changed_ = !showing_ || std::memcmp(shown_dac_, dac, sizeof shown_dac_) != 0;
    dac_writes_known_ = false;
    changed_ = showing_ ? changed_rows(shown_pixels_.get(), screen, width, height) : Rect{0, 0, width, height};
    if (!palette_changed_ && changed_.empty()) return false;
    const size_t stride = static_cast<size_t>(width);
    for (int y = changed_.y; y < changed_.y + changed_.h; ++y) {
        const size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(changed_.x);
        std::memcpy(shown_pixels_.get() + at, screen + at, static_cast<size_t>(changed_.w));
    }
    if (palette_changed_) {
        std::memcpy(shown_dac_, dac, sizeof shown_dac_);
        widen_palette(shown_dac_, shown_colours_);
    }
    showing_ = true;
    return true;
}

bool Monitor::scan(const uint8_t* screen, const uint8_t (*dac)[3], const uint64_t* dac_writes) {
    if (width_ != kScreenWidth || height_ != kScreenHeight) showing_ = false;
    width_ = kScreenWidth;
    height_ = kScreenHeight;
    const bool dac_still = dac_writes != nullptr && dac_writes_known_ && *dac_writes == dac_writes_;
    palette_changed_ = !showing_ || (!dac_still && std::memcmp(shown_dac_, dac, sizeof shown_dac_) != 0);
    // From here on the shown entries are the DAC's.
    dac_writes_known_ = dac_writes != nullptr;
    if (dac_writes != nullptr) dac_writes_ = *dac_writes;
    changed_ = showing_ ? changed_rect(shown_pixels_.get(), screen, plain_bands_) : kWholeScreen;
    if (!palette_changed_ && changed_.empty()) return false;
    copy_rect(screen, shown_pixels_.get(), changed_);
    find_plain_bands(shown_pixels_.get(), changed_.y, changed_.y + changed_.h, plain_bands_);
    if (palette_changed_) {
        std::memcpy(shown_dac_, dac, sizeof shown_dac_);
        widen_palette(shown_dac_, shown_colours_);
    }
    showing_ = true;
    return true;
}

Picture Monitor::picture(const TextCell (*text)[kTextColumns]) const {
    return Picture{shown_pixels_.get(), shown_colours_, text, changed_, palette_changed_, width_, height_};
}

bool Monitor::show(uint64_t refresh, const Picture& picture, std::string& error) {
    ++timing_.pictures;
    host_->show(refresh, picture);
    for (PictureObserver* observer : observers_)
        if (!observer->show(refresh, picture, error)) return false;
    return true;
}

void Monitor::show_text(uint64_t refresh, const Picture& picture) { host_->show_text(refresh, picture); }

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
