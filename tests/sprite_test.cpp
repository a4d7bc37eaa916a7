// Sprites: capture, opaque, transparent, scaled and rotated drawing, the
// exact pictures the float rules give, and bounds whatever the arguments.
#include "sprite/sprite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "demo/demo.h"
#include "display/display.h"
#include "sprite_paths.h"
#include "x87_rules.h"

namespace {

using namespace spritedemo;

constexpr int kAbsent = -1;

// A 16 x 16 sprite whose every pixel value is its own index y * 16 + x.
struct IndexSprite {
    IndexSprite(int16_t w = 16, int16_t h = 16) : pixels(static_cast<size_t>(w * h)) {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i);
        sprite.graphics = pixels.data();
        sprite.x = w;
        sprite.y = h;
    }
    std::vector<unsigned char> pixels;
    tsprite sprite;
};

// Draws twice, on backgrounds 0 and 1: a destination pixel was written when
// both runs agree. Returns the source index taken by each back-buffer byte,
// or kAbsent.
template <typename Draw>
std::vector<int> written(Draw draw) {
    std::vector<int> result(kScreenBytes, kAbsent);
    std::memset(virtuel, 0, kScreenBytes);
    draw();
    std::vector<unsigned char> first(virtuel, virtuel + kScreenBytes);
    std::memset(virtuel, 1, kScreenBytes);
    draw();
    for (int i = 0; i < kScreenBytes; ++i)
        if (first[i] == virtuel[i]) result[i] = virtuel[i];
    return result;
}

int count_written(const std::vector<int>& w) {
    return static_cast<int>(std::count_if(w.begin(), w.end(), [](int v) { return v != kAbsent; }));
}

// Success when `draw` leaves every back-buffer byte as it was, whatever the
// background (a draw that writes the background's own value is caught by the
// other backgrounds).
template <typename Draw>
::testing::AssertionResult draws_nothing(Draw draw) {
    for (unsigned char background : {0, 2, 5, 255}) {
        std::memset(virtuel, background, kScreenBytes);
        draw();
        for (int i = 0; i < kScreenBytes; ++i)
            if (virtuel[i] != background)
                return ::testing::AssertionFailure() << "byte " << i % 320 << "," << i / 320 << " became "
                                                     << int{virtuel[i]} << " on background " << int{background};
    }
    return ::testing::AssertionSuccess();
}

// Source index taken by box pixel (x, y) of a box at (x1, y1).
int at(const std::vector<int>& w, int x1, int y1, int x, int y) { return w[(y1 + y) * 320 + x1 + x]; }
int src(int column, int row) { return row * 16 + column; }

// ---------------------------------------------------------------------------
// Capture

TEST(Getsprite, CopiesTheRectangleWithTheStoreRowStride) {
    for (uint32_t i = 0; i < taille; ++i) bitmap[i] = static_cast<unsigned char>(255 - i);
    tsprite whole;
    getsprite(0, 0, largeur, hauteur, &whole);
    ASSERT_EQ(whole.x, 16);
    ASSERT_EQ(whole.y, 16);
    EXPECT_EQ(std::memcmp(whole.graphics, bitmap, 256), 0);

    tsprite part;
    getsprite(3, 5, 4, 2, &part);
    const std::vector<unsigned char> expected = {bitmap[83], bitmap[84],  bitmap[85],  bitmap[86],
                                                 bitmap[99], bitmap[100], bitmap[101], bitmap[102]};
    EXPECT_EQ(std::vector<unsigned char>(part.graphics, part.graphics + 8), expected);
    delete[] whole.graphics;
    delete[] part.graphics;
}

TEST(Getsprite, RectanglesOutsideTheStoreReadZeroAndImpossibleSizesGiveAnEmptySprite) {
    for (uint32_t i = 0; i < taille; ++i) bitmap[i] = 7;
    tsprite s;
    getsprite(14, -1, 4, 3, &s);  // columns 14-17, rows -1..1
    ASSERT_EQ(s.x, 4);
    const std::vector<unsigned char> expected = {0, 0, 0, 0, 7, 7, 0, 0, 7, 7, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(s.graphics, s.graphics + 12), expected);
    delete[] s.graphics;

    for (auto [w, h] : {std::pair<int16_t, int16_t>{300, 300}, {32767, 3}}) {
        tsprite big;
        getsprite(0, 0, w, h, &big);  // more than 65535 bytes
        EXPECT_EQ(big.x, 0);
        EXPECT_EQ(big.y, 0);
        EXPECT_TRUE(draws_nothing([&] {
            putsprite(0, 0, &big);
            putspriteE(160, 100, 0.5f, &big);
            putspriteR(0, 0, 1.0f, &big);
        }));
    }
}

