// The window's CPU scaler: crisp at whole-number scales, even blends between
// neighbours otherwise, and a changed rectangle drawn alone giving the same
// output as drawing everything again.
#include "frontend/window_scaler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using frontend::PixelLayout;
using frontend::PixelRect;
using frontend::WindowScaler;

constexpr int kW = 320, kH = 200;

struct Output {
    int width, height;
    std::vector<uint32_t> pixels;
    Output(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(pixels.data()); }
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

std::vector<uint32_t> random_picture(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint32_t> p(kW * kH);
    for (uint32_t& c : p) c = random() & 0xFFFFFF;
    return p;
}

const PixelRect kAll{0, 0, kW, kH};

TEST(WindowScaler, WholeNumberScalesAreNearestExactly) {
    const auto picture = random_picture(1);
    for (int k : {1, 2, 3}) {
        SCOPED_TRACE(k);
        // Letterboxed in a larger output, one pixel of margin.
        Output out(kW * k + 2, kH * k + 2);
        WindowScaler scaler;
        scaler.resize(PixelRect{1, 1, kW * k, kH * k}, kW, kH);
        const PixelRect drawn = scaler.draw(picture.data(), kAll, PixelLayout{}, out.bytes(), out.width * 4);
        EXPECT_EQ(drawn.x, 1);
        EXPECT_EQ(drawn.w, kW * k);
        for (int y = 0; y < kH * k; ++y)
            for (int x = 0; x < kW * k; ++x)
                ASSERT_EQ(out.at(x + 1, y + 1), picture[(y / k) * kW + x / k]) << x << "," << y;
        EXPECT_EQ(out.at(0, 0), 0u) << "the margin is not drawn";
    }
}

TEST(WindowScaler, OtherScalesBlendOnlyTheEdgesOfEachBlock) {
    // 640 x 480: the prescale is 3 (960 x 600 texels covering it), then each
    // output pixel samples at 1.5 (or 1.25) texels a pixel: output column i
    // centres at texel 1.5 i + 0.25. Its colour is one source pixel's, or a
    // blend of two horizontally adjacent ones; a uniform picture stays uniform.
    std::vector<uint32_t> uniform(kW * kH, 0x123456);
    Output out(640, 480);
    WindowScaler scaler;
    scaler.resize(PixelRect{0, 0, 640, 480}, kW, kH);
    scaler.draw(uniform.data(), kAll, PixelLayout{}, out.bytes(), out.width * 4);
    for (uint32_t p : out.pixels) ASSERT_EQ(p & 0xFFFFFF, 0x123456u);

    // Black and white rows. Output row j centres at texel v = (j + 1/2) *
    // 600 / 480 - 1/2 = 1.25 j + 0.125 of the prescaled 600 rows; texel t
    // holds source row t / 3, black for even rows. j = 0: v = 0.125, texels 0
    // and 1, row 0: black. j = 1: 1.375, row 0: black. j = 2: 2.625, texel 2
    // (row 0) and 3 (row 1) at weight 0.625 (160 / 256): 255 * 160 / 256 =
    // 159. j = 3: 3.875, row 1: white. j = 4: 5.125, texel 5 (row 1) and 6
    // (row 2) at weight 0.125 (32 / 256): 255 * 224 / 256 = 223.
    // Horizontally, 1.5 i + 0.25 never straddles a block edge: no blend.
    std::vector<uint32_t> stripes(kW * kH);
    for (int i = 0; i < kW * kH; ++i) stripes[i] = (i / kW) % 2 ? 0xFFFFFF : 0;
    scaler.draw(stripes.data(), kAll, PixelLayout{}, out.bytes(), out.width * 4);
    const uint32_t expected[] = {0, 0, 159, 255, 223};
    for (int j = 0; j < 5; ++j)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(out.at(x, j), expected[j] * 0x010101u) << x << "," << j;
}

TEST(WindowScaler, AChangedRectangleAloneGivesWhatAFullRedrawGives) {
    for (const PixelRect area : {PixelRect{0, 0, 640, 480}, PixelRect{13, 7, 1000, 600}, PixelRect{0, 0, 320, 240}}) {
        SCOPED_TRACE(area.w);
        auto picture = random_picture(2);
        Output partial(area.x + area.w, area.y + area.h), full = partial;
        WindowScaler scaler;
        scaler.resize(area, kW, kH);
        scaler.draw(picture.data(), kAll, PixelLayout{}, partial.bytes(), partial.width * 4);
        // The swinging ship: a 16 x 16 box changes.
        const PixelRect changed{160, 108, 16, 16};
        for (int y = changed.y; y < changed.y + changed.h; ++y)
            for (int x = changed.x; x < changed.x + changed.w; ++x) picture[y * kW + x] ^= 0x808080;
        const PixelRect drawn = scaler.draw(picture.data(), changed, PixelLayout{}, partial.bytes(), partial.width * 4);
        scaler.draw(picture.data(), kAll, PixelLayout{}, full.bytes(), full.width * 4);
        EXPECT_EQ(partial.pixels, full.pixels);
        // Only about the box's share of the output was drawn again.
        EXPECT_LT(static_cast<double>(drawn.w) * drawn.h, 2.0 * area.w * area.h * 18 * 18 / (kW * kH));
    }
}

TEST(WindowScaler, PixelsArePackedAsTheOutputLaysThemOut) {
    std::vector<uint32_t> picture(kW * kH, 0x112233);
    Output out(kW, kH);
    WindowScaler scaler;
    scaler.resize(PixelRect{0, 0, kW, kH}, kW, kH);
    scaler.draw(picture.data(), kAll, PixelLayout{0, 8, 16, 0xFF000000u}, out.bytes(), out.width * 4);
    EXPECT_EQ(out.pixels[0], 0xFF332211u);
}

}  // namespace
