// The 256 frames of the animation, as the driver computes their angles and
// the sprite code draws them, against the x87 rules written out with the
// tests' own x87 type and correctly rounded sine and cosine (x87_rules.h):
// the hardware natively, the tests' integer model in the web build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../x87_rules.h"
#include "demo/demo.h"
#include "display/display.h"
#include "sprite/sprite.h"

namespace {

using namespace spritedemo;

using test::rule_cos;
using test::rule_sin;
using test::X87;

constexpr double kPi = 3.141592653589793;

// Frame i turns by 2 pi cos(i pi / 128): the step in extended, the cosine of
// the double, stored as a float; the angle in extended, stored as a float.
float rule_angle(int i) {
    const float table_entry = static_cast<float>(rule_cos(static_cast<double>(X87(i) * X87(kPi) / X87(128))));
    return static_cast<float>(X87(table_entry) * X87(2.0) * X87(kPi));
}

// The rotated drawing's rule (the sprite's declaration): destination (x, y)
// of the box at (x1, y1) takes source (tx, ty) when 0 < tx < width and
// 0 < ty < height and the destination byte is in the back buffer.
void rule_rotated(unsigned char* buffer, int16_t x1, int16_t y1, float angle, const tsprite& s) {
    const X87 c = rule_cos(static_cast<double>(angle));
    const X87 sn = rule_sin(static_cast<double>(angle));
    for (long y = 0; y < s.y; ++y)
        for (long x = 0; x < s.x; ++x) {
            const X87 centreX = static_cast<float>(x - 8), centreY = static_cast<float>(y - 8);
            const float tx = static_cast<float>(centreX * c - centreY * sn + X87(8));
            const float ty = static_cast<float>(centreX * sn + centreY * c + X87(8));
            if (tx > 0 && ty > 0 && tx < s.x && ty < s.y) {
                const long d = (y1 + y) * kScreenWidth + x + x1;
                if (d < 0 || d >= kScreenBytes) continue;
                buffer[d] = s.graphics[static_cast<int32_t>(X87(static_cast<int32_t>(ty) * s.x) + X87(tx))];
            }
        }
}

// The first difference between the drawing and the rule, or "".
std::string differs(int16_t x1, int16_t y1, float angle, const tsprite& s, unsigned char background) {
    std::vector<unsigned char> want(kScreenBytes, background);
    rule_rotated(want.data(), x1, y1, angle, s);
    std::memset(virtuel, background, kScreenBytes);
    putspriteR(x1, y1, angle, &s);
    if (std::memcmp(virtuel, want.data(), kScreenBytes) == 0) return "";
    int first = 0;
    while (virtuel[first] == want[first]) ++first;
    char text[160];
    std::snprintf(text, sizeof text, "putspriteR(%d,%d,%.9g) %dx%d: first difference at %d,%d: drawn %d, rule %d", x1,
                  y1, angle, s.x, s.y, first % 320, first / 320, virtuel[first], want[first]);
    return text;
}

// A sprite whose pixels are 1 + their index (mod 255): a pixel taken from a
// wrong place shows, and none is the background 0.
struct IndexSprite {
    IndexSprite(int16_t w, int16_t h) : pixels(static_cast<size_t>(std::max(1, w * h))) {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(1 + i % 255);
        sprite = tsprite{pixels.data(), w, h};
    }
    std::vector<unsigned char> pixels;
    tsprite sprite;
};

TEST(AnimationFrames, TheDriversAnglesFollowTheRule) {
    float table[256];
    build_cos_table(table);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(frame_angle(table[i]), rule_angle(i)) << "frame " << i;
}

// Each of the 256 frames drawn from a sprite whose every pixel is its own
// index (a pixel taken from a wrong place shows), on two backgrounds.
TEST(AnimationFrames, EveryFrameIsTheRulesPicture) {
    IndexSprite ship(16, 16);
    float table[256];
    build_cos_table(table);
    int wrong = 0;
    for (int i = 0; i < 256; ++i)
        for (unsigned char background : {0, 255}) {
            const std::string difference = differs(160, 100, frame_angle(table[i]), ship.sprite, background);
            if (!difference.empty() && ++wrong <= 10) ADD_FAILURE() << "frame " << i << ": " << difference;
        }
    EXPECT_EQ(wrong, 0);
}

// Beyond the animation: angles where the x87's rounding decides pixels (tiny
// ones, near the quarter turns), huge and non-finite ones, sprites of other
// sizes, boxes partly or wholly off the back buffer.
TEST(AnimationFrames, OtherAnglesSizesAndPlacesFollowTheRule) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> angles = {0.0f,
                                 -0.0f,
                                 1e-30f,
                                 -1e-30f,
                                 1e-12f,
                                 -1e-12f,
                                 std::numeric_limits<float>::denorm_min(),
                                 0.7f,
                                 1e5f,
                                 -3e7f,
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 inf,
                                 -inf};
    for (int quarter = -4; quarter <= 4; ++quarter) {
        const float a = static_cast<float>(quarter * (kPi / 2));
        angles.insert(angles.end(), {a, std::nextafter(a, -inf), std::nextafter(a, inf)});
    }
    std::mt19937 random(77);
    for (int i = 0; i < 200; ++i) angles.push_back(std::uniform_real_distribution<float>(-7, 7)(random));
    const std::pair<int16_t, int16_t> sizes[] = {{16, 16}, {2, 3}, {17, 9}, {9, 17}};
    const std::pair<int16_t, int16_t> places[] = {{100, 60}, {-8, -8}, {312, 192}, {-300, 10}, {319, -3}};
    int wrong = 0;
    for (auto [w, h] : sizes) {
        IndexSprite s(w, h);
        for (float a : angles)
            for (auto [x1, y1] : places) {
                const std::string difference = differs(x1, y1, a, s.sprite, 0);
                if (!difference.empty() && ++wrong <= 10) ADD_FAILURE() << difference;
            }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
