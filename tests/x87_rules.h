// The drawing rules' arithmetic for tests that write the rules out plainly,
// stated apart from the code under test:
//
// - test::X87, the x87's 80-bit extended type: long double where it is that
//   format (x86-64, i386: the hardware itself, also when the code under test
//   emulates it); elsewhere test::IntegerX87, the format worked out here with
//   integer arithmetic only (128-bit integers, which every host without an
//   x87 has), a different way from the code's emulation. On x86-64 the tests
//   prove IntegerX87 against the hardware.
// - test::rule_cos and test::rule_sin, the correctly rounded cosine and sine:
//   a binary128 library function (glibc's cosf128 beside the x87, the
//   library's cosl where long double is binary128) rounded to double, which
//   is the correctly rounded result unless the binary128 value lies within a
//   few units of a midpoint between two doubles; the functions refuse such an
//   argument (std::abort) rather than guess.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace test {

#if defined(__SIZEOF_INT128__)
// An x87 extended value: the sign, a 64-bit significand whose top bit is set,
// and an exponent (the value is significand 2^exponent), or zero, infinity,
// NaN. Every operation forms its exact result (a 128-bit significand and a
// sticky bit for anything below it) and rounds that once to 64 bits, to
// nearest, ties to even. The exponent is not bounded: the rules never come
// near the x87's range.
class IntegerX87 {
public:
    IntegerX87() = default;
    template <std::integral T>
    IntegerX87(T v) {
        if (v == 0) return;
        negative_ = v < 0;
        const uint64_t magnitude = negative_ ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        *this = rounded(negative_, magnitude, 0, false);
    }
    IntegerX87(float v) { *this = from_binary<uint32_t, 23, 8>(v); }
    IntegerX87(double v) { *this = from_binary<uint64_t, 52, 11>(v); }

    explicit operator float() const { return to_binary<float, 24, -126>(); }
    explicit operator double() const { return to_binary<double, 53, -1022>(); }
    template <std::integral T>
    explicit operator T() const {
        // Toward zero; the values the rules truncate fit 63 bits.
        if (kind_ != kFinite || exponent_ <= -64) return 0;
        const uint64_t magnitude = exponent_ >= 0 ? significand_ << exponent_ : significand_ >> -exponent_;
        const int64_t v = static_cast<int64_t>(magnitude);
        return static_cast<T>(negative_ ? -v : v);
    }

    friend IntegerX87 operator-(IntegerX87 a) {
        a.negative_ = !a.negative_;
        return a;
    }
    friend IntegerX87 operator+(IntegerX87 a, IntegerX87 b) { return sum(a, b); }
    friend IntegerX87 operator-(IntegerX87 a, IntegerX87 b) { return sum(a, -b); }
    friend IntegerX87 operator*(IntegerX87 a, IntegerX87 b) {
        const bool negative = a.negative_ != b.negative_;
        if (a.kind_ == kNaN || b.kind_ == kNaN) return nan();
        if (a.kind_ == kInfinite || b.kind_ == kInfinite) {
            if (a.kind_ == kZero || b.kind_ == kZero) return nan();
            return infinity(negative);
        }
        if (a.kind_ == kZero || b.kind_ == kZero) return zero(negative);
        const Wide product = Wide{a.significand_} * b.significand_;
        return rounded(negative, product, a.exponent_ + b.exponent_, false);
    }
    friend IntegerX87 operator/(IntegerX87 a, IntegerX87 b) {
        const bool negative = a.negative_ != b.negative_;
        if (a.kind_ == kNaN || b.kind_ == kNaN) return nan();
        if (a.kind_ == kInfinite) return b.kind_ == kInfinite ? nan() : infinity(negative);
        if (b.kind_ == kInfinite) return zero(negative);
        if (b.kind_ == kZero) return a.kind_ == kZero ? nan() : infinity(negative);
        if (a.kind_ == kZero) return zero(negative);
        // Long division to 128 quotient bits: a's significand halved first
        // when it is the larger, so that the quotient's top bit is bit 127.
        int exponent = a.exponent_ - b.exponent_ - 128;
        Wide numerator = Wide{a.significand_} << 64;
        if (a.significand_ >= b.significand_) {
            numerator >>= 1;
            ++exponent;
        }
        const Wide high = numerator / b.significand_, rest = numerator % b.significand_;
        const Wide low = (rest << 64) / b.significand_, last = (rest << 64) % b.significand_;
        return rounded(negative, high << 64 | low, exponent, last != 0);
    }

