// Web frontend: the emulated monitor on the page's canvas (the WebAssembly
// build, see web/). The page owns the clock, the keyboard and the drawing;
// this file turns them into a host:
//   - time is the page's clock, 70.086 refreshes a second of real time; the
//     page stops it while the tab is hidden. Waits sleep through Asyncify
//     (emscripten_sleep), so the program keeps its blocking waits and the
//     page stays responsive meanwhile.
//   - each new picture becomes 320 x 200 RGBA (the DAC widened as the monitor
//     does) that the page puts on its canvas as it is.
//   - keys come as the page's key names and are posted as PC key words, with
//     the same table as the other frontends.
//   - mode changes tell the page to show the canvas (13h) or its text panel (3).
//   - the program's processor time is the time it ran between its sleeps:
//     a page has no clock of its own process (the process is the browser).
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "frontend/frontends.h"
#include "platform/host.h"
#include "platform/keys.h"

// The page's side (web/page.js): the running clock in milliseconds, the next
// typed key's name (its length, 0 when none, copied into `buffer`), whether
// the page asked the program to end, and the two drawing calls.
// clang-format off
EM_JS(double, web_clock_ms, (), { return Module.spritedemoPage.clockMs(); });
EM_JS(int, web_key_waiting, (), { return Module.spritedemoPage.keyWaiting() ? 1 : 0; });
EM_JS(int, web_take_key, (char* buffer, int size), {
    const name = Module.spritedemoPage.takeKey();
    if (name === null) return 0;
    return stringToUTF8(name, buffer, size);
});
EM_JS(int, web_quit_requested, (), { return Module.spritedemoPage.quitRequested() ? 1 : 0; });
EM_JS(void, web_mode, (int mode), { Module.spritedemoPage.mode(mode); });
EM_JS(void, web_show, (const uint8_t* rgba, int bytes, double refresh), {
    Module.spritedemoPage.show(HEAPU8.subarray(rgba, rgba + bytes), refresh);
});
// clang-format on

namespace frontend {
namespace {

// What the page ending the run returns: as for a closed window.
constexpr int kEndedStatus = 130;

// Keys that type something other than their text: the page's key name
// (KeyboardEvent.key) -> PC key.
struct KeyMapping {
    std::string_view name;
    pc::Key key;
};
constexpr KeyMapping kKeys[] = {
    {"Enter", pc::Key::enter},
    {"Escape", pc::Key::esc},
    {"Backspace", pc::Key::backspace},
    {"Tab", pc::Key::tab},
    {"ArrowUp", pc::Key::up},
    {"ArrowDown", pc::Key::down},
    {"ArrowLeft", pc::Key::left},
    {"ArrowRight", pc::Key::right},
    {"Home", pc::Key::home},
    {"End", pc::Key::end},
    {"PageUp", pc::Key::pgup},
    {"PageDown", pc::Key::pgdn},
    {"Insert", pc::Key::ins},
    {"Delete", pc::Key::del},
    {"F1", pc::Key::f1},
    {"F2", pc::Key::f2},
    {"F3", pc::Key::f3},
    {"F4", pc::Key::f4},
    {"F5", pc::Key::f5},
    {"F6", pc::Key::f6},
    {"F7", pc::Key::f7},
    {"F8", pc::Key::f8},
    {"F9", pc::Key::f9},
    {"F10", pc::Key::f10},
    {"F11", pc::Key::f11},
    {"F12", pc::Key::f12},
};

// The key word of a page key name: a named key, or one printable ASCII
// character. Anything else is not a PC key.
std::optional<pc::KeyWord> key_word(std::string_view name) {
    for (const KeyMapping& k : kKeys)
        if (k.name == name) return pc::key_word(k.key);
    if (name.size() == 1 && name[0] >= 0x20 && name[0] <= 0x7E) return pc::char_key(name[0]);
    return std::nullopt;
}

class Web final : public pc::Host {
public:
    Web() : rgba_(pc::kScreenBytes * 4, 0) {}

    uint64_t now() override { return refresh_at(web_clock_ms()); }

    void wait_until(uint64_t n) override {
        for (;;) {
            const double left = n / pc::kRefreshHz * 1000 - web_clock_ms();
            if (left <= 0 || web_quit_requested()) return;
            // The clock counts whole milliseconds' fractions too: sleep at
            // least one, so a wait never spins.
            sleep(static_cast<unsigned>(std::max(1.0, std::ceil(left))));
        }
    }

    // Sleeps in slices of about a refresh, so that a key ends the wait soon.
    void wait_for_input(uint64_t n) override {
        for (;;) {
            const double left = n / pc::kRefreshHz * 1000 - web_clock_ms();
            if (left <= 0 || web_quit_requested() || web_key_waiting()) return;
            sleep(static_cast<unsigned>(std::clamp(std::ceil(left), 1.0, 15.0)));
        }
    }

    int poll(pc::KeySink& keys) override {
        char name[32];
        while (int length = web_take_key(name, sizeof name))
            if (auto key = key_word(std::string_view(name, static_cast<size_t>(length)))) keys.post(*key);
        return web_quit_requested() ? kEndedStatus : 0;
    }

    bool interactive() const override { return true; }

    void mode_changed(int mode) override { web_mode(mode); }

    void show(uint64_t n, const pc::Picture& picture) override {
        uint8_t palette[256][4];
        for (int i = 0; i < 256; ++i) {
            for (int c = 0; c < 3; ++c) palette[i][c] = pc::widen_dac(picture.dac[i][c]);
            palette[i][3] = 255;
        }
        for (int i = 0; i < pc::kScreenBytes; ++i) std::memcpy(&rgba_[i * 4], palette[picture.pixels[i]], 4);
        web_show(rgba_.data(), static_cast<int>(rgba_.size()), static_cast<double>(n));
    }

    std::optional<double> cpu_seconds() const override {
        return (emscripten_get_now() - started_ms_ - slept_ms_) / 1000;
    }

private:
    void sleep(unsigned ms) {
        const double before = emscripten_get_now();
        emscripten_sleep(ms);
        slept_ms_ += emscripten_get_now() - before;
    }

    static uint64_t refresh_at(double ms) { return ms <= 0 ? 0 : static_cast<uint64_t>(ms / 1000 * pc::kRefreshHz); }

    std::vector<uint8_t> rgba_;
    double started_ms_ = emscripten_get_now();
    double slept_ms_ = 0;
};

std::unique_ptr<pc::Host> open_web(const Settings&, std::string&) { return std::make_unique<Web>(); }

}  // namespace

const Frontend& web_frontend() {
    static const Frontend row{
        "web", "the web page's canvas (the WebAssembly build)", true, {}, {}, open_web, [] { return true; }};
    return row;
}

}  // namespace frontend