// ---------------------------------------------------------------------------
// Opaque and transparent

class Putsprite : public test::SpritePaths {};
SPRITE_PATHS(Putsprite);

TEST_P(Putsprite, WritesExactlyTheSpriteRectangle) {
    IndexSprite f;
    auto w = written([&] { putsprite(152, 92, &f.sprite); });
    EXPECT_EQ(count_written(w), 256);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(at(w, 152, 92, x, y), src(x, y));
}

TEST_P(Putsprite, ZeroPixelsAreDrawnOpaqueAndSkippedTransparent) {
    std::vector<unsigned char> zeros(16 * 16, 0);
    tsprite blank{zeros.data(), 16, 16};
    EXPECT_TRUE(draws_nothing([&] { putspriteT(152, 92, &blank); }));
    std::memset(virtuel, 2, kScreenBytes);
    putsprite(152, 92, &blank);
    for (int i = 0; i < kScreenBytes; ++i) {
        const int x = i % 320, y = i / 320;
        const bool inside = x >= 152 && x < 168 && y >= 92 && y < 108;
        ASSERT_EQ(virtuel[i], inside ? 0 : 2) << x << "," << y;
    }
    // Transparent: index sprite's pixel 0 keeps the background, others drawn.
    IndexSprite f;
    std::memset(virtuel, 2, kScreenBytes);
    putspriteT(152, 92, &f.sprite);
    EXPECT_EQ(virtuel[92 * 320 + 152], 2);
    EXPECT_EQ(virtuel[92 * 320 + 153], 1);
    EXPECT_EQ(virtuel[107 * 320 + 167], 255);
}

TEST_P(Putsprite, EmptySpritesDrawNothing) {
    unsigned char one = 9;
    for (auto [w, h] : {std::pair<int16_t, int16_t>{0, 16}, {16, 0}, {-4, 3}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        tsprite s{&one, w, h};
        EXPECT_TRUE(draws_nothing([&] {
            putsprite(10, 10, &s);
            putspriteT(10, 10, &s);
            putspriteE(100, 100, 0.1f, &s);
            putspriteR(10, 10, 0.5f, &s);
        }));
    }
}

// Destinations partly or wholly outside the back buffer: only the pixels
// whose byte lies inside it are written (rows continue into the next row,
// as the row-major index gives).
TEST_P(Putsprite, DestinationsOutsideTheBackBufferAreCut) {
    struct Case {
        int16_t x1, y1;
        int pixels;
    };
    const Case cases[] = {
        {0, -1, 240},         // row -1 is before the buffer
        {304, 199, 16},       // only the first row is inside
        {-8, 0, 256 - 8},     // row 0's first 8 bytes are before the buffer
        {312, 184, 248},      // wraps into the next rows; the last 8 bytes are past the end
        {-32768, -32768, 0},  // far before the buffer
        {32767, 32767, 0},    // far past it
        {0, 200, 0},          // starts just past the end
    };
    IndexSprite f;
    for (const Case& c : cases) {
        for (bool transparent : {false, true}) {
            auto w =
                written([&] { transparent ? putspriteT(c.x1, c.y1, &f.sprite) : putsprite(c.x1, c.y1, &f.sprite); });
            // Transparent drawing leaves pixel 0 out when it is inside.
            const int zero_inside = transparent && (c.y1 * 320 + c.x1 >= 0 && c.y1 * 320 + c.x1 < kScreenBytes);
            EXPECT_EQ(count_written(w), c.pixels - zero_inside) << c.x1 << "," << c.y1 << " " << transparent;
        }
    }
}

// ---------------------------------------------------------------------------
// Scaled

class PutspriteE : public test::SpritePaths {};
SPRITE_PATHS(PutspriteE);

TEST_P(PutspriteE, TenthGivesTenByTenBlocksOverTheCentre) {
    IndexSprite f;
    auto w = written([&] { putspriteE(160, 100, 0.1f, &f.sprite); });
    EXPECT_EQ(count_written(w), 160 * 160);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool inside = x >= 80 && x <= 239 && y >= 20 && y <= 179;
            ASSERT_EQ(w[y * 320 + x], inside ? src((x - 80) / 10, (y - 20) / 10) : kAbsent) << x << "," << y;
        }
}

