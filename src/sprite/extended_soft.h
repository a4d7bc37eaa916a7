// The x87's 80-bit extended arithmetic, and correctly rounded sine and cosine,
// computed in IEEE binary128: long double where it is that format (arm64,
// WebAssembly), GCC's __float128 beside the x87 (x86-64, i386).
// The pictures follow x87 rules: every intermediate result is rounded to a
// 64-bit significand, to nearest, ties to even, with the x87's exponent range
// (the same as binary128's). soft::Extended<Wide> holds such a value in a
// binary128 `Wide` and rounds every result of + - * / once to 64 bits. The
// binary128 result is already rounded to 113 bits; that first rounding can only
// matter when it lands exactly halfway between two 64-bit neighbours, so each
// operation also finds the sign of its own rounding error (exactly, by the
// error-free sum and fused multiply-add identities) and settles such a tie by
// it. Conversions to float and double round the 64-bit value once; to an
// integer they truncate, as on the x87.
// soft::cos and soft::sin reduce a double argument modulo pi/2 with 2/pi to
// 1344 bits (`reduce_exactly`, also the reduction of sincos.cpp), evaluate in
// binary128 and round once to double: correctly rounded but for results
// within about 2^-110 of a rounding boundary, which none of the program's
// angles is.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace spritedemo::soft {

#if LDBL_MANT_DIG == 113
using Binary128 = long double;
#elif defined(__SIZEOF_FLOAT128__)
using Binary128 = __float128;
#else
#error "the x87 emulation and the sine and cosine need an IEEE binary128 type"
#endif