    template <class T>
    requires std::is_arithmetic_v<T>
    friend IntegerX87 operator+(IntegerX87 a, T b) { return a + IntegerX87(b); }
    template <class T>
    requires std::is_arithmetic_v<T>
    friend IntegerX87 operator+(T a, IntegerX87 b) { return IntegerX87(a) + b; }
    template <class T>
    requires std::is_arithmetic_v<T>
    friend IntegerX87 operator-(IntegerX87 a, T b) { return a - IntegerX87(b); }
    template <class T>
    requires std::is_arithmetic_v<T>
    friend IntegerX87 operator-(T a, IntegerX87 b) { return IntegerX87(a) - b; }
    template <class T>
    requires std::is_arithmetic_v<T>
    friend IntegerX87 operator*(IntegerX87 a, T b) { return a * IntegerX87(b); }
    template <class T>
    requires std::is_arithmetic_v<T>
    friend IntegerX87 operator*(T a, IntegerX87 b) { return IntegerX87(a) * b; }
    template <class T>
    requires std::is_arithmetic_v<T>
    friend IntegerX87 operator/(IntegerX87 a, T b) { return a / IntegerX87(b); }
    template <class T>
    requires std::is_arithmetic_v<T>
    friend IntegerX87 operator/(T a, IntegerX87 b) { return IntegerX87(a) / b; }

    // -1, 0, 1, or 2 when unordered (a NaN).
    friend int compare(IntegerX87 a, IntegerX87 b) {
        if (a.kind_ == kNaN || b.kind_ == kNaN) return 2;
        const int sa = a.sign(), sb = b.sign();
        if (sa != sb) return sa < sb ? -1 : 1;
        if (sa == 0) return 0;
        // Same sign: compare magnitudes, then flip for negatives.
        int m = 0;
        if (a.kind_ != b.kind_)
            m = a.kind_ == kInfinite ? 1 : -1;
        else if (a.kind_ == kFinite) {
            if (a.exponent_ != b.exponent_)
                m = a.exponent_ < b.exponent_ ? -1 : 1;
            else if (a.significand_ != b.significand_)
                m = a.significand_ < b.significand_ ? -1 : 1;
        }
        return sa > 0 ? m : -m;
    }
    friend bool operator<(IntegerX87 a, IntegerX87 b) { return compare(a, b) == -1; }
    friend bool operator>(IntegerX87 a, IntegerX87 b) { return compare(a, b) == 1; }
    friend bool operator==(IntegerX87 a, IntegerX87 b) { return compare(a, b) == 0; }

    // The parts, for tests that compare with the hardware.
    bool negative() const { return negative_; }
    bool is_nan() const { return kind_ == kNaN; }
    bool is_infinite() const { return kind_ == kInfinite; }
    bool is_zero() const { return kind_ == kZero; }
    uint64_t significand() const { return significand_; }
    int exponent() const { return exponent_; }

private:
    using Wide = unsigned __int128;
    enum Kind : uint8_t { kZero, kFinite, kInfinite, kNaN };

    static IntegerX87 zero(bool negative) {
        IntegerX87 v;
        v.negative_ = negative;
        return v;
    }
    static IntegerX87 infinity(bool negative) {
        IntegerX87 v;
        v.kind_ = kInfinite;
        v.negative_ = negative;
        return v;
    }
    static IntegerX87 nan() {
        IntegerX87 v;
        v.kind_ = kNaN;
        return v;
    }
    int sign() const { return kind_ == kZero ? 0 : negative_ ? -1 : 1; }

    // (magnitude + s) 2^exponent, s in (0, 1) when sticky, 0 otherwise,
    // rounded to 64 bits.
    static IntegerX87 rounded(bool negative, Wide magnitude, int exponent, bool sticky) {
        if (magnitude == 0) return zero(negative);  // the rules never leave only a sticky bit
        while (!(magnitude >> 127)) {
            magnitude <<= 1;
            --exponent;
        }
        uint64_t kept = static_cast<uint64_t>(magnitude >> 64);
        const uint64_t below = static_cast<uint64_t>(magnitude);
        const bool half = below >> 63, beyond = (below << 1) != 0 || sticky;
        exponent += 64;
        if (half && (beyond || (kept & 1))) {
            if (++kept == 0) {
                kept = uint64_t{1} << 63;
                ++exponent;
            }
        }
        IntegerX87 v;
        v.kind_ = kFinite;
        v.negative_ = negative;
        v.significand_ = kept;
        v.exponent_ = exponent;
        return v;
    }

    static IntegerX87 sum(IntegerX87 a, IntegerX87 b) {
        if (a.kind_ == kNaN || b.kind_ == kNaN) return nan();
        if (a.kind_ == kInfinite || b.kind_ == kInfinite) {
            if (a.kind_ == kInfinite && b.kind_ == kInfinite && a.negative_ != b.negative_) return nan();
            return a.kind_ == kInfinite ? a : b;
        }
        if (b.kind_ == kZero) return a.kind_ == kZero ? zero(a.negative_ && b.negative_) : a;
        if (a.kind_ == kZero) return b;
        if (a.exponent_ < b.exponent_ || (a.exponent_ == b.exponent_ && a.significand_ < b.significand_))
            std::swap(a, b);
        // |a| >= |b|. a's significand at bits 63-126, b's shifted by the
        // exponents' difference; what falls below bit 0 is sticky.
        const int shift = a.exponent_ - b.exponent_;
        const Wide high = Wide{a.significand_} << 63;
        Wide low = 0;
        bool sticky = false;
        if (shift < 127) {
            const Wide placed = Wide{b.significand_} << 63;
            low = placed >> shift;
            sticky = shift > 0 && (placed << (128 - shift)) != 0;
        } else {
            sticky = true;
        }
        const int exponent = a.exponent_ - 63;
        if (a.negative_ == b.negative_) return rounded(a.negative_, high + low, exponent, sticky);
        // high - (low + s) = (high - low - 1) + (1 - s).
        const Wide difference = high - low - (sticky ? 1 : 0);
        if (difference == 0 && !sticky) return zero(false);
        return rounded(a.negative_, difference, exponent, sticky);
    }