TEST_P(PutspriteE, FactorsOneAndTwo) {
    IndexSprite f;
    auto one = written([&] { putspriteE(100, 50, 1.0f, &f.sprite); });
    EXPECT_EQ(count_written(one), 256);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(at(one, 92, 42, x, y), src(x, y));

    auto two = written([&] { putspriteE(100, 50, 2.0f, &f.sprite); });
    EXPECT_EQ(count_written(two), 64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(at(two, 96, 46, x, y), src(2 * x, 2 * y));
}

TEST_P(PutspriteE, AFractionalCornerMovesTheWholeIndexByHalfARow) {
    // Height 15 at factor 1: sy = 15, centreY = 28 - 7.5 = 20.5; centreX = 160 - 8 = 152.
    IndexSprite f(16, 15);
    auto w = written([&] { putspriteE(160, 28, 1.0f, &f.sprite); });
    EXPECT_EQ(count_written(w), 16 * 15);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(w[(20 + y) * 320 + 152 + x + 160], y * 16 + x) << x << "," << y;
}

// Every count below follows from the scaling rule: the box is sx = float(16 /
// f) wide and sy high, centred at (x1 - sx / 2, y1 - sy / 2); box pixel (x, y)
// goes to back-buffer byte trunc((y + centreY) * 320 + x + centreX) when that
// index is above -1 and below 64000, rows and columns stop at 32767.
//
// (0, 0, 0.1): 16 / 0.1f = 159.9999976 rounds to the float 160, so the box is
// 160 x 160 with centre (-80, -80) and byte (y - 80) * 320 + x - 80. Rows
// y < 80 are all before the buffer; row 80 starts at -80, so its x = 80..159
// land (80 bytes); rows 81-159 land whole (79 x 160); the last byte is
// 79 * 320 + 79 = 25359. Sources trunc(y * 0.1f) * 16 + trunc(x * 0.1f)
// stay below 256.
// (319, 199, 0.1): centre (239, 119), byte (y + 119) * 320 + x + 239. Rows
// 0-79 end at most at 198 * 320 + 159 + 239 < 64000 (80 x 160); row 80
// starts at 199 * 320 + 239 = 63919, so x = 0..80 land (81 bytes); row 81
// starts at 64239, past the end.
// (160, 100, 1e-30): sx = sy = 1.6e31 rounds the centre to (-8e30, -8e30):
// every byte is about -2.6e33, before the buffer.
// (160, 100, 1e-45): 16 / 1.4e-45 overflows the float, sx = sy = +inf, the
// centre is -inf and every byte -inf.
// (-32768, 32767, 0.001): sx = sy = 15999.999, the centre row is
// float(32767 - 8000) = 24767: the first row starts at 24767 * 320 - 40768,
// far past the end, and so does every later one.
// (160, 100, 1e30): the box is a single pixel, at 100 * 320 + 160.
// (160, 100, 3): sx = sy = 5.33, a 6 x 6 box with fractional centre
// (157.33, 97.33), all inside.
TEST_P(PutspriteE, ArbitraryFactorsAndPlacesStayInsideAndFinish) {
    IndexSprite f;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int16_t x1, y1;
        float echelle;
        int pixels;
    };
    const Case cases[] = {
        {160, 100, 0.0f, 0},         {160, 100, -0.1f, 0},
        {160, 100, nan, 0},          {160, 100, inf, 0},
        {160, 100, -inf, 0},         {160, 100, 1e-30f, 0},
        {160, 100, 1e-45f, 0},       {160, 100, 1e30f, 1},
        {0, 0, 0.1f, 80 + 79 * 160}, {319, 199, 0.1f, 80 * 160 + 81},
        {-32768, -32768, 0.1f, 0},   {32767, 32767, 0.1f, 0},
        {-32768, 32767, 0.001f, 0},  {160, 100, 3.0f, 36},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto w = written([&] { putspriteE(c.x1, c.y1, c.echelle, &f.sprite); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(count_written(w), c.pixels) << c.x1 << "," << c.y1 << " " << c.echelle;
        EXPECT_LT(seconds, 5.0) << c.echelle;
    }
}

// ---------------------------------------------------------------------------
// Rotated

class PutspriteR : public test::SpritePaths {};
SPRITE_PATHS(PutspriteR);

constexpr int16_t kX = 100, kY = 60;

std::vector<int> rotated(float angle) {
    IndexSprite f;
    return written([&] { putspriteR(kX, kY, angle, &f.sprite); });
}

// The rotation rule worked out here, pixel by pixel, with its products and
// sums in `Real`: the rule's own x87 extended type (test::X87, whatever the
// host's long double is), or double to show what a narrower intermediate
// would decide. Returns the source index each pixel of the 16 x 16 box
// takes, row-major, or kAbsent.
template <typename Real>
std::vector<int> rotation_rule(float angle) {
    const Real c = test::rule_cos(static_cast<double>(angle));
    const Real s = test::rule_sin(static_cast<double>(angle));
    std::vector<int> box(256, kAbsent);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const float centreX = static_cast<float>(x - 8), centreY = static_cast<float>(y - 8);
            const float tx =
                static_cast<float>(static_cast<Real>(centreX) * c - static_cast<Real>(centreY) * s + Real(8));
            const float ty =
                static_cast<float>(static_cast<Real>(centreX) * s + static_cast<Real>(centreY) * c + Real(8));
            if (tx > 0 && ty > 0 && tx < 16 && ty < 16)
                box[y * 16 + x] =
                    static_cast<int>(static_cast<Real>(static_cast<int>(ty) * 16) + static_cast<Real>(tx));
        }
    return box;
}

// Every byte of `w` outside the box at (kX, kY) is unwritten, and the box
// holds `box` (row-major, as rotation_rule gives).
void expect_box(const std::vector<int>& w, const std::vector<int>& box) {
    for (int i = 0; i < kScreenBytes; ++i) {
        const int x = i % 320 - kX, y = i / 320 - kY;
        const bool in_box = x >= 0 && x < 16 && y >= 0 && y < 16;
        ASSERT_EQ(w[i], in_box ? box[y * 16 + x] : kAbsent) << "box pixel " << x << "," << y;
    }
}

TEST_P(PutspriteR, AngleZeroKeepsEveryPixelButTheTopRowAndLeftColumn) {
    auto w = rotated(0.0f);
    EXPECT_EQ(count_written(w), 225);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(at(w, kX, kY, x, y), x && y ? src(x, y) : kAbsent) << x << "," << y;
}

TEST_P(PutspriteR, TheFloatNearestAQuarterTurnIsNotAnExactQuarterTurn) {
    const float quarter = 1.5707964f;
    ASSERT_EQ(quarter, static_cast<float>(std::numbers::pi / 2));
    auto w = rotated(quarter);
    EXPECT_EQ(count_written(w), 233);
    int own = 0, column_before = 0, row_before = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int s = at(w, kX, kY, x, y);
            const bool blank = y == 0 || (x == 0 && y >= 9);
            ASSERT_EQ(s == kAbsent, blank) << x << "," << y;
            if (blank) continue;
            // Source column 16 - y of row x, or the column or row before it.
            if (s == src(16 - y, x))
                ++own;
            else if (s == src(15 - y, x))
                ++column_before;
            else if (x > 0 && s == src(16 - y, x - 1))
                ++row_before;
            else
                ADD_FAILURE() << "destination " << x << "," << y << " took source " << s % 16 << "," << s / 16;
        }
    EXPECT_EQ(own, 171);
    EXPECT_EQ(column_before, 31);
    EXPECT_EQ(row_before, 31);
    EXPECT_EQ(at(w, kX, kY, 15, 15), src(0, 15));
    EXPECT_EQ(at(w, kX, kY, 1, 15), src(1, 0));
    EXPECT_EQ(at(w, kX, kY, 11, 12), src(3, 11));
}

