// The rules' sine and cosine (src/sprite/sincos.cpp) are the correctly
// rounded ones, on every host: against the tests' own reference (binary128
// rounded once, x87_rules.h) at the float arguments whose true values lie
// closest to a midpoint between two doubles, at the demo's own arguments,
// next to multiples of pi/2, at huge, tiny and special arguments, and over a
// random sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "demo/demo.h"
#include "emulation.h"
#include "sprite/extended.h"
#include "x87_rules.h"

namespace {

uint64_t bits_of(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

float float_of(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The first argument at which the rules' cosine or sine is not the
// reference's, or "".
std::string wrong_at(const std::vector<double>& arguments) {
    for (double x : arguments) {
        double s, c;
        spritedemo::rule_sincos(x, s, c);
        if (bits_of(c) != bits_of(test::rule_cos(x)) || bits_of(spritedemo::rule_cos(x)) != bits_of(c))
            return "cos " + std::to_string(x);
        if (bits_of(s) != bits_of(test::rule_sin(x)) || bits_of(spritedemo::rule_sin(x)) != bits_of(s))
            return "sin " + std::to_string(x);
    }
    return "";
}

// The hardest floats in [0.5, 8): a search of every float there (and in
// [-1, -0.5), which gave these negated) for the true cosine and sine nearest
// a midpoint between two doubles, the ten closest of each binade pair; the
// distance is in units of the last place. A sine or cosine accurate to a few
// units of 2^-60 cannot round these right without deciding them more closely.
struct Hard {
    uint32_t bits;
    bool cosine;
};
const Hard kHardest[] = {
    {0x3f20ea0cu, true},   // 0.628571272: cos within 2^-32.0 units of a midpoint
    {0x3f2c9ce2u, false},  // 0.674268842: sin within 2^-25.6 units of a midpoint
    {0x3f3bd3aeu, true},   // 0.733698726: cos within 2^-25.1 units of a midpoint
    {0x3f0beb6cu, true},   // 0.546561003: cos within 2^-22.8 units of a midpoint
    {0x3f428f50u, false},  // 0.759999275: sin within 2^-22.5 units of a midpoint
    {0x3f5effc6u, true},   // 0.871090293: cos within 2^-22.5 units of a midpoint
    {0x3f2a38c9u, false},  // 0.664928973: sin within 2^-22.4 units of a midpoint
    {0x3f296b56u, true},   // 0.661794066: cos within 2^-22.4 units of a midpoint
    {0x3f52e123u, true},   // 0.823747814: cos within 2^-22.4 units of a midpoint
    {0x3f45bd71u, false},  // 0.772421896: sin within 2^-22.1 units of a midpoint
    {0x3faf184du, false},  // 1.3679291: sin within 2^-26.9 units of a midpoint
    {0x3ffa7e9du, true},   // 1.95698893: cos within 2^-23.8 units of a midpoint
    {0x3fd0805bu, false},  // 1.6289171: sin within 2^-23.8 units of a midpoint
    {0x3fdc0d4eu, false},  // 1.71915603: sin within 2^-23.5 units of a midpoint
    {0x3fd9cdfeu, true},   // 1.70159888: cos within 2^-23.5 units of a midpoint
    {0x3fadae7bu, true},   // 1.35688722: cos within 2^-23.4 units of a midpoint
    {0x3fa69c34u, false},  // 1.30164194: sin within 2^-22.8 units of a midpoint
    {0x3f99f6c5u, true},   // 1.20284331: cos within 2^-22.7 units of a midpoint
    {0x3ff9e540u, false},  // 1.95230865: sin within 2^-22.3 units of a midpoint
    {0x3fd98e0bu, true},   // 1.69964731: cos within 2^-22.2 units of a midpoint
    {0x407e5c91u, false},  // 3.97439981: sin within 2^-28.0 units of a midpoint
    {0x407720e0u, false},  // 3.86138153: sin within 2^-27.3 units of a midpoint
    {0x40b6d51au, false},  // 5.71351337: sin within 2^-26.6 units of a midpoint
    {0x40cc9de3u, true},   // 6.39427328: cos within 2^-25.7 units of a midpoint
    {0x4079c39du, true},   // 3.90256429: cos within 2^-24.9 units of a midpoint
    {0x40c00274u, true},   // 6.00029945: cos within 2^-24.4 units of a midpoint
    {0x40ff20b0u, false},  // 7.97274017: sin within 2^-24.1 units of a midpoint
    {0x40da6455u, true},   // 6.82474756: cos within 2^-24.0 units of a midpoint
    {0x40353aceu, true},   // 2.83171415: cos within 2^-23.4 units of a midpoint
    {0x407be858u, false},  // 3.93605614: sin within 2^-22.9 units of a midpoint
};

TEST(RuleSinCos, TheHardestFloatArgumentsAreRoundedCorrectly) {
    std::vector<double> arguments;
    for (const Hard& h : kHardest) arguments.insert(arguments.end(), {float_of(h.bits), -float_of(h.bits)});
    EXPECT_EQ(wrong_at(arguments), "");
}

// The cosine table's steps i pi / 128 and the 256 rotation angles.
TEST(RuleSinCos, TheDemosArgumentsAreRoundedCorrectly) {
    float table[256];
    spritedemo::build_cos_table(table);
    std::vector<double> arguments;
    for (int i = 0; i < 256; ++i) {
        arguments.push_back(static_cast<double>(test::X87(i) * test::X87(std::numbers::pi) / test::X87(128)));
        arguments.push_back(spritedemo::frame_angle(table[i]));
    }
    EXPECT_EQ(wrong_at(arguments), "");
}

// Floats and doubles next to k pi/2 (where the reduced argument is small and
// the reduction must be exact), huge ones (the largest float and double,
// the double closest to a multiple of pi/2, 6381956970095103 2^797), tiny and
// subnormal ones, and powers of two.
TEST(RuleSinCos, ArgumentsNextToQuarterTurnsAndAtTheEndsAreRoundedCorrectly) {
    std::vector<double> arguments = {std::numeric_limits<float>::max(),
                                     std::numeric_limits<double>::max(),
                                     std::ldexp(6381956970095103.0, 797),
                                     std::numeric_limits<float>::denorm_min(),
                                     std::numeric_limits<double>::min(),
                                     std::numeric_limits<double>::denorm_min(),
                                     1e-300,
                                     1e22,
                                     0x1p19,
                                     0x1p19 - 0.5,
                                     0.78,
                                     std::nextafter(0.78, 0)};
    for (int e = -60; e <= 120; e += 3) arguments.push_back(std::ldexp(1.0, e));
    for (int k = -2000; k <= 2000; k += k > -40 && k < 40 ? 1 : 37) {
        const double t = k * (std::numbers::pi / 2);
        const float f = static_cast<float>(t);
        for (int step = -2; step <= 2; ++step) {
            float g = f;
            double d = t;
            for (int i = 0; i < std::abs(step); ++i) {
                g = std::nextafter(g, step < 0 ? -HUGE_VALF : HUGE_VALF);
                d = std::nextafter(d, step < 0 ? -HUGE_VAL : HUGE_VAL);
            }
            arguments.insert(arguments.end(), {g, d});
        }
    }
    const size_t count = arguments.size();
    for (size_t i = 0; i < count; ++i) arguments.push_back(-arguments[i]);
    EXPECT_EQ(wrong_at(arguments), "");
}

TEST(RuleSinCos, ZerosKeepTheirSignAndNonFiniteArgumentsGiveNaN) {
    EXPECT_EQ(bits_of(spritedemo::rule_sin(-0.0)), bits_of(-0.0));
    EXPECT_EQ(bits_of(spritedemo::rule_sin(0.0)), bits_of(0.0));
    EXPECT_EQ(spritedemo::rule_cos(-0.0), 1.0);
    for (double x : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        EXPECT_TRUE(std::isnan(spritedemo::rule_cos(x)));
        EXPECT_TRUE(std::isnan(spritedemo::rule_sin(x)));
    }
}

// Floats of every size and sign, and doubles from -8 to 8.
TEST(RuleSinCos, ARandomSampleIsRoundedCorrectly) {
    std::mt19937_64 random(2024);
    std::vector<double> arguments;
    for (int i = 0; i < test::sample_size(200000); ++i) {
        const uint32_t bits = static_cast<uint32_t>(random());
        const float f = float_of(bits);
        if (std::isfinite(f)) arguments.push_back(f);
        arguments.push_back(std::uniform_real_distribution<double>(-8, 8)(random));
    }
    EXPECT_EQ(wrong_at(arguments), "");
}

}  // namespace
