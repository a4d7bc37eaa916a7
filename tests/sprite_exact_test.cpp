// Every sprite drawing against its rules written out plainly, pixel by pixel,
// in the x87 type of x87_rules.h (the hardware, or the tests' own integer
// model of it) with correctly rounded sine and cosine: whole back buffers
// are compared over every angle the animation uses, named angles and
// factors, and a large fixed-seed sample of positions (on and off the
// buffer), factors, angles and sprite sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "display/display.h"
#include "emulation.h"
#include "sprite/sprite.h"
#include "sprite_paths.h"
#include "x87_rules.h"

namespace {

using namespace spritedemo;

using test::kEmulated;
using test::rule_cos;
using test::rule_sin;
using test::X87;

constexpr int32_t kBytes = 64000;
constexpr int32_t kRow = 320;

// ---------------------------------------------------------------------------
// The rules, as written: intermediates in X87, stored values float,
// conversions to integer truncating.

void expected_plain(unsigned char* buffer, int16_t x1, int16_t y1, const tsprite& s, bool transparent) {
    if (s.graphics == nullptr) return;
    for (int32_t y = 0; y < s.y; ++y)
        for (int32_t x = 0; x < s.x; ++x) {
            const int32_t d = (y1 + y) * kRow + x + x1;
            if (d < 0 || d >= kBytes) continue;
            const unsigned char octet = s.graphics[y * s.x + x];
            if (!transparent || octet != 0) buffer[d] = octet;
        }
}

void expected_scaled(unsigned char* buffer, int16_t x1, int16_t y1, float e, const tsprite& s) {
    if (s.graphics == nullptr || s.x <= 0 || s.y <= 0 || !(e > 0) || !std::isfinite(e)) return;
    const int32_t w = s.x, h = s.y;
    const float sy = static_cast<float>(X87(h) / X87(e));
    const float sx = static_cast<float>(X87(w) / X87(e));
    const float centreX = static_cast<float>(X87(x1) - X87(sx) / X87(2));
    const float centreY = static_cast<float>(X87(y1) - X87(sy) / X87(2));
    auto d_of = [&](int32_t x, int32_t y) { return ((X87(y) + X87(centreY)) * X87(kRow) + X87(x)) + X87(centreX); };
    // The counters are 16-bit: x < sx and x < 32767, that is x < nx.
    const int32_t nx = sx >= 32767 ? 32767 : static_cast<int32_t>(std::ceil(sx));
    for (int32_t y = 0; y < 32767 && y < sy; ++y) {
        // d never decreases with x or with y (every rounding step is
        // monotonic), so a row starting at or past the end ends the picture,
        // the columns before the first d > -1 are found by bisection and a
        // row ends at its first d >= 64000. Every pixel in between is tested.
        if (!(d_of(0, y) < X87(kBytes))) break;
        int32_t lo = 0, hi = nx;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (d_of(mid, y) > X87(-1))
                hi = mid;
            else
                lo = mid + 1;
        }
        const float ty = static_cast<float>(X87(y) * X87(e));
        for (int32_t x = lo; x < nx; ++x) {
            const X87 d = d_of(x, y);
            if (!(d < X87(kBytes))) break;
            const float tx = static_cast<float>(X87(x) * X87(e));
            const int64_t source = static_cast<int64_t>(X87(static_cast<int32_t>(ty) * w) + X87(tx));
            if (source >= 0 && source < int64_t{w} * h) buffer[static_cast<int32_t>(d)] = s.graphics[source];
        }
    }
}

void expected_rotated(unsigned char* buffer, int16_t x1, int16_t y1, float a, const tsprite& s) {
    if (s.graphics == nullptr) return;
    const X87 c = rule_cos(static_cast<double>(a));
    const X87 sn = rule_sin(static_cast<double>(a));
    const int32_t w = s.x, h = s.y;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const X87 centreX = static_cast<float>(x - 8);
            const X87 centreY = static_cast<float>(y - 8);
            const float tx = static_cast<float>(centreX * c - centreY * sn + X87(8));
            const float ty = static_cast<float>(centreX * sn + centreY * c + X87(8));
            if (tx > 0 && ty > 0 && tx < w && ty < h) {
                const int32_t d = (y1 + y) * kRow + x + x1;
                if (d < 0 || d >= kBytes) continue;
                buffer[d] = s.graphics[static_cast<int64_t>(X87(static_cast<int32_t>(ty) * w) + X87(tx))];
            }
        }
}

