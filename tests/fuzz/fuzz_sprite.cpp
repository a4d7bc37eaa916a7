// Fuzzes the sprite operations with any positions, sizes, factors and angles
// (infinities and NaNs included), over the back buffer (`virtuel`, exactly
// 64000 bytes) and the pixel store (`bitmap`, exactly 256), with sprites made
// of the input's bytes in blocks of exactly their size. Any access outside
// those blocks is an AddressSanitizer report. Also checks that a drawing
// only ever writes pixels of the sprite, a transparent one never 0, and that
// the fast paths, at a vector width the input picks, draw exactly the bytes
// of the rules alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "display/display.h"
#include "sprite/sprite.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_sprite: %s\n", what);
        std::abort();
    }
}

// A size mostly small, sometimes anything an int16_t holds.
int16_t a_size(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<int16_t>(-2, 40) : in.ConsumeIntegral<int16_t>();
}

// A position mostly on or near the screen, sometimes anywhere.
int16_t a_position(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<int16_t>(-64, 384) : in.ConsumeIntegral<int16_t>();
}

float a_float(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return in.ConsumeFloatingPointInRange(0.05f, 4.0f);
        case 1: return in.ConsumeFloatingPointInRange(-20.0f, 20.0f);
        case 2: {
            const uint32_t bits = in.ConsumeIntegral<uint32_t>();
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        default: return in.ConsumeFloatingPoint<float>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    check(spritedemo::virtuel != nullptr && spritedemo::bitmap != nullptr, "no buffers");
    for (uint32_t i = 0; i < spritedemo::taille; ++i) spritedemo::bitmap[i] = in.ConsumeIntegral<uint8_t>();

    // The sprite: captured from the pixel store, or made of the input's bytes.
    spritedemo::tsprite sprite;
    std::unique_ptr<unsigned char[]> own;
    const int16_t x1 = a_position(in), y1 = a_position(in);
    if (in.ConsumeBool()) {
        spritedemo::getsprite(x1, y1, a_size(in), a_size(in), &sprite);
        own.reset(sprite.graphics);
        const long w = sprite.x, h = sprite.y;
        check(sprite.graphics != nullptr || (w == 0 && h == 0), "a failed capture is not 0 x 0");
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; ++x) {
                const long sx = x1 + x, sy = y1 + y;
                const bool inside = sx >= 0 && sx < spritedemo::largeur && sy >= 0 && sy < spritedemo::hauteur;
                check(sprite.graphics[y * w + x] == (inside ? spritedemo::bitmap[sy * spritedemo::largeur + sx] : 0),
                      "captured pixel is not the store's");
            }
    } else {
        sprite.x = a_size(in);
        sprite.y = a_size(in);
        long bytes = static_cast<long>(sprite.x) * sprite.y;
        if (sprite.x <= 0 || sprite.y <= 0) bytes = 1;  // a block that no pixel of the sprite addresses
        if (bytes > 1 << 16) return -1;
        own.reset(new unsigned char[bytes]);
        for (long i = 0; i < bytes; ++i) own[i] = in.ConsumeIntegral<uint8_t>();
        sprite.graphics = own.get();
    }

    // The values the sprite holds, and a background value it does not hold.
    bool held[256] = {};
    const long pixels = sprite.x > 0 && sprite.y > 0 ? static_cast<long>(sprite.x) * sprite.y : 0;
    for (long i = 0; i < pixels; ++i) held[sprite.graphics[i]] = true;
    int background = -1;
    for (int v = 0; v < 256 && background < 0; ++v)
        if (!held[v]) background = v;

    const int16_t px = a_position(in), py = a_position(in);
    const int operation = in.ConsumeIntegralInRange(0, 3);
    const float value = operation >= 2 ? a_float(in) : 0.0f;
    const int lanes = 4 << in.ConsumeIntegralInRange(0, 2);  // at most 4, 8 or 16
    auto draw = [&](spritedemo::SpritePath path) {
        spritedemo::set_sprite_switch({path, lanes});
        std::memset(spritedemo::virtuel, background < 0 ? 0 : background, spritedemo::kScreenBytes);
        switch (operation) {
            case 0: spritedemo::putsprite(px, py, &sprite); break;
            case 1: spritedemo::putspriteT(px, py, &sprite); break;
            case 2: spritedemo::putspriteE(px, py, value, &sprite); break;
            default: spritedemo::putspriteR(px, py, value, &sprite); break;
        }
    };
    draw(spritedemo::SpritePath::rules);
    const std::vector<unsigned char> rules(spritedemo::virtuel, spritedemo::virtuel + spritedemo::kScreenBytes);
    draw(spritedemo::SpritePath::fast);
    check(std::memcmp(rules.data(), spritedemo::virtuel, spritedemo::kScreenBytes) == 0,
          "the fast path and the rules drew different bytes");
    if (background >= 0)
        for (int i = 0; i < spritedemo::kScreenBytes; ++i) {
            const uint8_t v = spritedemo::virtuel[i];
            if (v == background) continue;
            check(held[v], "a pixel the sprite does not hold was drawn");
            check(operation != 1 || v != 0, "the transparent drawing wrote colour 0");
        }
    return 0;
}
