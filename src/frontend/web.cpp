// Web frontend: the emulated monitor on the page's canvas (the WebAssembly
// build, see web/). The page owns the clock, the keyboard and the drawing;
// this file turns them into a host:
//   - time is the page's clock, 70.086 refreshes a second of real time; the
//     page stops it while the tab is hidden (or the animation waits for
//     "Play"). Waits sleep through Asyncify until the page wakes them: at the
//     refresh they wait for, or on an event (a key, the clock stopped or
//     started, the run ended), never on a polling timer, so a program waiting
//     for a key, or a hidden tab, costs nothing.
//   - each new picture: only the rectangle the monitor says changed is
//     converted (rgb_picture.h; with a new palette, the pixels it recoloured)
//     into a 320 x 200 RGBA screen in the monitor's colours, which the page
//     reads in place, and the page is told that rectangle. The text standing
//     on the screen (the captions) goes to the page as text when it changes.
//   - keys: this file's table is the one list of keys the page passes on; it
//     hands the page the key names once, and turns each name the page sends
//     into a PC key word.
//   - mode changes tell the page to show the canvas (13h) or its text panel (3).
//   - the program's processor time is the time it ran between its sleeps:
//     a page has no clock of its own process (the process is the browser).
#include <emscripten.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/frontends.h"
#include "frontend/rgb_picture.h"
#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/keys.h"

// The page's side (web/page.js): the running clock in milliseconds, the next
// typed key's name (its length, 0 when none, copied into `buffer`), whether
// the page asked the program to end, the names of the keys it passes on, the
// sleep, and the drawing calls.
// clang-format off
EM_JS(double, web_clock_ms, (), { return Module.spritedemoPage.clockMs(); });
EM_JS(int, web_key_waiting, (), { return Module.spritedemoPage.keyWaiting() ? 1 : 0; });
EM_JS(int, web_take_key, (char* buffer, int size), {
    const name = Module.spritedemoPage.takeKey();
    if (name === null) return 0;
    return stringToUTF8(name, buffer, size);
});
EM_JS(int, web_quit_requested, (), { return Module.spritedemoPage.quitRequested() ? 1 : 0; });
EM_JS(void, web_keys, (const char* names), { Module.spritedemoPage.takeKeys(UTF8ToString(names).split('\n')); });
EM_JS(void, web_mode, (int mode), { Module.spritedemoPage.mode(mode); });
EM_JS(void, web_show, (const uint8_t* rgba, int x, int y, int width, int height, double refresh), {
    Module.spritedemoPage.show(HEAPU8.buffer, rgba, x, y, width, height, refresh);
});
EM_JS(void, web_text, (const char* text), { Module.spritedemoPage.text(UTF8ToString(text)); });
// clang-format on
// The sleep (web/library.js).
extern "C" void web_sleep(double ms, int for_input);

namespace frontend {
namespace {

// What the page ending the run returns: as for a closed window.
constexpr int kEndedStatus = 130;

// Keys that type something other than their text: the page's key name
// (KeyboardEvent.key) -> PC key. Tab is not one: on a page it moves the focus.
struct KeyMapping {
    std::string_view name;
    pc::Key key;
};
constexpr KeyMapping kKeys[] = {
    {"Enter", pc::Key::enter},
    {"Escape", pc::Key::esc},
    {"Backspace", pc::Key::backspace},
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

bool printable(std::string_view name) { return name.size() == 1 && name[0] >= 0x20 && name[0] <= 0x7E; }

// The key word of a page key name: a named key, or one printable ASCII
// character. Anything else is not a PC key.
std::optional<pc::KeyWord> key_word(std::string_view name) {
    for (const KeyMapping& k : kKeys)
        if (k.name == name) return pc::key_word(k.key);
    if (printable(name)) return pc::char_key(name[0]);
    return std::nullopt;
}

// Every name key_word() takes, one a line: what the page passes on.
std::string key_names() {
    std::string names;
    for (const KeyMapping& k : kKeys) names.append(k.name).push_back('\n');
    for (char c = 0x20; c <= 0x7E; ++c) names.append(1, c).push_back('\n');
    names.pop_back();
    return names;
}

// The text the video BIOS drew that still stands on the screen: each row
// with text, its cells' glyphs (a cell without text as a space), rows
// separated by line feeds. A space drawn on black still stands when the
// screen is cleared, so spaces at the end of a row are not text.
std::string standing_text(const pc::TextCell (*cells)[pc::kTextColumns]) {
    std::string text;
    for (int row = 0; row < pc::kTextRows; ++row) {
        int end = pc::kTextColumns;
        while (end > 0 && (cells[row][end - 1].code == 0 || cells[row][end - 1].code == ' ')) --end;
        if (end == 0) continue;
        if (!text.empty()) text.push_back('\n');
        for (int column = 0; column < end; ++column) {
            const uint8_t code = cells[row][column].code;
            if (code == 0)
                text.push_back(' ');
            else
                pc::append_utf8(text, pc::cp437_glyph(code));
        }
    }
    return text;
}

class Web final : public pc::Host {
public:
    Web() { web_keys(key_names().c_str()); }

    uint64_t now() override { return refresh_at(web_clock_ms()); }

    void wait_until(uint64_t n) override {
        for (;;) {
            const double left = ms_until(n);
            if (left <= 0 || web_quit_requested()) return;
            sleep(left, false);
        }
    }

    void wait_for_input(uint64_t n) override {
        for (;;) {
            const double left = n == std::numeric_limits<uint64_t>::max() ? INFINITY : ms_until(n);
            if (left <= 0 || web_quit_requested() || web_key_waiting()) return;
            sleep(left, true);
        }
    }

    int poll(pc::KeySink& keys) override {
        char name[32];
        while (int length = web_take_key(name, sizeof name))
            if (auto key = key_word(std::string_view(name, static_cast<size_t>(length)))) keys.post(*key);
        return web_quit_requested() ? kEndedStatus : 0;
    }

    bool interactive() const override { return true; }

    void mode_changed(int mode) override {
        text_.clear();
        web_mode(mode);
    }

    void show(uint64_t n, const pc::Picture& picture) override {
        // Only what changed is converted (rgb_picture.h), and the page told so.
        const PixelRect r = rgba_.update(picture);
        std::string text = standing_text(picture.text);
        if (text != text_) {
            text_ = std::move(text);
            web_text(text_.c_str());
        }
        web_show(reinterpret_cast<const uint8_t*>(rgba_.pixels()), r.x, r.y, r.w, r.h, static_cast<double>(n));
    }

    std::optional<double> cpu_seconds() const override {
        return (emscripten_get_now() - started_ms_ - slept_ms_) / 1000;
    }

private:
    void sleep(double ms, bool for_input) {
        const double before = emscripten_get_now();
        web_sleep(ms, for_input ? 1 : 0);
        slept_ms_ += emscripten_get_now() - before;
    }

    static double ms_until(uint64_t n) { return static_cast<double>(n) / pc::kRefreshHz * 1000 - web_clock_ms(); }
    static uint64_t refresh_at(double ms) { return ms <= 0 ? 0 : static_cast<uint64_t>(ms / 1000 * pc::kRefreshHz); }

    // Red, green, blue, alpha in memory order (WebAssembly is little-endian),
    // as the canvas takes them; opaque throughout.
    RgbPicture rgba_{PixelLayout{0, 8, 16, 0xFF000000u}};
    std::string text_;  // the standing text the page was last told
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
