// Cost of the demo's per-frame work and of the emulated machine's refresh.
#include <benchmark/benchmark.h>

#include <cstring>

#include "display/display.h"
#include "frontend/frontends.h"
#include "platform/pc.h"
#include "sprite/sprite.h"

namespace {

using namespace spritedemo;

struct Ship {
    Ship() {
        for (int i = 0; i < 256; ++i) pixels[i] = static_cast<unsigned char>(i);
    }
    unsigned char pixels[256];
    tsprite sprite{pixels, 16, 16};
};

void BM_RotatedDraw(benchmark::State& state) {
    Ship ship;
    float angle = 0;
    for (auto _ : state) {
        putspriteR(160, 100, angle, &ship.sprite);
        angle += 0.01f;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RotatedDraw);

void BM_ScaledDraw(benchmark::State& state) {
    Ship ship;
    for (auto _ : state) {
        putspriteE(160, 100, 0.1f, &ship.sprite);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScaledDraw);

// One animation pass: fill, rotated draw, copy, with the machine stepping
// one refresh (picture compare and capture) on the headless virtual clock.
void BM_AnimationPass(benchmark::State& state) {
    std::string error;
    auto host = frontend::headless_frontend().open({}, error);
    pc::machine().start(*host, {});
    setmode(0x13);
    Ship ship;
    float angle = 0;
    for (auto _ : state) {
        remplir(0);
        putspriteR(160, 100, angle, &ship.sprite);
        attendvbl();
        afficherP();
        angle += 0.01f;
    }
}
BENCHMARK(BM_AnimationPass);

}  // namespace
