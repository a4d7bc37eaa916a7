// The host interface: what a frontend gives the emulated PC.
// A frontend owns a clock counted in monitor refreshes, shows the pictures the
// emulated monitor produces, and types the keys the user presses. It never
// touches the emulated machine's memory; it gets pictures and posts key words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/screen.h"

namespace pc {

// The adapter refreshes at 25.175 MHz / (800 x 449 clocks) = 70.086 Hz.
constexpr double kRefreshHz = 25175000.0 / (800.0 * 449.0);

// One character the video BIOS drew in mode 13h that still stands on the
// screen: its code and colour (code 0: no text in that cell).
struct TextCell {
    uint8_t code;
    uint8_t colour;
};

// A rectangle of screen pixels: columns x to x + w - 1, rows y to y + h - 1.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    constexpr bool empty() const { return w <= 0 || h <= 0; }
    bool operator==(const Rect&) const = default;
};

// The smallest rectangle holding both (an empty one adds nothing).
constexpr Rect united(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int x0 = a.x < b.x ? a.x : b.x, y0 = a.y < b.y ? a.y : b.y;
    const int x1 = a.x + a.w > b.x + b.w ? a.x + a.w : b.x + b.w;
    const int y1 = a.y + a.h > b.y + b.h ? a.y + a.h : b.y + b.h;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

constexpr Rect kWholeScreen{0, 0, kScreenWidth, kScreenHeight};

// The part of `r` on the screen (or a picture of `width` x `height`).
constexpr Rect on_screen(const Rect& r, int width = kScreenWidth, int height = kScreenHeight) {
    const int x0 = r.x > 0 ? r.x : 0, y0 = r.y > 0 ? r.y : 0;
    const int x1 = r.w > 0 && r.x + r.w < width ? r.x + r.w : (r.w > 0 ? width : x0);
    const int y1 = r.h > 0 && r.y + r.h < height ? r.y + r.h : (r.h > 0 ? height : y0);
    return x0 < x1 && y0 < y1 ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

// A colour as the monitor shows it, 8 bits a component.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// A 6-bit DAC component as the monitor shows it in 8 bits, full scale to
// full scale (63 -> 255).
constexpr uint8_t widen_dac(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// The DAC's 256 entries as the monitor shows them. The monitor widens each
// new palette once, here; frontends and recorders take Picture::colours.
constexpr void widen_palette(const uint8_t (*dac)[3], Rgb* colours) {
    for (int i = 0; i < 256; ++i) colours[i] = Rgb{widen_dac(dac[i][0]), widen_dac(dac[i][1]), widen_dac(dac[i][2])};
}

// What the emulated monitor shows at one refresh, and what differs from the
// picture it showed before: every pixel whose palette index changed lies in
// `changed`, and `palette_changed` says whether the DAC changed. The first
// picture after a mode set is all new (the whole screen, a new palette), as
// is a picture that does not say. A host or observer that lets pictures go
// by unseen (a slow terminal) unites what they changed. A picture of text
// mode (Host::show_text) is 720 x 400.
struct Picture {
    const uint8_t* pixels;                 // width x height palette indices
    const Rgb* colours;                    // the 256 DAC entries as shown, 8 bits a component
    const TextCell (*text)[kTextColumns];  // 25 rows of 40 cells
    Rect changed = kWholeScreen;
    bool palette_changed = true;
    int width = kScreenWidth;
    int height = kScreenHeight;
};

// A key as the BIOS keyboard buffer holds it: scan code in the high byte,
// character code in the low byte (0 for an extended key).
using KeyWord = uint16_t;

// Where a host delivers what the user types: PC keys, and requests meant for
// the emulator itself (which the PC never sees).
class KeySink {
public:
    virtual ~KeySink() = default;
    virtual void post(KeyWord key) = 0;
    // Save the picture on screen (Print Screen, or the host's own hotkey).
    virtual void screenshot() {}
    // Start a recording of what the monitor shows, or stop the one started
    // so (the host's record key).
    virtual void record() {}
    // The host's pause key: pause the PC, or resume it (see Host::set_paused).
    virtual void pause() {}
};

// How the refreshes went by in real time, as the machine saw them begin.
struct RefreshTiming {
    uint64_t refreshes = 0;  // refreshes that began
    uint64_t pictures = 0;   // new pictures the monitor showed
    uint64_t intervals = 0;  // gaps between them that were timed
    double seconds = 0;      // the time those gaps took
    double longest = 0;      // the longest gap between two refreshes, in seconds
};

// How a run went, as the machine and its host saw it, told to every observer
// when the run ends.
struct RunSummary {
    uint64_t refresh = 0;  // the refresh the run ended in
    RefreshTiming timing;
    uint64_t pictures_skipped = 0;  // pictures the host never put on screen
    // The processor time the program used, in seconds, when the host knows
    // it better than the process's own clock (see Host::cpu_seconds).
    std::optional<double> cpu_seconds;
    // The console's text ended within a line: a line written to the same
    // terminal after it must first end that one.
    bool console_line_open = false;
};

// Watches what the emulated monitor shows, as a recorder does. A small
// interface of its own rather than a decorator of Host: a recorder needs the
// pictures, the mode changes, the end of the run and a way to fail, and
// nothing of the host's clock or keys. The machine hands every new picture
// first to its host, then to each observer in the order they were attached;
// observers see every picture, also those a slow host skips. An observer
// that cannot go on (a write failed) returns false with `error` set, and the
// machine ends the run with kOutputErrorStatus.
class PictureObserver {
public:
    virtual ~PictureObserver() = default;
    // The adapter entered mode `mode` (0x13 or 3) during refresh `refresh`.
    virtual bool mode_changed(uint64_t refresh, int mode, std::string& error) {
        (void)refresh, (void)mode, (void)error;
        return true;
    }
    // The monitor shows a new picture from refresh `refresh` on (mode 13h only).
    virtual bool show(uint64_t refresh, const Picture& picture, std::string& error) = 0;
    // The user asked the host for a screenshot of the picture on screen. A
    // failure is reported and the run goes on.
    virtual bool snapshot(uint64_t refresh, const Picture& picture, std::string& error) {
        (void)refresh, (void)picture, (void)error;
        return true;
    }
    // The user pressed the host's record key while the monitor shows
    // `picture`: an observer that records on request starts or stops. A
    // failure is reported and the run goes on.
    virtual bool record_key(uint64_t refresh, const Picture& picture, std::string& error) {
        (void)refresh, (void)picture, (void)error;
        return true;
    }
    // The run ends, normally or by the user's request (a signal, the host's
    // display closed), in refresh `run.refresh`; complete what was recorded
    // so far.
    virtual bool finish(const RunSummary& run, std::string& error) {
        (void)run, (void)error;
        return true;
    }
    // The run ends because something failed (`run` says how far it went);
    // remove what is incomplete.
    virtual void abandon(const RunSummary& run) { (void)run; }
};

// The status of a run ended because output could not be written (standard
// output, recorded pictures).
constexpr int kOutputErrorStatus = 4;

class Host {
public:
    virtual ~Host() = default;

    // The number of the latest refresh that has begun (refresh 0 is the start).
    virtual uint64_t now() = 0;
    // Returns once refresh `n` has begun: a real host sleeps, a virtual clock
    // just moves. Never spins.
    virtual void wait_until(uint64_t n) = 0;
    // As wait_until, but may return earlier, as soon as the user typed a key
    // or asked to end (the next poll() has something). The machine waits so
    // while the program waits for a key and nothing on screen can change.
    // `n` is UINT64_MAX when nothing but input can end the wait (no scripted
    // key is due and no signal can come: the process has none of the
    // machine's signal handlers, or is the web page, which gets none).
    virtual void wait_for_input(uint64_t n) { wait_until(n); }
    // Posts the keys typed since the last call. Returns an exit status when the
    // user asked to end the program (closed the display, typed Ctrl+C), otherwise 0.
    virtual int poll(KeySink& keys) = 0;
    // False when no key can ever come from the host (a virtual host).
    virtual bool interactive() const = 0;

    // The adapter entered a video mode (0x13 or 3).
    virtual void mode_changed(int mode) = 0;
    // The monitor shows a new picture at refresh `n` (mode 13h only).
    virtual void show(uint64_t n, const Picture& picture) = 0;
    // Text mode: the monitor shows a new picture of the text screen
    // (kTextScreenWidth x kTextScreenHeight) from refresh `n` on. For a host
    // that shows it on a display of its own; the others let it go by, as the
    // console's text reaches them on standard output.
    virtual void show_text(uint64_t n, const Picture& picture) { (void)n, (void)picture; }
    // The program has ended on a text screen shown nowhere else (standard
    // output is not a terminal). A host that shows text screens says so (a
    // window's title) and returns true; the machine then keeps showing the
    // screen until the user types a key or closes the display.
    virtual bool hold_text_screen() { return false; }
    // The user paused (true) or resumed (false) the PC with the host's pause
    // key. From now until resumed the host's clock stands still, so that no
    // refresh begins, and the host says so where the user sees it (a title, a
    // line beside the picture). While paused, wait_for_input returns within
    // a fraction of a second of wall time although its clock does not move.
    virtual void set_paused(bool paused) { (void)paused; }
    // The program ends (normally or not); leave the host as it was found.
    virtual void shutdown() {}
    // Pictures it was given but never put on screen (a slow display drops
    // those that newer ones replaced).
    virtual uint64_t pictures_skipped() const { return 0; }
    // The processor time the program has used, in seconds, when the host
    // knows it better than the process's own clock (a web page's process is
    // the browser's). Nothing: the process's clock tells it.
    virtual std::optional<double> cpu_seconds() const { return std::nullopt; }
};

}  // namespace pc
