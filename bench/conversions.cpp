// Each frontend's picture conversion: screen bytes + colours -> what it
// sends. The window's CPU scaler (a whole picture at the default 1280 x 960,
// and the rectangle one animation frame changes), each frontend's whole work
// for one animation frame (the window on either path, the page's canvas, the
// terminal's half-block cells and change stream at two sizes, the sixel and
// kitty encoders, whose whole 640 x 480 picture is measured too), each beside
// memcpy of the bytes it produces.
#include "conversions.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "display/display.h"
#include "frontend/rgb_picture.h"
#include "frontend/terminal_picture.h"
#include "frontend/terminal_pixels.h"
#include "frontend/window_scaler.h"
#include "platform/monitor.h"
#include "sprite/sprite.h"

namespace bench {
namespace {

// Two screens an animation frame apart: frames 10 and 11 of the swing, over
// a cleared screen, with the default palette's colours, handed on as the
// monitor hands them: each picture says what changed since the other.
struct Screens {
    std::vector<uint8_t> before, after;
    uint8_t dac[256][3] = {};
    pc::Rgb colours[256] = {};
    pc::TextCell text[pc::kTextRows][pc::kTextColumns] = {};
    pc::Rect changed;
    Screens() {
        std::vector<unsigned char> ship(256);
        for (int i = 0; i < 256; ++i) ship[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
        spritedemo::tsprite sprite{ship.data(), 16, 16};
        float table[256];
        spritedemo::build_cos_table(table);
        for (int frame : {10, 11}) {
            std::memset(spritedemo::virtuel, 0, spritedemo::kScreenBytes);
            spritedemo::putspriteR(160, 100, spritedemo::frame_angle(table[frame]), &sprite);
            (frame == 10 ? before : after).assign(spritedemo::virtuel, spritedemo::virtuel + spritedemo::kScreenBytes);
        }
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) dac[i][c] = static_cast<uint8_t>((i * (c + 1)) & 63);
        pc::Monitor monitor;
        monitor.scan(before.data(), dac);
        monitor.scan(after.data(), dac);
        changed = monitor.changed();
        const pc::Picture shown = monitor.picture(text);
        std::copy(shown.colours, shown.colours + 256, colours);
    }
    pc::Picture picture(bool second) const {
        return pc::Picture{(second ? after : before).data(), colours, text, changed, false};
    }
};

const Screens& screens() {
    static const Screens s;
    return s;
}

void memcpy_of(Benchmarks& into, const std::string& name, size_t bytes) {
    into["memcpy/" + name] = [bytes](benchmark::State& state) {
        std::vector<char> from(bytes, 1), to(bytes);
        for (auto _ : state) {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
    };
}

std::vector<uint32_t> rgb_of(const pc::Picture& p) {
    frontend::RgbPicture rgb;
    rgb.update(p);
    return std::vector<uint32_t>(rgb.pixels(), rgb.pixels() + pc::kScreenBytes);
}

// A frontend's work for each picture of the animation: `update` is given the
// two screens in turn, after the first once, untimed.
template <typename Update>
void each_frame(benchmark::State& state, Update update) {
    bool second = false;
    update(screens().picture(second));
    for (auto _ : state) {
        second = !second;
        update(screens().picture(second));
        benchmark::ClobberMemory();
    }
}

}  // namespace

void add_conversions(Benchmarks& into, std::vector<std::pair<std::string, std::string>>& pairs) {
    // The window: 1280 x 960 of 32-bit pixels.
    constexpr int kWidth = 1280, kHeight = 960;
    into["window_scaler/full"] = [](benchmark::State& state) {
        const std::vector<uint32_t> rgb = rgb_of(screens().picture(false));
        std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
        frontend::WindowScaler scaler;
        scaler.resize({0, 0, kWidth, kHeight}, pc::kScreenWidth, pc::kScreenHeight);
        for (auto _ : state) {
            scaler.draw(rgb.data(), {0, 0, pc::kScreenWidth, pc::kScreenHeight}, {},
                        reinterpret_cast<uint8_t*>(out.data()), kWidth * 4);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    };
    // One animation frame: the 16 x 16 box, 8 rows down on the screen.
    into["window_scaler/frame"] = [](benchmark::State& state) {
        const std::vector<uint32_t> rgb = rgb_of(screens().picture(true));
        std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
        frontend::WindowScaler scaler;
        scaler.resize({0, 0, kWidth, kHeight}, pc::kScreenWidth, pc::kScreenHeight);
        for (auto _ : state) {
            scaler.draw(rgb.data(), {160, 100, 16, 16}, {}, reinterpret_cast<uint8_t*>(out.data()), kWidth * 4);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    };
    memcpy_of(into, "1280x960x4", size_t{kWidth} * kHeight * 4);
    pairs.push_back({"window_scaler/full", "memcpy/1280x960x4"});
    memcpy_of(into, "64x64x4", 64 * 64 * 4);
    pairs.push_back({"window_scaler/frame", "memcpy/64x64x4"});

    // The window's whole work for a picture: on the CPU path the picture
    // converted where it changed and that rectangle scaled into the window;
    // on the GPU path the conversion alone (the texture takes the rest). The
    // page's canvas takes the conversion in RGBA.
    into["window/frame"] = [](benchmark::State& state) {
        frontend::RgbPicture argb;
        std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
        frontend::WindowScaler scaler;
        scaler.resize({0, 0, kWidth, kHeight}, pc::kScreenWidth, pc::kScreenHeight);
        each_frame(state, [&](const pc::Picture& picture) {
            const frontend::PixelRect changed = argb.update(picture);
            scaler.draw(argb.pixels(), changed, {}, reinterpret_cast<uint8_t*>(out.data()), kWidth * 4);
        });
    };
    pairs.push_back({"window/frame", "memcpy/64x64x4"});
    into["window_texture/frame"] = [](benchmark::State& state) {
        frontend::RgbPicture argb;
        each_frame(state, [&](const pc::Picture& picture) { benchmark::DoNotOptimize(argb.update(picture)); });
    };
    into["web/frame"] = [](benchmark::State& state) {
        frontend::RgbPicture rgba{frontend::PixelLayout{0, 8, 16, 0xFF000000u}};
        each_frame(state, [&](const pc::Picture& picture) { benchmark::DoNotOptimize(rgba.update(picture)); });
    };
    const size_t frame_bytes = static_cast<size_t>(screens().changed.w) * screens().changed.h * 4;
    memcpy_of(into, "frame_rect_x4", frame_bytes);
    pairs.push_back({"window_texture/frame", "memcpy/frame_rect_x4"});
    pairs.push_back({"web/frame", "memcpy/frame_rect_x4"});

    // The terminal in half blocks, 24-bit colour, 120 x 40 cells at 4:3 and
    // the largest picture a terminal holds (320 x 100 cells at 1:1, every
    // pixel a half cell): one frame's cells and the bytes that change the
    // terminal from the frame before.
    for (auto [cols, rows] : {std::pair{120, 40}, std::pair{320, 100}}) {
        const std::string name = cols == 120 ? "terminal_cells/frame" : "terminal_cells/frame/320x100";
        const frontend::term::Layout layout =
            cols == 120 ? frontend::term::fit(cols, rows, 4, 3) : frontend::term::fit(cols, rows, 320, 200);
        std::string stream;
        {
            frontend::term::Frame front, back;
            frontend::term::render(screens().picture(false), layout, cols, rows, true, back);
            frontend::term::emit_changes(front, back, stream);
            stream.clear();
            frontend::term::render(screens().picture(true), layout, cols, rows, true, back);
            frontend::term::emit_changes(front, back, stream);
        }
        into[name] = [layout, cols, rows](benchmark::State& state) {
            frontend::term::CellScreen screen;
            screen.resize(layout, cols, rows);
            std::string out;
            each_frame(state, [&](const pc::Picture& picture) {
                out.clear();
                screen.update(picture, true, out);
                benchmark::DoNotOptimize(out.data());
            });
        };
        memcpy_of(into, name, stream.size());
        pairs.push_back({name, "memcpy/" + name});
    }

    // Sixel and kitty at 640 x 480: a whole picture, then one frame's change.
    for (auto [protocol, name] :
         {std::pair{frontend::Graphics::sixel, "sixel"}, std::pair{frontend::Graphics::kitty, "kitty"}}) {
        const frontend::term::PixelPlace place = frontend::term::fit_pixels(protocol, 80, 25, 8, 20, 4, 3, 640, 480);
        std::string whole, frame;
        {
            frontend::term::PixelScreen screen(protocol, 256);
            screen.resize(place);
            screen.update(screens().picture(false), whole);
            screen.update(screens().picture(true), frame);
        }
        into[std::string(name) + "/whole"] = [=](benchmark::State& state) {
            std::string out;
            for (auto _ : state) {
                frontend::term::PixelScreen screen(protocol, 256);
                screen.resize(place);
                out.clear();
                screen.update(screens().picture(false), out);
                benchmark::DoNotOptimize(out.data());
            }
        };
        into[std::string(name) + "/frame"] = [=](benchmark::State& state) {
            frontend::term::PixelScreen screen(protocol, 256);
            screen.resize(place);
            std::string out;
            bool second = false;
            screen.update(screens().picture(second), out);
            for (auto _ : state) {
                second = !second;
                out.clear();
                screen.update(screens().picture(second), out);
                benchmark::DoNotOptimize(out.data());
            }
        };
        memcpy_of(into, std::string(name) + "/whole", whole.size());
        memcpy_of(into, std::string(name) + "/frame", frame.size());
        pairs.push_back({std::string(name) + "/whole", "memcpy/" + std::string(name) + "/whole"});
        pairs.push_back({std::string(name) + "/frame", "memcpy/" + std::string(name) + "/frame"});
    }
}

}  // namespace bench