// The animation's angles: frame i turns by 2 pi cos(i pi / 128), the cosine
// stored as a float, the products in extended precision.
std::vector<float> driver_angles() {
    constexpr double pi = 3.141592653589793;
    std::vector<float> angles;
    for (int i = 0; i < 256; ++i) {
        const float table_entry = static_cast<float>(rule_cos(static_cast<double>(X87(i) * X87(pi) / X87(128))));
        angles.push_back(static_cast<float>(X87(table_entry) * X87(2) * X87(pi)));
    }
    return angles;
}

// ---------------------------------------------------------------------------
// Fixtures

// A sprite of random bytes, about one in four of them 0 (the transparent
// colour), so that a pixel taken from the wrong place almost always shows.
struct RandomSprite {
    RandomSprite(int16_t w, int16_t h, std::mt19937& random) {
        const long n = std::max<long>(0, w) * std::max<long>(0, h);
        pixels.resize(static_cast<size_t>(std::max<long>(n, 1)));
        for (auto& p : pixels) p = random() % 4 == 0 ? 0 : static_cast<unsigned char>(1 + random() % 255);
        sprite.graphics = pixels.data();
        sprite.x = w;
        sprite.y = h;
    }
    std::vector<unsigned char> pixels;
    tsprite sprite;
};

class SpriteExact : public test::SpritePaths {
protected:
    SpriteExact() : random_(20240611) {
        for (auto& b : backgrounds_) {
            b.resize(kBytes);
            for (auto& p : b) p = static_cast<unsigned char>(random_());
        }
    }

    // Draws with `draw` over a random background and with `expected` over a
    // copy of it; the two back buffers must be equal byte for byte. Returns
    // how many bytes the drawing changed.
    template <typename Draw, typename Expected>
    long compare(const std::string& what, Draw draw, Expected expected) {
        const std::vector<unsigned char>& before = backgrounds_[random_() % 4];
        std::memcpy(virtuel, before.data(), kBytes);
        std::vector<unsigned char> want = before;
        expected(want.data());
        draw();
        long changed = 0, wrong = 0, first = -1;
        for (long i = 0; i < kBytes; ++i) {
            changed += want[i] != before[i];
            if (want[i] != virtuel[i]) {
                if (first < 0) first = i;
                ++wrong;
            }
        }
        if (wrong != 0) {
            // One line per failing drawing, the first few only.
            if (++failures_ <= 20)
                ADD_FAILURE() << what << ": " << wrong << " bytes differ, the first at (" << first % kRow << ","
                              << first / kRow << "): drawn " << int{virtuel[first]} << ", expected "
                              << int{want[first]};
            else if (failures_ == 21)
                ADD_FAILURE() << "more drawings differ";
        }
        return changed;
    }

    long plain(int16_t x1, int16_t y1, const tsprite& s, bool transparent) {
        std::ostringstream what;
        what << (transparent ? "putspriteT" : "putsprite") << "(" << x1 << "," << y1 << ") " << s.x << "x" << s.y;
        return compare(
            what.str(), [&] { transparent ? putspriteT(x1, y1, &s) : putsprite(x1, y1, &s); },
            [&](unsigned char* b) { expected_plain(b, x1, y1, s, transparent); });
    }

    long scaled(int16_t x1, int16_t y1, float e, const tsprite& s) {
        std::ostringstream what;
        what.precision(9);
        what << "putspriteE(" << x1 << "," << y1 << "," << e << ") " << s.x << "x" << s.y;
        return compare(
            what.str(), [&] { putspriteE(x1, y1, e, &s); },
            [&](unsigned char* b) { expected_scaled(b, x1, y1, e, s); });
    }

    long rotated(int16_t x1, int16_t y1, float a, const tsprite& s) {
        std::ostringstream what;
        what.precision(9);
        what << "putspriteR(" << x1 << "," << y1 << "," << a << ") " << s.x << "x" << s.y;
        return compare(
            what.str(), [&] { putspriteR(x1, y1, a, &s); },
            [&](unsigned char* b) { expected_rotated(b, x1, y1, a, s); });
    }

