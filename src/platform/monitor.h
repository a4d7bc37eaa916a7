// The emulated monitor: the picture it shows (its own copy of what the
// adapter last scanned out that differed from the picture before), what
// changed, whom it shows it to (the host, then the observers), and how the
// refreshes went by in real time. It compares whatever screen and palette it
// is given, so it knows nothing of video modes or of the machine's clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

namespace pc {

// Mode 13h's picture in bands of 4 rows, and for each band the colour all
// its pixels have, or -1 when they differ.
constexpr int kBandRows = 4, kBands = kScreenHeight / kBandRows;
static_assert(kScreenHeight % kBandRows == 0);
struct PlainBands {
    int16_t colour[kBands];
};

class Monitor {
public:
    // Pictures go to `host`, then to each of `observers` in order. Nothing
    // is shown and no refresh is timed yet.
    void attach(Host& host, std::vector<PictureObserver*> observers);

    // `count` refreshes began just now; a jump of several spreads the time
    // since the last over them.
    void count_refreshes(uint64_t count);
    const RefreshTiming& timing() const { return timing_; }
    // The machine stood paused for `d`: that time is no gap between refreshes.
    void paused_for(std::chrono::steady_clock::duration d) { last_refresh_ += d; }

    // The adapter entered `mode` during refresh `refresh`: the picture shown
    // is forgotten, so the next scan shows a whole new one. The host and
    // then the observers are told; false with `error` set when an observer
    // cannot go on.
    bool mode_changed(uint64_t refresh, int mode, std::string& error);

    // Compares what the adapter scans out (`screen`: 64000 bytes in the
    // screen geometry, `dac`: 256 entries) with the picture shown, and takes
    // what differs into the shown copy. False when nothing differs; else
    // changed() holds every pixel that did, and palette_changed() says
    // whether the DAC did.
    bool scan(const uint8_t* screen, const uint8_t (*dac)[3]);
    // The same, told how many writes the DAC has taken (Dac::writes()): its
    // entries are compared only when that count moved since the last scan.
    bool scan(const uint8_t* screen, const uint8_t (*dac)[3], uint64_t dac_writes);
    // The same for a screen of `width` x `height` pixels, row by row: mode
    // 13h's as above, or text mode's 720 x 400 (compared a row at a time: it
    // changes only as the program prints and the cursor blinks). A screen of
    // another size than the last is all new.
    bool scan(const uint8_t* screen, int width, int height, const uint8_t (*dac)[3]);
    const Rect& changed() const { return changed_; }
    bool palette_changed() const { return palette_changed_; }
    // A picture was scanned since the last mode change.
    bool showing() const { return showing_; }
    // The picture shown, with the text that stands on it and what the last
    // scan found changed.
    Picture picture(const TextCell (*text)[kTextColumns]) const;

    // Shows `picture` from refresh `refresh` on: to the host, then to each
    // observer; false with `error` set when an observer cannot go on.
    bool show(uint64_t refresh, const Picture& picture, std::string& error);
    // Shows a picture of text mode: to the host alone (recordings hold mode
    // 13h's pictures), and not counted among the pictures shown.
    void show_text(uint64_t refresh, const Picture& picture);
    // The user asked for a screenshot of `picture`: each observer that
    // could not save it adds why to `errors`.
    void snapshot(uint64_t refresh, const Picture& picture, std::vector<std::string>& errors);
    // The user pressed the record key while `picture` is shown: likewise.
    void record_key(uint64_t refresh, const Picture& picture, std::vector<std::string>& errors);
    // The run ends as `run` says: each observer is told so and completes
    // what it recorded, or removes it once the run has failed (`failed`, or
    // an observer before it could not complete). False with `error` set when
    // one could not.
    bool finish(const RunSummary& run, bool failed, std::string& error);

private:
    bool scan(const uint8_t* screen, const uint8_t (*dac)[3], const uint64_t* dac_writes);

    Host* host_ = nullptr;
    std::vector<PictureObserver*> observers_;
    RefreshTiming timing_;
    std::chrono::steady_clock::time_point last_refresh_{};

    bool showing_ = false;
    int width_ = kScreenWidth, height_ = kScreenHeight;  // the picture shown
    std::unique_ptr<uint8_t[]> shown_pixels_ =
        std::make_unique<uint8_t[]>(static_cast<size_t>(kTextScreenWidth) * kTextScreenHeight);
    uint8_t shown_dac_[256][3] = {};
    Rgb shown_colours_[256] = {};
    bool dac_writes_known_ = false;
    uint64_t dac_writes_ = 0;  // the DAC's count when its entries were last compared
    Rect changed_;
    bool palette_changed_ = false;
    PlainBands plain_bands_{};  // of the shown picture (all 0 at first, as are its pixels)
};

}  // namespace pc
