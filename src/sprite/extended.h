// The real arithmetic of the drawing rules. Every intermediate the rules
// compute in x87 80-bit extended precision goes through `Extended`: its
// construction from the integer and floating values the rules start from,
// the four operations, comparisons, rounding to float and double, and
// truncation to an integer. Where long double is the x87's 80-bit format
// (x86-64, i386) Extended is that type itself. Elsewhere (binary128 on arm64
// and in WebAssembly), and everywhere when SPRITEDEMO_SOFT_EXTENDED is
// defined (the CMake option, which proves the emulation against the x87),
// it is the exact emulation of extended_soft.h.
//
// `rule_cos` and `rule_sin` are the rules' cosine and sine of a double:
// correctly rounded on every host, so that every build computes one
// function (sincos.cpp).
#pragma once

#include <cfloat>
#include <concepts>
#include <cstdint>

#if defined(SPRITEDEMO_SOFT_EXTENDED) || LDBL_MANT_DIG != 64
#define SPRITEDEMO_EXTENDED_EMULATED 1
#include "sprite/extended_soft.h"
#if !defined(__SIZEOF_INT128__)
#error "the x87 emulation needs a 128-bit integer type"
#endif
#else
#define SPRITEDEMO_EXTENDED_EMULATED 0
#endif

namespace spritedemo {

double rule_cos(double a);
double rule_sin(double a);
// Both at once, as the rotated drawing needs them.
void rule_sincos(double a, double& sine, double& cosine);

#if SPRITEDEMO_EXTENDED_EMULATED
using Extended = soft::Extended<soft::Binary128>;
#else
static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384, "long double is the x87's 80-bit format");

class Extended {
public:
    constexpr Extended() = default;
    template <std::integral T>
    constexpr explicit Extended(T v) : v_(static_cast<long double>(v)) {}
    constexpr explicit Extended(float v) : v_(v) {}
    constexpr explicit Extended(double v) : v_(v) {}

    friend constexpr Extended operator+(Extended a, Extended b) { return Extended(a.v_ + b.v_, 0); }
    friend constexpr Extended operator-(Extended a, Extended b) { return Extended(a.v_ - b.v_, 0); }
    friend constexpr Extended operator*(Extended a, Extended b) { return Extended(a.v_ * b.v_, 0); }
    friend constexpr Extended operator/(Extended a, Extended b) { return Extended(a.v_ / b.v_, 0); }
    friend constexpr bool operator<(Extended a, Extended b) { return a.v_ < b.v_; }
    friend constexpr bool operator>(Extended a, Extended b) { return a.v_ > b.v_; }

    // Round to nearest float, as a store to a float variable does.
    constexpr float to_float() const { return static_cast<float>(v_); }
    constexpr double to_double() const { return static_cast<double>(v_); }
    // Toward zero, for |value| < 2^53, without changing the x87 rounding
    // mode: the nearest double lies in [n, n + 1] for n = trunc(value) >= 0
    // (both ends are doubles, rounding is monotonic), so its truncation is n
    // or n + 1, and n + 1 is told apart by comparing back. Likewise below 0.
    constexpr int64_t trunc() const {
        int64_t t = static_cast<int64_t>(static_cast<double>(v_));
        if (v_ >= 0 && static_cast<long double>(t) > v_) --t;
        if (v_ < 0 && static_cast<long double>(t) < v_) ++t;
        return t;
    }

private:
    constexpr Extended(long double v, int) : v_(v) {}
    long double v_ = 0;
};
#endif

}  // namespace spritedemo