    int16_t any_position(int lo, int hi) {
        return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(random_));
    }
    // Mostly near the buffer, some far off it, a few at the extremes.
    int16_t position_x() {
        const unsigned pick = random_() % 16;
        if (pick == 0) return random_() % 2 ? -32768 : 32767;
        if (pick < 4) return any_position(-32768, 32767);
        return any_position(-300, 620);
    }
    int16_t position_y() {
        const unsigned pick = random_() % 16;
        if (pick == 0) return random_() % 2 ? -32768 : 32767;
        if (pick < 4) return any_position(-32768, 32767);
        return any_position(-300, 500);
    }
    float log_uniform(double lo, double hi) {
        return static_cast<float>(
            std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(random_)));
    }

    std::mt19937 random_;
    std::vector<unsigned char> backgrounds_[4];  // random bytes
    int failures_ = 0;
};

SPRITE_PATHS(SpriteExact);

// The vector widths a test runs the fast path at: each limit (4, 8, 16
// lanes) that gives a width not run yet (a processor without AVX-512 has no
// 16, a host without SSE2 none); the rules use no vectors and run once.
std::vector<int> vector_widths() {
    const SpriteSwitch now = sprite_switch();
    if (now.path == SpritePath::rules) return {0};
    std::vector<int> limits, used;
    for (int lanes : {4, 8, 16}) {
        const int width = set_sprite_switch({now.path, lanes}).lanes;
        if (std::find(used.begin(), used.end(), width) != used.end()) continue;
        used.push_back(width);
        limits.push_back(lanes);
    }
    set_sprite_switch(now);
    return limits;
}

struct Size {
    int16_t w, h;
};

// Empty, thin, odd, wide and the demo's own size; 64 and 256 squares.
const Size kSizes[] = {{0, 5},  {5, 0},   {-4, 3},  {1, 1},   {2, 3},   {16, 16}, {17, 9},
                       {9, 17}, {3, 200}, {400, 7}, {15, 16}, {64, 64}, {255, 2}, {256, 256}};

// ---------------------------------------------------------------------------
// Opaque and transparent

TEST_P(SpriteExact, PlainAndTransparentDrawingsFollowTheRowMajorIndexEverywhere) {
    // Hanging off every edge and corner, wrapping into the next row, wholly
    // outside, and at the 16-bit extremes.
    const std::pair<int16_t, int16_t> edges[] = {{0, 0},           {-8, 0},        {312, 184},      {304, 199},
                                                 {0, -1},          {-1, -1},       {319, 199},      {310, -5},
                                                 {-20, 195},       {160, 100},     {0, 200},        {-400, 50},
                                                 {-32768, -32768}, {32767, 32767}, {-32768, 32767}, {32767, -32768}};
    long drawn = 0, cases = 0;
    for (const Size& size : kSizes) {
        RandomSprite f(size.w, size.h, random_);
        for (auto [x1, y1] : edges)
            for (bool transparent : {false, true}) {
                drawn += plain(x1, y1, f.sprite, transparent) > 0;
                ++cases;
            }
        for (int i = 0; i < test::sample_size(60, 4); ++i) {
            const int16_t x1 = position_x(), y1 = position_y();
            for (bool transparent : {false, true}) {
                drawn += plain(x1, y1, f.sprite, transparent) > 0;
                ++cases;
            }
        }
    }
    // The sample is not all off the buffer.
    EXPECT_GT(drawn, cases / 4);
}

// ---------------------------------------------------------------------------
// Scaled