TEST_P(PutspriteR, TwoPiAsAFloatIsNotAngleZero) {
    const float two_pi = 6.2831855f;
    ASSERT_EQ(two_pi, static_cast<float>(2 * std::numbers::pi));
    auto w = rotated(two_pi);
    EXPECT_EQ(count_written(w), 241);
    int own = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int s = at(w, kX, kY, x, y);
            const bool extra = (y == 0 && x >= 8) || (x == 0 && y >= 1 && y <= 8);
            ASSERT_EQ(s != kAbsent, (x && y) || extra) << x << "," << y;
            if (s == kAbsent) continue;
            // Its own pixel, or the one to the left, above, or both.
            const bool near = s == src(x, y) || (x > 0 && s == src(x - 1, y)) || (y > 0 && s == src(x, y - 1)) ||
                              (x > 0 && y > 0 && s == src(x - 1, y - 1));
            EXPECT_TRUE(near) << x << "," << y << " took " << s % 16 << "," << s / 16;
            own += s == src(x, y);
        }
    EXPECT_EQ(own, 93);
    EXPECT_EQ(at(w, kX, kY, 15, 15), src(14, 15));
    EXPECT_EQ(at(w, kX, kY, 1, 1), src(1, 0));
}

TEST_P(PutspriteR, TinyAnglesShowTheStrictLowerBounds) {
    struct Case {
        float angle;
        int top_from, top_to;    // top row columns added
        int left_from, left_to;  // left column rows added
    };
    for (const Case& c : {Case{1e-12f, 9, 15, 1, 7}, Case{-1e-12f, 1, 7, 9, 15}}) {
        SCOPED_TRACE(c.angle);
        auto w = rotated(c.angle);
        EXPECT_EQ(count_written(w), 225 + 14);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool extra =
                    (y == 0 && x >= c.top_from && x <= c.top_to) || (x == 0 && y >= c.left_from && y <= c.left_to);
                ASSERT_EQ(at(w, kX, kY, x, y), (x && y) || extra ? src(x, y) : kAbsent) << x << "," << y;
            }
    }
}

