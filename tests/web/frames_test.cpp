// The 256 frames of the animation, as the driver computes their angles and
// the sprite code draws them, against the x87 rules written out with the
// x87 type of the build: long double and the C library natively; the soft
// x87 type and the correctly rounded sine and cosine in the web build, where
// long double is binary128 and the library's cosine is sometimes an ulp off.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "demo/demo.h"
#include "display/display.h"
#include "sprite/sprite.h"

#if LDBL_MANT_DIG == 113
#include "sprite/extended_soft.h"
#endif

namespace {

using namespace spritedemo;

#if LDBL_MANT_DIG == 113
using X87 = soft::Extended<long double>;
double rule_cos(double x) { return soft::cos<long double>(x); }
double rule_sin(double x) { return soft::sin<long double>(x); }
#else
using X87 = long double;
double rule_cos(double x) { return std::cos(x); }
double rule_sin(double x) { return std::sin(x); }
#endif

constexpr double kPi = 3.141592653589793;

// Frame i turns by 2 pi cos(i pi / 128): the step in extended, the cosine of
// the double, stored as a float; the angle in extended, stored as a float.
float rule_angle(int i) {
    const float cosinus = static_cast<float>(rule_cos(static_cast<double>(i * X87(kPi) / 128)));
    return static_cast<float>(cosinus * X87(2.0) * X87(kPi));
}

// The rotated drawing's rule (the sprite's declaration): destination (x, y)
// of the box takes source (tx, ty) when 0 < tx < width and 0 < ty < height.
std::vector<unsigned char> rule_frame(float angle, const tsprite& s, unsigned char background) {
    std::vector<unsigned char> buffer(kOctetsEcran, background);
    const X87 c = rule_cos(static_cast<double>(angle));
    const X87 sn = rule_sin(static_cast<double>(angle));
    for (long y = 0; y < s.y; ++y)
        for (long x = 0; x < s.x; ++x) {
            const float centreX = static_cast<float>(x - 8), centreY = static_cast<float>(y - 8);
            const float tx = centreX * c - centreY * sn + 8;
            const float ty = centreX * sn + centreY * c + 8;
            if (tx > 0 && ty > 0 && tx < s.x && ty < s.y) {
                const long d = (100 + y) * kLargeurEcran + x + 160;
                buffer[d] = s.graphics[static_cast<long>(static_cast<long>(ty) * s.x + X87(tx))];
            }
        }
    return buffer;
}

TEST(AnimationFrames, TheDriversAnglesFollowTheRule) {
    float table[256];
    construitcos(table);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(anglerotation(table[i]), rule_angle(i)) << "frame " << i;
}

// Each of the 256 frames drawn from a sprite whose every pixel is its own
// index (a pixel taken from a wrong place shows), on two backgrounds.
TEST(AnimationFrames, EveryFrameIsTheRulesPicture) {
    std::vector<unsigned char> pixels(256);
    for (int i = 0; i < 256; ++i) pixels[i] = static_cast<unsigned char>(i == 0 ? 1 : i);
    tsprite ship{pixels.data(), 16, 16};
    float table[256];
    construitcos(table);
    int wrong = 0;
    for (int i = 0; i < 256; ++i) {
        const float angle = anglerotation(table[i]);
        for (unsigned char background : {0, 255}) {
            std::memset(virtuel, background, kOctetsEcran);
            putspriteR(160, 100, angle, &ship);
            const std::vector<unsigned char> want = rule_frame(angle, ship, background);
            if (std::memcmp(virtuel, want.data(), kOctetsEcran) != 0 && ++wrong <= 10) {
                int first = 0;
                while (virtuel[first] == want[first]) ++first;
                ADD_FAILURE() << "frame " << i << ": first difference at " << first % 320 << "," << first / 320
                              << ": drawn " << int{virtuel[first]} << ", rule " << int{want[first]};
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