TEST_P(SpriteExact, ScaledDrawingsFollowTheFloatRulesAtNamedFactors) {
    const float inf = std::numeric_limits<float>::infinity();
    const float factors[] = {0.1f,
                             2.0f,
                             1.0f,
                             0.5f,
                             3.0f,
                             0.25f,
                             1.0f / 3,
                             0.7f,
                             1.5f,
                             0.3f,
                             0.01f,
                             1e6f,
                             1e-30f,
                             1e-45f,
                             1e30f,
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::min(),
                             0x1p127f,
                             std::numeric_limits<float>::denorm_min(),
                             0.0f,
                             -0.0f,
                             -0.1f,
                             std::numeric_limits<float>::quiet_NaN(),
                             inf,
                             -inf};
    const std::pair<int16_t, int16_t> places[] = {{160, 100},     {0, 0},          {319, 199}, {-50, 100},
                                                  {400, 60},      {160, -40},      {160, 250}, {-32768, -32768},
                                                  {32767, 32767}, {-32768, 32767}, {37, 11}};
    long drawn = 0;
    for (const Size& size : kSizes) {
        RandomSprite f(size.w, size.h, random_);
        for (float e : factors) {
            // The smallest factors make pictures thousands of rows and
            // columns wide; the big sprites take them at the centre only.
            const bool costly = e > 0 && std::max(size.w, size.h) / e > 4000;
            for (auto [x1, y1] : places) {
                if (costly && (x1 != 160 || y1 != 100)) continue;
                drawn += scaled(x1, y1, e, f.sprite) > 0;
            }
        }
    }
    EXPECT_GT(drawn, 100);
}

// Drawings of sprites that share a width, a height or neither, at one factor
// and then at another, one after the other: each is its own picture, however
// much of the one before it shares (nothing one drawing works out may carry
// over to the next).
TEST_P(SpriteExact, ScaledDrawingsInTurnEachFollowTheFloatRules) {
    const Size sizes[] = {{16, 16}, {16, 9}, {9, 16}, {16, 16}, {40, 16}, {16, 40}, {16, 16}};
    long drawn = 0;
    for (float e : {3.7f, 10.0f, 0.5f, 2.0f, 0.1f, 0.7f})
        for (int turn = 0; turn < 2; ++turn)
            for (const Size& size : sizes) {
                RandomSprite f(size.w, size.h, random_);
                drawn += scaled(160, 100, e, f.sprite) > 0;
                drawn += scaled(23, 150, turn ? e : 1.5f, f.sprite) > 0;
            }
    EXPECT_GT(drawn, 80);
}

// The switch narrows the fast paths' vectors to a width they have, never
// beyond the processor's widest: the tests at every vector width below rely
// on it.
TEST(SpriteSwitch, NarrowsTheVectorsToAWidthThePathsHave) {
    const int widest = set_sprite_switch({}).lanes;
#if defined(__x86_64__) && defined(__SSE2__)
    EXPECT_TRUE(widest == 4 || widest == 8 || widest == 16) << widest;
#else
    EXPECT_EQ(widest, 0);
#endif
    const std::pair<int, int> asked_given[] = {{0, 16}, {1, 4}, {4, 4}, {7, 4}, {8, 8}, {15, 8}, {16, 16}, {99, 16}};
    for (auto [asked, given] : asked_given)
        for (SpritePath path : {SpritePath::fast, SpritePath::rules}) {
            const int expected = std::min(given, widest);
            const SpriteSwitch set = set_sprite_switch({path, asked});
            EXPECT_EQ(set.lanes, expected) << "asked " << asked;
            EXPECT_EQ(set.path, path);
            EXPECT_EQ(sprite_switch().lanes, expected);
            EXPECT_EQ(sprite_switch().path, path);
        }
    set_sprite_switch({});
}

// The scaled drawing's fast path takes whole rows by byte permutes where the
// processor has them (AVX-512), else column by column: each width this
// processor has, over factors that shrink and enlarge, rows near the end of
// the sprite, wide and narrow pictures inside the buffer.
TEST_P(SpriteExact, ScaledDrawingsFollowTheFloatRulesAtEveryVectorWidth) {
    const Size sizes[] = {{16, 16}, {64, 64}, {256, 256}, {400, 7}, {3, 200}, {255, 2}, {17, 9}, {100, 100}};
    const float factors[] = {0.1f, 0.5f, 0.7f, 1.5f, 2.5f, 3.0f, 3.7f, 4.2f, 5.0f, 8.0f, 10.0f, 16.0f, 1.0f / 3};
    const std::pair<int16_t, int16_t> places[] = {{160, 100}, {100, 60}, {250, 150}};
    long drawn = 0;
    const std::vector<int> widths = vector_widths();
    for (int lanes : widths) {
        const int used = set_sprite_switch({GetParam(), lanes}).lanes;
        SCOPED_TRACE("at most " + std::to_string(lanes) + " lanes, " + std::to_string(used) + " used");
        for (const Size& size : sizes) {
            RandomSprite f(size.w, size.h, random_);
            for (float e : factors)
                for (auto [x1, y1] : places) drawn += scaled(x1, y1, e, f.sprite) > 0;
        }
    }
    EXPECT_GT(drawn, static_cast<long>(widths.size()) * 8 * 13);
}