TEST_P(PutspriteR, OutsideTheRotatedSpriteTheBackgroundStaysAndZerosAreWritten) {
    std::vector<unsigned char> zeros(256, 0);
    tsprite blank{zeros.data(), 16, 16};
    std::memset(virtuel, 4, kScreenBytes);
    putspriteR(kX, kY, 0.7f, &blank);
    int zero = 0;
    for (int i = 0; i < kScreenBytes; ++i) {
        const int x = i % 320 - kX, y = i / 320 - kY;
        const bool in_box = x >= 0 && x < 16 && y >= 0 && y < 16;
        if (!in_box) {
            ASSERT_EQ(virtuel[i], 4);
        }
        zero += virtuel[i] == 0;
    }
    // A turned 16 x 16 square covers most of its box but not its corners.
    EXPECT_GT(zero, 150);
    EXPECT_LT(zero, 256);
    // Which box pixels are written depends on the angle alone, not on the
    // values: exactly those the index sprite gets, exactly those the rule picks.
    const int blank_written = count_written(written([&] { putspriteR(kX, kY, 0.7f, &blank); }));
    const int index_written = count_written(rotated(0.7f));
    EXPECT_EQ(blank_written, index_written);
    EXPECT_EQ(zero, index_written);
    EXPECT_EQ(index_written, count_written(rotation_rule<test::X87>(0.7f)));
}

// The animation's frame 64 turns by 2 pi cos(pi / 2) as floats, about 3.8e-16:
// cos is then 1 and sin the angle. On the left column tx is -8 plus a tiny
// centreY * sin, then 8 again (on the top row ty likewise): in the x87's
// extended precision the tiny term survives and decides the strict > 0
// test, in double a term below half a unit of 8 is rounded away and the
// pixel is not written. Exactly two pixels are decided that way; the drawing
// must agree with the extended rule there and everywhere else. (test::X87 is
// the x87 format on every host, so this holds wherever long double is double
// too, or wider.)
TEST_P(PutspriteR, FrameSixtyFourIsDecidedByTheExtendedProducts) {
    float table[256];
    build_cos_table(table);
    const float angle = frame_angle(table[64]);
    ASSERT_GT(angle, 0.0f);
    ASSERT_LT(angle, 1e-15f);

    const std::vector<int> extended = rotation_rule<test::X87>(angle), plain = rotation_rule<double>(angle);
    std::vector<std::pair<int, int>> differ;
    for (int i = 0; i < 256; ++i)
        if (extended[i] != plain[i]) differ.emplace_back(i % 16, i / 16);
    ASSERT_EQ(differ.size(), 2u);
    const bool one_each =
        (differ[0].first == 0 && differ[1].second == 0) || (differ[0].second == 0 && differ[1].first == 0);
    EXPECT_TRUE(one_each) << differ[0].first << "," << differ[0].second << " and " << differ[1].first << ","
                          << differ[1].second;

    const std::vector<int> w = rotated(angle);
    for (auto [x, y] : differ) EXPECT_EQ(at(w, kX, kY, x, y), extended[y * 16 + x]) << x << "," << y;
    expect_box(w, extended);
}

TEST_P(PutspriteR, NonFiniteAnglesAndFarBoxesWriteNothingOutside) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float angle : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
        EXPECT_EQ(count_written(rotated(angle)), 0) << angle;
    IndexSprite f;
    struct Case {
        int16_t x1, y1;
        int pixels;
    };
    for (const Case& c : {Case{-32768, -32768, 0}, Case{32767, 32767, 0}, Case{0, -2, 225 - 15}, Case{310, 199, 0}})
        EXPECT_EQ(count_written(written([&] { putspriteR(c.x1, c.y1, 0.0f, &f.sprite); })), c.pixels)
            << c.x1 << "," << c.y1;
}

}  // namespace
