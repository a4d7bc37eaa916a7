// The extended-precision reals of the sprite rules. Every intermediate the
// drawing rules compute in x87 80-bit extended precision goes through
// `Extended`: its construction from the integer and floating values the rules
// start from, the four operations, comparisons, rounding to float and
// truncation to an integer. On x86 it is `long double`, the 80-bit format
// itself. Elsewhere `long double` is another format (binary128 on wasm,
// binary64 on some hosts) and only approximates the rules: an exact
// emulation of the 80-bit format goes here, and the drawing code stays as it
// is.
#pragma once

#include <cmath>
#include <limits>

#if defined(__wasm__) || defined(__EMSCRIPTEN__)
#include "sprite/extended_soft.h"
#endif

namespace spritedemo {

#if defined(__x86_64__) || defined(__i386__)
static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended precision expected");
#endif

#if defined(__wasm__) || defined(__EMSCRIPTEN__)
// WebAssembly: the exact emulation (extended_soft.h), and sine and cosine
// correctly rounded, as the x86-64 library's are at the rules' angles.
using Extended = SoftExtended;
inline double rule_cos(double a) { return soft_cos(a); }
inline double rule_sin(double a) { return soft_sin(a); }
#else
class Extended {
public:
    constexpr Extended() = default;
    constexpr explicit Extended(int v) : v_(v) {}
    constexpr explicit Extended(long v) : v_(static_cast<long double>(v)) {}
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
    constexpr long trunc() const {
        long t = static_cast<long>(static_cast<double>(v_));
        if (v_ >= 0 && static_cast<long double>(t) > v_) --t;
        if (v_ < 0 && static_cast<long double>(t) < v_) ++t;
        return t;
    }

private:
    constexpr Extended(long double v, int) : v_(v) {}
    long double v_ = 0;
};

// The rules' cosine and sine of the double angle, as the C library of the
// x86-64 host gives them; a host whose library differs supplies the same
// values here.
inline double rule_cos(double a) { return std::cos(a); }
inline double rule_sin(double a) { return std::sin(a); }
#endif

}  // namespace spritedemo