// Where x e rounds up to the width, the last column's source in the last row
// lies past the sprite and that pixel is not drawn (11 x 1 at 3.66666651:
// four columns, three drawn). A small picture inside the buffer must leave
// it out too.
TEST_P(SpriteExact, ScaledDrawingsLeaveOutSourcesPastTheSprite) {
    struct Case {
        int16_t w, h;
        float e;
        int drawn;
    };
    const Case cases[] = {
        {11, 1, 3.66666651f, 3},  {11, 1, 1.83333325f, 6},   {11, 2, 1.83333325f, 13},
        {11, 3, 1.83333325f, 14}, {11, 2, 0.916666627f, 38},
    };
    for (const Case& c : cases) {
        RandomSprite f(c.w, c.h, random_);
        for (int16_t x1 : {160, 3}) {
            scaled(x1, 100, c.e, f.sprite);
            // The pixels drawn, on a background no pixel has.
            for (auto& p : f.pixels) p = 7;
            std::memset(virtuel, 0, kScreenBytes);
            putspriteE(x1, 100, c.e, &f.sprite);
            EXPECT_EQ(std::count(virtuel, virtuel + kScreenBytes, 7), c.drawn) << c.w << "x" << c.h << " at " << c.e;
        }
    }
}

// Pictures of up to 16 columns and rows are drawn from sources computed for
// each drawing, by byte permutes for sprites up to 64 wide where the
// processor has them: at every vector width, pictures of 15 to 17 columns and
// rows (at, below and past 16), sprites on either side of 64 columns, factors
// where x e rounds up to the width in a row other than the last (the pixel
// then takes the next row's first byte), places whose picture touches the
// buffer's first and last bytes or hangs off them.
TEST_P(SpriteExact, SmallScaledPicturesFollowTheFloatRulesAtEveryVectorWidth) {
    const Size sizes[] = {{16, 16}, {17, 16}, {16, 17}, {48, 48},  {63, 20}, {64, 64},
                          {65, 65}, {100, 3}, {3, 100}, {200, 40}, {11, 20}};
    std::vector<std::pair<Size, float>> cases;
    for (const Size& size : sizes) {
        for (float e : {1.0f, 2.0f, 3.7f, 10.0f}) cases.push_back({size, e});
        // Each count of columns and rows from 15 to 17, exactly and a step
        // either side.
        for (int16_t n : {size.w, size.h})
            for (float count : {15.0f, 15.5f, 16.0f, 16.5f, 17.0f}) {
                const float e = n / count;
                for (float f : {std::nextafter(e, 0.0f), e, std::nextafter(e, 100.0f)}) cases.push_back({size, f});
            }
    }
    // Factors just below w / c whose c e rounds up to w: column c's source
    // is w, the first byte of the next source row. The sprite 40 rows high,
    // or about 12 e (some thirteen rows of picture).
    long rounded_up = 0;
    for (int16_t w = 2; w <= 100; ++w)
        for (int c = 2; c <= 15; ++c) {
            float e = static_cast<float>(w) / c;
            for (int step = 0; step < 8; ++step, e = std::nextafter(e, 0.0f))
                if (static_cast<float>(c * static_cast<double>(e)) == w && static_cast<float>(w / e) > c) {
                    cases.push_back({Size{w, 40}, e});
                    cases.push_back({Size{w, static_cast<int16_t>(12 * e + 1)}, e});
                    ++rounded_up;
                }
        }
    ASSERT_GT(rounded_up, 40);
    // Corners at and about the buffer's first and last bytes, its edges and
    // its centre.
    const std::pair<int16_t, int16_t> places[] = {{160, 100}, {8, 8},     {9, 9},    {0, 0},    {319, 199},
                                                  {311, 191}, {312, 192}, {-4, 100}, {322, 50}, {160, -3},
                                                  {160, 203}, {6, 0},     {314, 199}};
    long drawn = 0;
    const std::vector<int> widths = vector_widths();
    for (int lanes : widths) {
        const int used = set_sprite_switch({GetParam(), lanes}).lanes;
        SCOPED_TRACE("at most " + std::to_string(lanes) + " lanes, " + std::to_string(used) + " used");
        for (auto [size, e] : cases) {
            RandomSprite f(size.w, size.h, random_);
            for (auto [x1, y1] : places) drawn += scaled(x1, y1, e, f.sprite) > 0;
        }
    }
    EXPECT_GT(drawn, static_cast<long>(widths.size() * cases.size()) * 8);
}

