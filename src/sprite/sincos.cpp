// The rules' sine and cosine: the correctly rounded double of the true sine
// and cosine, on every host, so that every build draws the same pictures (C
// libraries' are not always correctly rounded, and differ from one another).
//
// In binary128 (soft::cos, soft::sin) they are correct but for results within
// about 2^-110 of a rounding boundary, and cost microseconds. Where the x87 is
// at hand a quicker first try comes before: the argument reduced exactly, the
// series evaluated in extended precision to within 2^-64.5 of the true value
// (relative; the bounds are below). When no midpoint between two doubles lies
// within 2^-62 of that value, it rounds as the true value does; otherwise,
// for about one argument in 350, binary128 decides.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "sprite/extended.h"
#include "sprite/extended_soft.h"

namespace spritedemo {

namespace {

#if !SPRITEDEMO_EXTENDED_EMULATED
// A value as the unevaluated sum hi + lo, |lo| at most half a unit of hi.
struct Pair {
    long double hi, lo;
};

// 2^k as a double, for -1074 <= k <= 1023, from its bits.
double power_of_two(int k) {
    const uint64_t bits = k >= -1022 ? static_cast<uint64_t>(k + 1023) << 52 : uint64_t{1} << (k + 1074);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// 64 bits of the 320-bit fraction (fraction[4] least significant) whose
// highest is bit `top` (0: the lowest bit); bits below 0 are 0.
uint64_t bits_from(const uint64_t (&fraction)[5], int top) {
    auto word = [&](int i) { return i >= 0 && i < 5 ? fraction[4 - i] : uint64_t{0}; };
    const int low = top - 63;  // the lowest bit taken
    const int index = low >= 0 ? low / 64 : -1 - (-low - 1) / 64, shift = low - 64 * index;
    return shift == 0 ? word(index) : word(index) >> shift | word(index + 1) << (64 - shift);
}

// x = n pi/2 + r with |r| <= pi/4: r as a pair, exact to about 2^-126 of
// itself, and n mod 4.
Pair reduced(double x, int& quadrant) {
    quadrant = 0;
    if (std::fabs(x) < 0.78) return {x, 0};
    if (std::fabs(x) < 0x1p19) {
        // Cody and Waite's: n nearest x 2/pi (the sum with 1.5 2^52 rounds
        // to an integer; n may be one off near a half, leaving |r| a hair
        // above pi/4), pi/2 in three parts, n P1 and n P2 exact (n < 2^19,
        // P1 and P2 of 40 bits), x - n P1 exact (the two lie within a factor
        // 2), and the rest summed as a pair: within 2^-123 of r, and so
        // within 2^-83 of it for |r| >= 2^-40; closer ones take the exact way.
        constexpr long double p1 = 0x1.921fb54442000000p0L, p2 = 0x1.a308d31318000000p-41L,
                              p3 = 0x1.8a2e03707344a40ap-81L;
        const double n = (x * 0.63661977236758134 + 0x1.8p52) - 0x1.8p52;
        const long double nn = n;
        const long double r1 = x - nn * p1, b = -(nn * p2);
        const long double s = r1 + b, bb = s - r1, e = (r1 - (s - bb)) + (b - bb);
        const long double t = e - nn * p3;
        const long double hi = s + t;
        if (std::fabs(hi) >= 0x1p-40L) {
            quadrant = static_cast<int>(static_cast<int64_t>(n) & 3);
            return {hi, t - (hi - s)};
        }
    }
    const soft::Reduced reduction = soft::reduce_exactly(x);
    // The fraction f = B 2^-318, B the 320-bit integer of its words, never 0
    // (x 2/pi is irrational): its leading 128 bits F from bit L down.
    int word = 0;
    while (reduction.fraction[word] == 0) ++word;
    const int leading = 64 * (4 - word) + 63 - std::countl_zero(reduction.fraction[word]);
    const uint64_t f1 = bits_from(reduction.fraction, leading), f0 = bits_from(reduction.fraction, leading - 64);
    // pi/2 as the 128-bit integer floor(pi/2 2^127).
    constexpr uint64_t p1 = 0xc90fdaa22168c234, p0 = 0xc4c6628b80dc1cd1;
    // The product's top three words: (f1 2^64 + f0)(p1 2^64 + p0) = a 2^128 +
    // (b + c) 2^64 + d.
    uint64_t a1, a0, b1, b0, c1, c0, d1, d0;
    soft::multiply(f1, p1, a1, a0);
    soft::multiply(f1, p0, b1, b0);
    soft::multiply(f0, p1, c1, c0);
    soft::multiply(f0, p0, d1, d0);
    // Word 1: b0 + c0 + d1, its carries into word 2.
    uint64_t w1 = b0 + c0;
    uint64_t carry = w1 < b0;
    w1 += d1;
    carry += w1 < d1;
    // Word 2: a0 + b1 + c1 + carry, its carries into word 3 (the top).
    uint64_t w2 = a0 + b1;
    uint64_t top_carry = w2 < a0;
    w2 += c1;
    top_carry += w2 < c1;
    w2 += carry;
    top_carry += w2 < carry;
    const uint64_t w3 = a1 + top_carry;
    // F P >= 2^254: normalize so that the top bit of w3 is set.
    const int shift = w3 >> 63 ? 0 : 1;
    const uint64_t h = shift ? w3 << 1 | w2 >> 63 : w3, l = shift ? w2 << 1 | w1 >> 63 : w2;
    // f = F 2^(L - 127 - 318) and r = f pi/2 = F P 2^(L - 572); h weighs
    // the product's bits 255 - shift down to 192 - shift.
    const int scale = leading - 572 + 192 - shift;
    Pair r{static_cast<long double>(h) * power_of_two(scale), static_cast<long double>(l) * power_of_two(scale - 64)};
    if (reduction.negative) r = {-r.hi, -r.lo};
    quadrant = reduction.quadrant;
    return r;
}

// The sum a + b, exact as a pair, for |a| >= |b|.
Pair exact_sum(long double a, long double b) {
    const long double s = a + b;
    return {s, b - (s - a)};
}

// The polynomial c0 + c1 z + ... + c9 z^9 by Estrin's scheme (its chains of
// dependent operations are short); c0-c2 in extended precision, the rest
// small enough for doubles.
struct Polynomial {
    long double c0, c1, c2;
    double c[7];
    long double operator()(long double z) const {
        const long double z2 = z * z, z4 = z2 * z2;
        const long double b0 = (c0 + c1 * z) + (c2 + c[0] * z) * z2;
        const long double b1 = (c[1] + c[2] * z) + (c[3] + c[4] * z) * z2;
        return b0 + z4 * (b1 + z4 * (c[5] + c[6] * z));
    }
};

// The series' coefficients: 1/n! with their signs, each rounded once at
// compile time.
constexpr long double inverse_factorial(int n) {
    long double f = 1;
    for (int k = 2; k <= n; ++k) f *= k;
    return 1 / f;
}
template <int First>
constexpr Polynomial series_coefficients() {
    // Term i is z^i / (First + 2 i)!, signs alternating from -.
    Polynomial p{};
    auto term = [](int i) { return (i % 2 ? 1 : -1) * inverse_factorial(First + 2 * i); };
    p.c0 = term(0);
    p.c1 = term(1);
    p.c2 = term(2);
    for (int i = 3; i < 10; ++i) p.c[i - 3] = static_cast<double>(term(i));
    return p;
}
// sin r = r + r r2 S(r2): S = -1/3! + r2/5! - ...; cos r = 1 - (r2 / 2 -
// r2^2 C(r2)): C = 1/4! - r2/6! + ..., so its signs start from +.
constexpr Polynomial kSine = series_coefficients<3>();
constexpr Polynomial kCosine = [] {
    Polynomial p = series_coefficients<4>();
    p.c0 = -p.c0, p.c1 = -p.c1, p.c2 = -p.c2;
    for (double& c : p.c) c = -c;
    return p;
}();

// a^2 exactly as a pair (Dekker's product; Veltkamp's split gives halves of
// at most 32 bits, whose products the 64-bit significand holds).
Pair exact_square(long double a) {
    const long double c = a * 4294967297.0L;  // 2^32 + 1
    const long double high = c - (c - a), low = a - high;
    const long double p = a * a;
    return {p, ((high * high - p) + 2 * high * low) + low * low};
}

// sin r to r^21 / 21! (the next term is under 2^-80 of the result), for the
// pair r: hi + (hi r2 S(r2) + lo (1 - r2 / 2)). With c = hi r2 S at most
// 0.114 of the result: r2, S (within 1.9 units of 2^-64), and the two
// products carry 4.9 units of c, the last rounding half a unit of the
// correction, r's low part and r itself (within 2^-83) almost nothing: under
// 0.7 units of 2^-64, 2^-64.5, of the result, the sum kept exact.
Pair sine_series(Pair r, long double r2) { return exact_sum(r.hi, r.hi * (r2 * kSine(r2)) + r.lo * (1 - r2 / 2)); }

// cos r to r^22 / 22!: 1 - r^2 / 2 + r2^2 C(r2), with r^2 / 2 = hi^2 / 2 + hi
// lo and hi^2 exact, 1 - hi^2 / 2 an exact pair: only the correction r2^2 C
// (under 0.023 of the result) and hi lo carry rounding, under 2^-66 of the
// result.
Pair cosine_series(Pair r, long double r2) {
    const Pair square = exact_square(r.hi);
    const Pair main = exact_sum(1, -square.hi / 2);
    const long double correction = (r2 * r2) * kCosine(r2) - (square.lo / 2 + r.hi * r.lo);
    return exact_sum(main.hi, main.lo + correction);
}

// The double nearest y when no midpoint between doubles lies within 2^-62 of
// it (relative), so that the true value, within 2^-64.5, rounds the same.
[[gnu::always_inline]] inline bool rounded_surely(Pair y, double& result) {
    const double d = static_cast<double>(y.hi);
    // Where y lies from d (exact but for the last addition), and the
    // half-gaps to d's neighbours.
    const long double offset = (y.hi - d) + y.lo;
    const long double margin = std::fabs(y.hi) * 0x1p-62L;
    // The unit of |d|, and half the gaps to its neighbours above and below
    // (below a power of two the gap is half as wide).
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    const long double half = static_cast<long double>(power_of_two((biased == 0 ? 1 : biased) - 1075)) / 2;
    long double up = half, down = (bits << 12) == 0 && biased > 1 ? half / 2 : half;
    if (d < 0) std::swap(up, down);
    result = d;
    return offset + margin < up && offset - margin > -down;
}

// Sine and cosine of x, each with whether it is surely the rounded value.
void first_try(double x, double& sine, bool& sine_sure, double& cosine, bool& cosine_sure) {
    int quadrant;
    const Pair r = reduced(x, quadrant);
    const long double r2 = r.hi * r.hi;
    Pair s = sine_series(r, r2), c = cosine_series(r, r2);
    // sin(r + n pi/2) and cos(r + n pi/2).
    auto negative = [](Pair v) { return Pair{-v.hi, -v.lo}; };
    if (quadrant & 1) {
        const Pair t = s;
        s = c;
        c = negative(t);
    }
    if (quadrant & 2) {
        s = negative(s);
        c = negative(c);
    }
    sine_sure = rounded_surely(s, sine);
    cosine_sure = rounded_surely(c, cosine);
}
#endif

}  // namespace

void rule_sincos(double a, double& sine, double& cosine) {
    if (!std::isfinite(a)) {
        sine = cosine = a - a;
        return;
    }
    if (a == 0) {  // the zero's sign kept
        sine = a;
        cosine = 1;
        return;
    }
    bool sine_sure = false, cosine_sure = false;
#if !SPRITEDEMO_EXTENDED_EMULATED
    first_try(a, sine, sine_sure, cosine, cosine_sure);
#endif
    if (!sine_sure) sine = soft::sin<soft::Binary128>(a);
    if (!cosine_sure) cosine = soft::cos<soft::Binary128>(a);
}

double rule_cos(double a) {
    double sine, cosine;
    rule_sincos(a, sine, cosine);
    return cosine;
}

double rule_sin(double a) {
    double sine, cosine;
    rule_sincos(a, sine, cosine);
    return sine;
}

}  // namespace spritedemo