// The product a b of two 64-bit integers as two words, without a 128-bit
// integer type (32-bit hosts have none).
inline void multiply(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low) {
    const uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
    low = middle << 32 | (p00 & 0xFFFFFFFF);
    high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

#if defined(__SIZEOF_INT128__)
// The emulation of the x87's arithmetic works on binary128's bits as one
// 128-bit integer: it is built where there is one (64-bit hosts and
// WebAssembly, where it is used).
using Bits128 = unsigned __int128;

template <class Wide>
Bits128 bits_of(Wide v) {
    static_assert(sizeof(Wide) == 16 && (!std::is_same_v<Wide, long double> || LDBL_MANT_DIG == 113),
                  "the wide type is IEEE binary128");
    Bits128 bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

template <class Wide>
Wide from_bits(Bits128 bits) {
    Wide v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// a * b + c with one rounding, in the wide type.
template <class Wide>
struct WideOps;
template <>
struct WideOps<long double> {
    static long double fma(long double a, long double b, long double c) { return std::fma(a, b, c); }
};
#if defined(__SIZEOF_FLOAT128__) && defined(__GLIBC__) && !defined(__clang__)
// GCC's binary128 beside the x87 type, where the two can be compared.
template <>
struct WideOps<__float128> {
    static __float128 fma(__float128 a, __float128 b, __float128 c) { return fmaf128(a, b, c); }
};
#endif

// Not an infinity or a NaN.
template <class Wide>
bool finite(Wide v) {
    return ((bits_of(v) >> 112) & 0x7FFF) != 0x7FFF;
}

// Rounds `v` to the x87 grid: 64 significant bits (63 fraction bits kept of
// binary128's 112), to nearest, ties to even. `error` is the sign of the
// exact result minus `v` (0 when `v` is exact); it decides a tie that the
// rounding to binary128 made. The same 49 low bits go in the subnormal range,
// which gives the x87's denormal spacing 2^-16445; a carry out of the
// fraction moves the exponent, up to infinity.
template <class Wide>
Wide round_to_extended(Wide v, int error = 0) {
    constexpr int kDropped = 112 - 63;
    constexpr Bits128 kSign = Bits128{1} << 127;
    constexpr Bits128 kLow = (Bits128{1} << kDropped) - 1;
    constexpr Bits128 kHalf = Bits128{1} << (kDropped - 1);
    const Bits128 bits = bits_of(v);
    const bool negative = (bits & kSign) != 0;
    Bits128 magnitude = bits & ~kSign;
    if ((magnitude >> 112) == 0x7FFF) return v;  // infinity, NaN
    const Bits128 low = magnitude & kLow;
    magnitude -= low;
    // Whether the exact magnitude lies beyond |v| (1), short of it (-1).
    const int beyond = negative ? -error : error;
    bool up = low > kHalf;
    if (low == kHalf) up = beyond > 0 || (beyond == 0 && ((magnitude >> kDropped) & 1) != 0);
    if (up) magnitude += Bits128{1} << kDropped;
    return from_bits<Wide>((bits & kSign) | magnitude);
}

// The biased exponent field and the number of significant bits of a finite
// value (from its leading to its last 1 bit; 0 for zero).
template <class Wide>
int exponent_field(Wide v) {
    return static_cast<int>((bits_of(v) >> 112) & 0x7FFF);
}
template <class Wide>
int significant_bits(Wide v) {
    const Bits128 bits = bits_of(v);
    Bits128 significand = bits & ((Bits128{1} << 112) - 1);
    if (exponent_field(v) != 0) significand |= Bits128{1} << 112;
    if (significand == 0) return 0;
    const uint64_t low = static_cast<uint64_t>(significand), high = static_cast<uint64_t>(significand >> 64);
    const int trailing = low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(high);
    const int width = high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(low);
    return width - trailing;
}

template <class Wide>
int sign_of(Wide v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

template <class T>
concept Arithmetic = std::is_arithmetic_v<T>;

// An x87 extended value, kept in a binary128 `Wide`.
template <class Wide>
class Extended {
public:
    Extended() = default;
    // From a float, a double or an integer: exact on the x87 up to 64 bits.
    template <Arithmetic T>
    Extended(T value) : v_(round_to_extended(static_cast<Wide>(value))) {}

    // To a float or a double: rounded once; to an integer: truncated.
    template <Arithmetic T>
    operator T() const {
        return static_cast<T>(v_);
    }

    // The same, by name.
    float to_float() const { return static_cast<float>(v_); }
    double to_double() const { return static_cast<double>(v_); }
    int64_t trunc() const { return static_cast<int64_t>(v_); }

    Wide wide() const { return v_; }

    friend Extended operator-(Extended a) { return exact(-a.v_); }
    friend Extended operator+(Extended a) { return a; }

    friend Extended operator+(Extended a, Extended b) {
        const Wide s = a.v_ + b.v_;
        if (!finite(s)) return rounded(s, 0);
        // Two values of 64 bits whose exponents are at most 48 apart, far
        // from the subnormals: binary128 holds their sum exactly.
        const int ea = exponent_field(a.v_), eb = exponent_field(b.v_);
        if (ea > 128 && eb > 128 && ea - eb <= 48 && eb - ea <= 48) return rounded(s, 0);
        // Error-free sum: a + b = s + e exactly.
        const Wide bb = s - a.v_;
        const Wide e = (a.v_ - (s - bb)) + (b.v_ - bb);
        return rounded(s, sign_of(e));
    }
    friend Extended operator-(Extended a, Extended b) { return a + -b; }
    friend Extended operator*(Extended a, Extended b) {
        const Wide p = a.v_ * b.v_;
        if (!finite(p)) return rounded(p, 0);
        // Exact when the significands' bits fit binary128's and the product is normal.
        if (exponent_field(p) > 0 && significant_bits(a.v_) + significant_bits(b.v_) <= 113) return rounded(p, 0);
        return rounded(p, sign_of(WideOps<Wide>::fma(a.v_, b.v_, -p)));
    }
    friend Extended operator/(Extended a, Extended b) {
        const Wide q = a.v_ / b.v_;
        if (!finite(q)) return rounded(q, 0);
        // a = q b + r exactly, so a / b = q + r / b.
        const Wide r = WideOps<Wide>::fma(-q, b.v_, a.v_);
        return rounded(q, sign_of(r) * sign_of(b.v_));
    }

    // Mixed with plain numbers: the number is made an Extended first, as the
    // x87 loads it.
    template <Arithmetic T>
    friend Extended operator+(Extended a, T b) {
        return a + Extended(b);
    }
    template <Arithmetic T>
    friend Extended operator+(T a, Extended b) {
        return Extended(a) + b;
    }
    template <Arithmetic T>
    friend Extended operator-(Extended a, T b) {
        return a - Extended(b);
    }
    template <Arithmetic T>
    friend Extended operator-(T a, Extended b) {
        return Extended(a) - b;
    }
    template <Arithmetic T>
    friend Extended operator*(Extended a, T b) {
        return a * Extended(b);
    }
    template <Arithmetic T>
    friend Extended operator*(T a, Extended b) {
        return Extended(a) * b;
    }
    template <Arithmetic T>
    friend Extended operator/(Extended a, T b) {
        return a / Extended(b);
    }
    template <Arithmetic T>
    friend Extended operator/(T a, Extended b) {
        return Extended(a) / b;
    }

    Extended& operator+=(Extended b) { return *this = *this + b; }
    Extended& operator-=(Extended b) { return *this = *this - b; }
    Extended& operator*=(Extended b) { return *this = *this * b; }
    Extended& operator/=(Extended b) { return *this = *this / b; }

    // Comparisons are exact.
    friend bool operator==(Extended a, Extended b) { return a.v_ == b.v_; }
    friend bool operator!=(Extended a, Extended b) { return a.v_ != b.v_; }
    friend bool operator<(Extended a, Extended b) { return a.v_ < b.v_; }
    friend bool operator<=(Extended a, Extended b) { return a.v_ <= b.v_; }
    friend bool operator>(Extended a, Extended b) { return a.v_ > b.v_; }
    friend bool operator>=(Extended a, Extended b) { return a.v_ >= b.v_; }
    template <Arithmetic T>
    friend bool operator==(Extended a, T b) {
        return a == Extended(b);
    }
    template <Arithmetic T>
    friend bool operator!=(Extended a, T b) {
        return a != Extended(b);
    }
    template <Arithmetic T>
    friend bool operator<(Extended a, T b) {
        return a < Extended(b);
    }
    template <Arithmetic T>
    friend bool operator<=(Extended a, T b) {
        return a <= Extended(b);
    }
    template <Arithmetic T>
    friend bool operator>(Extended a, T b) {
        return a > Extended(b);
    }
    template <Arithmetic T>
    friend bool operator>=(Extended a, T b) {
        return a >= Extended(b);
    }
    template <Arithmetic T>
    friend bool operator<(T a, Extended b) {
        return Extended(a) < b;
    }
    template <Arithmetic T>
    friend bool operator<=(T a, Extended b) {
        return Extended(a) <= b;
    }
    template <Arithmetic T>
    friend bool operator>(T a, Extended b) {
        return Extended(a) > b;
    }
    template <Arithmetic T>
    friend bool operator>=(T a, Extended b) {
        return Extended(a) >= b;
    }

    // A value already on the x87 grid, or the wide result `v` to round.
    static Extended exact(Wide v) {
        Extended e;
        e.v_ = v;
        return e;
    }
    static Extended rounded(Wide v, int error) { return exact(round_to_extended(v, error)); }

private:
    Wide v_;
};

#endif

// ---------------------------------------------------------------------------
// Sine and cosine

// The first 1344 bits of 2/pi after the binary point, most significant first:
// enough for the largest double (exponent 1023) with 320 bits to spare.
inline constexpr uint64_t kTwoOverPi[21] = {
    0xa2f9836e4e441529, 0xfc2757d1f534ddc0, 0xdb6295993c439041, 0xfe5163abdebbc561, 0xb7246e3a424dd2e0,
    0x06492eea09d1921c, 0xfe1deb1cb129a73e, 0xe88235f52ebb4484, 0xe99c7026b45f7e41, 0x3991d639835339f4,
    0x9c845f8bbdf9283b, 0x1ff897ffde05980f, 0xef2f118b5a0a6d1f, 0x6d367ecf27cb09b7, 0x4f463f669e5fea2d,
    0x7527bac7ebe5f17b, 0x3d0739f78a5292ea, 0x6bfb5fb11f8d5d08, 0x56033046fc7b6bab, 0xf0cfbc209af4361d,
    0xa9e391615ee61b08,
};

// 64 bits of 2/pi from bit `start` on (bit 0 weighs 2^-1); bits before the
// point are 0.
inline uint64_t two_over_pi_bits(int start) {
    if (start <= -64) return 0;
    // The table with a word of zeros before it and after it.
    const int word = (start + 64) / 64, shift = (start + 64) % 64;
    auto at = [](int i) { return i >= 1 && i <= 21 ? kTwoOverPi[i - 1] : uint64_t{0}; };
    return shift == 0 ? at(word) : at(word) << shift | at(word + 1) >> (64 - shift);
}

// A double x as n pi/2 + r, n the integer nearest x 2/pi: the quadrant n mod
// 4, the sign of r, and |x 2/pi - n| <= 1/2 as a 318-bit binary fraction,
// exact to its last bit (bits 1-62 in the low bits of fraction[0], then 64 a
// word): the product x 2/pi is formed exactly from the bits of 2/pi that can
// change it modulo 4 (Payne and Hanek's reduction).
struct Reduced {
    int quadrant;
    bool negative;
    uint64_t fraction[5];
};

inline Reduced reduce_exactly(double x) {
    Reduced out{};
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);  // |x| = m 2^e
    if (biased != 0) m |= uint64_t{1} << 52;
    const int e = (biased == 0 ? 1 : biased) - 1075;
    // The window: bits j0 .. j0 + 319 of 2/pi (bit j weighing 2^-j), j0 = e - 1;
    // earlier bits give multiples of 4. Then x 2/pi = m W 2^-318 (mod 4).
    uint64_t window[5];
    for (int i = 0; i < 5; ++i) window[i] = two_over_pi_bits(e - 2 + 64 * i);
    uint64_t* product = out.fraction;  // m W modulo 2^320, most significant word first
    uint64_t carry = 0;
    for (int i = 4; i >= 0; --i) {
        uint64_t high, low;
        multiply(m, window[i], high, low);
        low += carry;
        product[i] = low;
        carry = high + (low < carry);
    }
    int n = static_cast<int>(product[0] >> 62);
    product[0] &= (uint64_t{1} << 62) - 1;  // the fraction: 318 bits
    out.negative = (product[0] >> 61) != 0;
    if (out.negative) {
        // 1 - fraction, as a magnitude: 2^318 - the 318-bit integer.
        ++n;
        uint64_t borrow = 0;
        for (int i = 4; i >= 0; --i) {
            const uint64_t full = i == 0 ? uint64_t{1} << 62 : 0;
            const uint64_t subtracted = product[i] + borrow;
            const bool wrapped = subtracted < borrow;  // product[i] + borrow reached 2^64
            product[i] = full - subtracted;
            borrow = wrapped || full < subtracted ? 1 : 0;
        }
    }
    if (x < 0) {
        out.negative = !out.negative;
        n = -n;
    }
    out.quadrant = n & 3;
    return out;
}

// pi/2 rounded to binary128: the 113-bit integer round(pi/2 * 2^112).
template <class Wide>
Wide half_pi() {
    const Wide high = static_cast<Wide>(uint64_t{0x1921fb54442d1});  // top 49 bits
    const Wide low = static_cast<Wide>(uint64_t{0x8469898cc51701b8});
    return (high * static_cast<Wide>(0x1p64) + low) * static_cast<Wide>(0x1p-56) * static_cast<Wide>(0x1p-56);
}

// x - n pi/2, in the wide type, and n mod 4.
template <class Wide>
Wide reduce(double x, int& quadrant) {
    quadrant = 0;
    if (std::fabs(x) < 0.78) return x;
    const Reduced reduced = reduce_exactly(x);
    // The fraction as a wide number: a sum of positive terms, smallest first.
    Wide fraction = 0;
    Wide scale = static_cast<Wide>(0x1p-318);
    for (int i = 4; i >= 0; --i) {
        fraction += static_cast<Wide>(reduced.fraction[i]) * scale;
        scale *= static_cast<Wide>(0x1p64);
    }
    const Wide r = fraction * half_pi<Wide>();
    quadrant = reduced.quadrant;
    return reduced.negative ? -r : r;
}

// sin r and cos r for |r| <= pi/4 + a little, by their series in nested form:
// sin r = r (1 - r^2/(2 3) (1 - r^2/(4 5) (1 - ...))), the last term
// r^33 / 33! below 2^-120 r.
template <class Wide>
Wide sin_kernel(Wide r) {
    const Wide r2 = r * r;
    Wide t = 1;
    for (int k = 16; k >= 1; --k) t = 1 - r2 / static_cast<Wide>((2 * k) * (2 * k + 1)) * t;
    return r * t;
}

template <class Wide>
Wide cos_kernel(Wide r) {
    const Wide r2 = r * r;
    Wide t = 1;
    for (int k = 16; k >= 1; --k) t = 1 - r2 / static_cast<Wide>((2 * k - 1) * (2 * k)) * t;
    return t;
}

template <class Wide>
double cos(double x) {
    if (!std::isfinite(x)) return x - x;
    int quadrant;
    const Wide r = reduce<Wide>(x, quadrant);
    switch (quadrant) {
        case 0: return static_cast<double>(cos_kernel(r));
        case 1: return static_cast<double>(-sin_kernel(r));
        case 2: return static_cast<double>(-cos_kernel(r));
        default: return static_cast<double>(sin_kernel(r));
    }
}

template <class Wide>
double sin(double x) {
    if (!std::isfinite(x)) return x - x;
    int quadrant;
    const Wide r = reduce<Wide>(x, quadrant);
    switch (quadrant) {
        case 0: return static_cast<double>(sin_kernel(r));
        case 1: return static_cast<double>(cos_kernel(r));
        case 2: return static_cast<double>(-sin_kernel(r));
        default: return static_cast<double>(-cos_kernel(r));
    }
}

}  // namespace spritedemo::soft