// A destination between -1 and 0 truncates to index 0. For a 1 x 1 sprite at
// factor 1, centreX = x1 - 0.5 and centreY = y1 - 0.5, so the pixel's d =
// (y1 - 0.5) 320 + x1 - 0.5: (x1, y1) = (-160, 1) gives d = -0.5, drawn at 0,
// and (-161, 1) gives -1.5, not drawn. The grid covers such places for narrow
// pictures, where no later pixel of the row lands on index 0 again.
TEST_P(SpriteExact, ScaledDrawingsTruncateDestinationsJustBeforeTheBufferToIndexZero) {
    long drawn = 0;
    for (const Size& size : {Size{1, 1}, Size{1, 5}, Size{3, 1}, Size{2, 2}, Size{5, 3}})
        for (float e : {1.0f, 2.0f, 0.5f, 3.0f, 0.75f}) {
            RandomSprite f(size.w, size.h, random_);
            for (int16_t y1 = -1; y1 <= 3; ++y1)
                for (int16_t x1 = -170; x1 <= -150; ++x1) drawn += scaled(x1, y1, e, f.sprite) > 0;
        }
    EXPECT_GT(drawn, 0);
}

TEST_P(SpriteExact, ScaledDrawingsFollowTheFloatRulesOverARandomSample) {
    long drawn = 0, cases = 0;
    for (const Size& size : kSizes) {
        RandomSprite f(size.w, size.h, random_);
        const int count = test::sample_size(long{size.w} * size.h > 4096 ? 60 : 300, 5);
        for (int i = 0; i < count; ++i) {
            // Factors from 0.01 to 1e6, more of them near 1; now and then a
            // factor whose quotients are far from short binary fractions.
            // Pictures stay within about 4000 columns and rows, to keep the
            // time of the plainly written rules in bounds.
            const double least = std::max(0.01, std::max(size.w, size.h) / 4000.0);
            float e = random_() % 2 ? log_uniform(least, 1e6) : log_uniform(std::max(least, 0.05), 8);
            if (random_() % 8 == 0) e = static_cast<float>(1.0 / (1 + random_() % 97)) * (1 + 1e-6f * (random_() % 7));
            e = std::max(e, static_cast<float>(least));
            const int16_t x1 = random_() % 4 ? any_position(-200, 520) : position_x();
            const int16_t y1 = random_() % 4 ? any_position(-200, 400) : position_y();
            drawn += scaled(x1, y1, e, f.sprite) > 0;
            ++cases;
        }
    }
    EXPECT_GT(drawn, cases / 4);
}

// ---------------------------------------------------------------------------
// Rotated

TEST_P(SpriteExact, RotatedDrawingsFollowTheFloatRulesAtEveryAngleOfTheAnimation) {
    const std::vector<float> angles = driver_angles();
    const std::pair<int16_t, int16_t> places[] = {{152, 92}, {-3, -5}, {310, 190}};
    long drawn = 0;
    for (const Size& size : {Size{16, 16}, Size{64, 64}, Size{256, 256}, Size{17, 9}, Size{400, 7}}) {
        RandomSprite f(size.w, size.h, random_);
        for (float a : angles)
            for (auto [x1, y1] : places) {
                if (size.w == 256 && x1 != 152) continue;
                drawn += rotated(x1, y1, a, f.sprite) > 0;
            }
    }
    EXPECT_GT(drawn, 256 * 5);
}