    template <class Bits, int FractionBits, int ExponentBits, class Float>
    static IntegerX87 from_binary(Float f) {
        Bits bits;
        std::memcpy(&bits, &f, sizeof bits);
        const bool negative = bits >> (FractionBits + ExponentBits);
        const int bias = (1 << (ExponentBits - 1)) - 1, all = (1 << ExponentBits) - 1;
        const int biased = static_cast<int>(bits >> FractionBits) & all;
        const Bits fraction = bits & ((Bits{1} << FractionBits) - 1);
        if (biased == all) return fraction ? nan() : infinity(negative);
        if (biased == 0 && fraction == 0) return zero(negative);
        const Bits significand = biased ? fraction | Bits{1} << FractionBits : fraction;
        const int exponent = (biased ? biased : 1) - bias - FractionBits;
        return rounded(negative, significand, exponent, false);
    }

    // Rounded once to `Digits` bits, with the format's gradual underflow
    // below 2^MinExponent; an overflow gives infinity.
    template <class Float, int Digits, int MinExponent>
    Float to_binary() const {
        if (kind_ == kNaN) return std::numeric_limits<Float>::quiet_NaN();
        if (kind_ == kInfinite)
            return negative_ ? -std::numeric_limits<Float>::infinity() : std::numeric_limits<Float>::infinity();
        if (kind_ == kZero) return negative_ ? -Float{0} : Float{0};
        // The unit of the last bit kept, then the significand in that unit.
        const int top = exponent_ + 63;
        const int unit = std::max(top - (Digits - 1), MinExponent - (Digits - 1));
        const int drop = unit - exponent_;
        uint64_t kept = 0;
        if (drop <= 0) {
            kept = significand_ << -drop;
        } else if (drop <= 64) {
            const Wide placed = Wide{significand_} << 64 >> drop;  // the kept bits above bit 64
            kept = static_cast<uint64_t>(placed >> 64);
            const uint64_t below = static_cast<uint64_t>(placed);
            if (below >> 63 && ((below << 1) != 0 || (kept & 1))) ++kept;
        }
        const Float v = std::ldexp(static_cast<Float>(kept), unit);
        return negative_ ? -v : v;
    }

    bool negative_ = false;
    Kind kind_ = kZero;
    uint64_t significand_ = 0;
    int exponent_ = 0;
};

// Reals compare with plain numbers through the model.
template <class T>
requires std::is_arithmetic_v<T>
bool operator<(IntegerX87 a, T b) { return a < IntegerX87(b); }
template <class T>
requires std::is_arithmetic_v<T>
bool operator>(IntegerX87 a, T b) { return a > IntegerX87(b); }

#endif  // __SIZEOF_INT128__ (the model is built on 128-bit integers; hosts without them are x86)

#if LDBL_MANT_DIG == 64
using X87 = long double;
#else
using X87 = IntegerX87;
#endif

namespace detail {

// The double nearest a binary128 value v, when v lies well away from the
// midpoints between doubles (64 units of binary128 and more).
template <class Wide>
double surely_rounded(Wide v, double x) {
    const double d = static_cast<double>(v);
    const Wide gap = static_cast<Wide>(std::nextafter(d, d < 0 ? -HUGE_VAL : HUGE_VAL)) - static_cast<Wide>(d);
    const Wide off = v - static_cast<Wide>(d);
    const Wide half = (gap < 0 ? -gap : gap) / 2, distance = (off < 0 ? -off : off);
    // A unit of binary128 at d is about 2^-112 |d|.
    const Wide allowance = (d < 0 ? -static_cast<Wide>(d) : static_cast<Wide>(d)) * static_cast<Wide>(0x1p-106);
    if (half - distance <= allowance && std::isfinite(x)) std::abort();  // too close to decide
    return d;
}

}  // namespace detail

#if LDBL_MANT_DIG == 113
inline double rule_cos(double x) { return detail::surely_rounded<long double>(cosl(x), x); }
inline double rule_sin(double x) { return x == 0 ? x : detail::surely_rounded<long double>(sinl(x), x); }
#else
inline double rule_cos(double x) { return detail::surely_rounded<_Float128>(cosf128(x), x); }
inline double rule_sin(double x) { return x == 0 ? x : detail::surely_rounded<_Float128>(sinf128(x), x); }
#endif

}  // namespace test
