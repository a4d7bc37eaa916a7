// Each frontend's picture conversion: screen bytes + DAC -> what it sends.
// The window's CPU scaler (a whole picture at the default 1280 x 960, and the
// rectangle one animation frame changes), the terminal's half-block cells
// and change stream, the sixel and kitty encoders (a whole 640 x 480 picture,
// then one animation frame's change), each beside memcpy of the bytes it
// produces.
#include "conversions.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "display/display.h"
#include "frontend/terminal_picture.h"
#include "frontend/terminal_pixels.h"
#include "frontend/window_scaler.h"
#include "sprite/sprite.h"

namespace bench {
namespace {

// Two screens an animation frame apart: frames 10 and 11 of the swing, over
// a cleared screen, with the default palette's colours.
struct Screens {
    std::vector<uint8_t> before, after;
    uint8_t dac[256][3] = {};
    pc::TextCell text[pc::kTextRows][pc::kTextColumns] = {};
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
    }
    pc::Picture picture(bool second) const { return pc::Picture{(second ? after : before).data(), dac, text}; }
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
    std::vector<uint32_t> rgb(pc::kScreenBytes);
    for (int i = 0; i < pc::kScreenBytes; ++i) {
        const uint8_t* c = p.dac[p.pixels[i]];
        rgb[static_cast<size_t>(i)] =
            uint32_t{pc::widen_dac(c[0])} << 16 | uint32_t{pc::widen_dac(c[1])} << 8 | pc::widen_dac(c[2]);
    }
    return rgb;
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

    // The terminal in half blocks, 120 x 40 cells, 24-bit colour: one frame's
    // cells and the bytes that change the terminal from the frame before.
    const frontend::term::Layout layout = frontend::term::fit(120, 40, 4, 3);
    std::string stream;
    {
        frontend::term::Frame front, back;
        frontend::term::render(screens().picture(false), layout, 120, 40, true, back);
        frontend::term::emit_changes(front, back, stream);
        stream.clear();
        frontend::term::render(screens().picture(true), layout, 120, 40, true, back);
        frontend::term::emit_changes(front, back, stream);
    }
    into["terminal_cells/frame"] = [layout](benchmark::State& state) {
        frontend::term::Frame front, back;
        std::string out;
        for (auto _ : state) {
            state.PauseTiming();
            frontend::term::render(screens().picture(false), layout, 120, 40, true, back);
            front = frontend::term::Frame{};
            out.clear();
            frontend::term::emit_changes(front, back, out);
            out.clear();
            state.ResumeTiming();
            frontend::term::render(screens().picture(true), layout, 120, 40, true, back);
            frontend::term::emit_changes(front, back, out);
            benchmark::DoNotOptimize(out.data());
        }
    };
    memcpy_of(into, "terminal_cells/frame", stream.size());
    pairs.push_back({"terminal_cells/frame", "memcpy/terminal_cells/frame"});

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