// The rotation's fast path draws four, eight or sixteen pixels at a time, as
// the processor allows: each width the processor here has, on narrow sprites
// (where the wider ones are used), at the animation's angles and at random ones,
// inside the buffer and cut by its ends.
TEST_P(SpriteExact, RotatedDrawingsFollowTheFloatRulesAtEveryVectorWidth) {
    const std::vector<float> angles = driver_angles();
    const std::pair<int16_t, int16_t> places[] = {{152, 92}, {-3, -5}, {310, 190}, {-12, 199}, {316, -14}};
    const Size sizes[] = {{16, 16}, {1, 1}, {2, 3}, {7, 5}, {9, 17}, {32, 3}, {3, 200}, {33, 8}, {24, 2048}};
    long drawn = 0;
    const std::vector<int> widths = vector_widths();
    for (int lanes : widths) {
        const int used = set_sprite_switch({GetParam(), lanes}).lanes;
        SCOPED_TRACE("at most " + std::to_string(lanes) + " lanes, " + std::to_string(used) + " used");
        for (const Size& size : sizes) {
            RandomSprite f(size.w, size.h, random_);
            const size_t step = size.h > 100 ? 16 : 1;  // the tall sprite at every 16th angle
            for (size_t i = 0; i < angles.size(); i += step)
                for (auto [x1, y1] : places) drawn += rotated(x1, y1, angles[i], f.sprite) > 0;
            for (int i = 0; i < 40; ++i)
                drawn +=
                    rotated(position_x(), position_y(), log_uniform(1e-6, 7) * (random_() % 2 ? 1 : -1), f.sprite) > 0;
        }
    }
    EXPECT_GT(drawn, static_cast<long>(widths.size()) * 256 * 5);
}

TEST_P(SpriteExact, RotatedDrawingsFollowTheFloatRulesAtNamedAngles) {
    constexpr double pi = 3.141592653589793;
    const float inf = std::numeric_limits<float>::infinity();
    const float named[] = {0.0f,
                           -0.0f,
                           static_cast<float>(pi / 2),
                           static_cast<float>(2 * pi),
                           static_cast<float>(-2 * pi),
                           static_cast<float>(pi),
                           1e-12f,
                           -1e-12f,
                           driver_angles()[64],
                           driver_angles()[192],
                           1e-30f,
                           std::numeric_limits<float>::denorm_min(),
                           0.7f,
                           1e5f,
                           -3e7f,
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::quiet_NaN(),
                           inf,
                           -inf};
    const std::pair<int16_t, int16_t> places[] = {{100, 60},      {0, 0},       {-8, -8},  {312, 192},
                                                  {-300, 10},     {160, 199},   {319, -3}, {-32768, -32768},
                                                  {32767, 32767}, {-32768, 199}};
    for (const Size& size : kSizes) {
        RandomSprite f(size.w, size.h, random_);
        for (float a : named)
            for (auto [x1, y1] : places) {
                if (size.w == 256 && x1 != 100) continue;
                rotated(x1, y1, a, f.sprite);
            }
    }
}

// For a = m 2^-j, sin a is a minus a few parts in 2^(3j) and cos a is 1 -
// a^2 / 2: the source coordinates come out as whole numbers plus small
// multiples of 2^-j, on or within about 2^-40 of the midpoints between
// neighbouring floats (t = n - 2^-22 for n in 5..8, say) where the rounding of
// the extended result alone decides which pixel is taken.
TEST_P(SpriteExact, RotatedDrawingsFollowTheFloatRulesWhereSourcesSitOnRoundingTies) {
    std::vector<float> angles;
    for (int j = 17; j <= 28; ++j)
        for (int m : {1, 3, 5, 7})
            for (int sign : {1, -1}) angles.push_back(static_cast<float>(sign * m * std::ldexp(1.0, -j)));
    long drawn = 0;
    for (const Size& size : {Size{16, 16}, Size{17, 9}, Size{64, 64}, Size{256, 256}}) {
        RandomSprite f(size.w, size.h, random_);
        for (float a : angles)
            for (auto [x1, y1] : {std::pair<int16_t, int16_t>{100, 60}, {-5, -3}}) {
                if (size.w == 256 && x1 != 100) continue;
                drawn += rotated(x1, y1, a, f.sprite) > 0;
            }
    }
    EXPECT_GT(drawn, 0);
}

TEST_P(SpriteExact, RotatedDrawingsFollowTheFloatRulesOverARandomSample) {
    long drawn = 0, cases = 0;
    for (const Size& size : kSizes) {
        RandomSprite f(size.w, size.h, random_);
        const int count = test::sample_size(long{size.w} * size.h > 4096 ? 40 : 300, 5);
        for (int i = 0; i < count; ++i) {
            float a;
            switch (random_() % 4) {
                case 0: a = std::uniform_real_distribution<float>(-7, 7)(random_); break;
                case 1: a = std::uniform_real_distribution<float>(-1000, 1000)(random_); break;
                // Near the quarter turns, where sources sit next to whole pixels.
                case 2:
                    a = static_cast<float>((random_() % 9 - 4) * 1.5707963267948966) +
                        log_uniform(1e-9, 1e-3) * (random_() % 2 ? 1 : -1);
                    break;
                default: a = log_uniform(1e-20, 1) * (random_() % 2 ? 1 : -1); break;
            }
            const int16_t x1 = random_() % 4 ? any_position(-100, 400) : position_x();
            const int16_t y1 = random_() % 4 ? any_position(-100, 280) : position_y();
            drawn += rotated(x1, y1, a, f.sprite) > 0;
            ++cases;
        }
    }
    EXPECT_GT(drawn, cases / 4);
}

// Where the rotation's rounding is decided at its narrowest, so that a fast
// path whose decisions are a hair too bold shows. First the angles
// tools/margin_cases finds (tests/sprite_margin_angles.inc): every angle
// near which a source position crosses a float midpoint t_n = n - h_n that
// decides its truncation, taken where it comes closest (within 2^-34 to
// 2^-38). Then tiny angles: at a = h / k the position x - (y - 8) a of
// column x in row y = 8 + k lies on t_x for h = h_x (2^-25 for x = 1, 2^-24
// for 2, 2^-23 for 3-4, 2^-22 for 5-8, 2^-21 for 9-16), and 48 floats either
// side of each (every 4th under emulation) walk across it.
struct MarginAngle {
    uint32_t bits;
    int16_t w, h;
};
const MarginAngle kMarginAngles[] = {
#include "sprite_margin_angles.inc"
};

float float_of(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST_P(SpriteExact, RotatedDrawingsFollowTheFloatRulesAtTheirRoundingMargins) {
    long drawn = 0, cases = 0;
    for (int lanes : vector_widths()) {
        const int used = set_sprite_switch({GetParam(), lanes}).lanes;
        SCOPED_TRACE("at most " + std::to_string(lanes) + " lanes, " + std::to_string(used) + " used");
        std::vector<RandomSprite> sprites;
        for (const MarginAngle& m : kMarginAngles) {
            if (sprites.empty() || sprites.back().sprite.x != m.w || sprites.back().sprite.y != m.h)
                sprites.emplace_back(m.w, m.h, random_);
            drawn += rotated(100, 60, float_of(m.bits), sprites.back().sprite) > 0;
            ++cases;
        }
        RandomSprite ship(16, 16, random_);
        const int stride = kEmulated ? 4 : 1;
        for (int e = -25; e <= -21; ++e)
            for (int k = 1; k <= 8; ++k)
                for (float sign : {1.0f, -1.0f}) {
                    const float a = static_cast<float>(std::ldexp(1.0, e) / k);
                    uint32_t bits;
                    std::memcpy(&bits, &a, sizeof bits);
                    for (int step = -48; step <= 48; step += stride) {
                        drawn += rotated(100, 60, sign * float_of(bits + static_cast<uint32_t>(step)), ship.sprite) > 0;
                        ++cases;
                    }
                }
    }
    EXPECT_EQ(drawn, cases);
}

// Every drawing of an absent sprite leaves the buffer as it was.
TEST_P(SpriteExact, AnAbsentSpriteDrawsNothing) {
    tsprite none{nullptr, 16, 16};
    EXPECT_EQ(plain(10, 10, none, false), 0);
    EXPECT_EQ(plain(10, 10, none, true), 0);
    EXPECT_EQ(scaled(160, 100, 0.5f, none), 0);
    EXPECT_EQ(rotated(10, 10, 0.5f, none), 0);
}

}  // namespace
