// The tests' own x87 arithmetic (test::IntegerX87, x87_rules.h), which the
// exact tests use where there is no x87: worked cases everywhere, and where
// the x87 is at hand every operation, conversion and comparison against the
// hardware over random operands.
#include "x87_rules.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "emulation.h"

namespace {

#if defined(__SIZEOF_INT128__)
using test::IntegerX87;

constexpr uint64_t kTop = uint64_t{1} << 63;

// m 2^e, negated when `negative`.
struct Value {
    uint64_t m;
    int e;
    bool negative = false;
    IntegerX87 model() const {
        const IntegerX87 v = IntegerX87(m) * IntegerX87(std::ldexp(1.0, e));  // exact: a power of two
        return negative ? -v : v;
    }
};

// Worked by hand. On [1, 2) the x87 keeps 63 bits after the point (unit
// 2^-63, half unit 2^-64).
struct Case {
    const char* what;
    char op;
    Value a, b, want;
};

const Case kCases[] = {
    // 1 + (2^-64 + 2^-127): just above the half unit, up.
    {"sum above a tie", '+', {1, 0}, {kTop | 1, -127}, {kTop | 1, -63}},
    // (1 + 2^-63) + (2^-64 - 2^-128): just below the half unit, stays.
    {"sum below a tie", '+', {kTop | 1, -63}, {~uint64_t{0}, -128}, {kTop | 1, -63}},
    // 1 + 2^-62 - (2^-64 + 2^-127): below a tie reached by subtraction.
    {"difference below a tie", '-', {kTop | 2, -63}, {kTop | 1, -127}, {kTop | 1, -63}},
    // Exact ties go to the even neighbour.
    {"exact tie to even below", '+', {1, 0}, {1, -64}, {1, 0}},
    {"exact tie to even above", '+', {kTop | 1, -63}, {1, -64}, {kTop | 2, -63}},
    // 2^64 + 1 needs 65 bits: a tie, to the even 2^64.
    {"integer past 64 bits", '+', {~uint64_t{0}, 0}, {2, 0}, {kTop, 1}},
    // A difference that cancels all but its last bits is exact.
    {"cancellation", '-', {kTop | 5, -63}, {kTop | 4, -63}, {1, -63}},
    // (1 + 2^-40)(1 + 2^-24) = 1 + 2^-24 + 2^-40 + 2^-64: a tie, even below.
    {"product tie",
     '*',
     {kTop | (1ull << 23), -63},
     {kTop | (1ull << 39), -63},
     {kTop | (1ull << 39) | (1ull << 23), -63}},
    // 1/3 = 0.0101...: 64 bits 0xaaaa...aaab 2^-65 (the next bit is 1, then more).
    {"one third", '/', {1, 0}, {3, 0}, {0xaaaaaaaaaaaaaaab, -65}},
    // 2/3 with the dividend's significand above the divisor's.
    {"two thirds", '/', {2, 0}, {3, 0}, {0xaaaaaaaaaaaaaaab, -64}},
    // A quotient whose first 128 bits stop exactly on the half unit with a
    // remainder after them: above the tie, up (the quotient's low bits are
    // 2^63 when b is odd and the first remainder is (b + 1) / 2; solved
    // for an even first half with integer arithmetic).
    {"quotient just above a tie", '/', {0xcc103cf0f764d436, 0}, {0xe513270e269e0d37, 0}, {0xe40c7e92841563bd, -64}},
    // -(1 + 2^-63) (1 + 2^-63) = -(1 + 2^-62 + 2^-126): rounds toward -1 - 2^-62.
    {"negative product", '*', {kTop | 1, -63, true}, {kTop | 1, -63}, {kTop | 2, -63, true}},
};

IntegerX87 apply(char op, IntegerX87 a, IntegerX87 b) {
    switch (op) {
        case '+': return a + b;
        case '-': return a - b;
        case '*': return a * b;
        default: return a / b;
    }
}

TEST(IntegerX87, WorkedCasesRoundOnceToSixtyFourBits) {
    for (const Case& c : kCases) {
        const IntegerX87 got = apply(c.op, c.a.model(), c.b.model()), want = c.want.model();
        EXPECT_TRUE(got == want) << c.what << ": " << std::hex << got.significand() << " 2^" << std::dec
                                 << got.exponent() << ", want " << std::hex << want.significand();
    }
}

TEST(IntegerX87, ConversionsRoundOnceAndTruncate) {
    // 1 + 2^-24 + 2^-40 to float: just above the half unit, up.
    EXPECT_EQ(static_cast<float>(IntegerX87(1.0) + IntegerX87(0x1p-24) + IntegerX87(0x1p-40)), 1.0f + 0x1p-23f);
    // 1 + 2^-24 exactly: a tie, to the even 1.
    EXPECT_EQ(static_cast<float>(IntegerX87(1.0) + IntegerX87(0x1p-24)), 1.0f);
    // Below the smallest normal float the spacing is 2^-149; 3 2^-151 rounds to 2^-149.
    EXPECT_EQ(static_cast<float>(IntegerX87(3 * 0x1p-151)), 0x1p-149f);
    EXPECT_EQ(static_cast<float>(IntegerX87(0x1p-151)), 0.0f);
    EXPECT_EQ(static_cast<float>(IntegerX87(1e39)), std::numeric_limits<float>::infinity());
    EXPECT_EQ(static_cast<double>(IntegerX87(1) / IntegerX87(3)), 1.0 / 3);
    EXPECT_EQ(static_cast<int64_t>(IntegerX87(-7.75)), -7);
    EXPECT_EQ(static_cast<int64_t>(IntegerX87(0.999)), 0);
    EXPECT_EQ(static_cast<int32_t>(IntegerX87(int64_t{1} << 40) / IntegerX87(1 << 20)), 1 << 20);
    EXPECT_TRUE(IntegerX87(-0.0) == IntegerX87(0));
    EXPECT_TRUE(IntegerX87(-1) < IntegerX87(0x1p-1000));
    EXPECT_TRUE((IntegerX87(std::numeric_limits<double>::infinity()) - IntegerX87(1e300)).is_infinite());
    EXPECT_TRUE(IntegerX87(std::nan("")).is_nan());
    EXPECT_FALSE(IntegerX87(std::nan("")) < IntegerX87(1));
    EXPECT_FALSE(IntegerX87(std::nan("")) > IntegerX87(1));
}

#if LDBL_MANT_DIG == 64
long double hardware(const Value& v) {
    const long double magnitude = std::ldexp(static_cast<long double>(v.m), v.e);
    return v.negative ? -magnitude : magnitude;
}

// The worked cases are what the x87 itself gives.
TEST(IntegerX87, WorkedCasesAreTheX87s) {
    for (const Case& c : kCases) {
        const long double a = hardware(c.a), b = hardware(c.b);
        volatile long double r;
        switch (c.op) {
            case '+': r = a + b; break;
            case '-': r = a - b; break;
            case '*': r = a * b; break;
            default: r = a / b; break;
        }
        EXPECT_EQ(r, hardware(c.want)) << c.what;
    }
}

// A long double as a model value, from its significand and exponent (powers
// of two multiply exactly in the model).
IntegerX87 model_of(long double v) {
    if (std::isnan(v)) return IntegerX87(std::nan(""));
    if (std::isinf(v) || v == 0) return IntegerX87(static_cast<double>(v));
    int e;
    const uint64_t m = static_cast<uint64_t>(std::ldexp(std::frexp(std::fabs(v), &e), 64));
    e -= 64;
    const IntegerX87 magnitude =
        IntegerX87(m) * IntegerX87(std::ldexp(1.0, e / 2)) * IntegerX87(std::ldexp(1.0, e - e / 2));
    return v < 0 ? -magnitude : magnitude;
}

::testing::AssertionResult same(IntegerX87 got, long double want) {
    if (std::isnan(want) ? got.is_nan() : got == model_of(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << "x87 " << want << ", model " << std::hex
                                         << got.significand() << " 2^" << std::dec << got.exponent();
}

// Random x87 values within a double's exponent range, many of them pairs of
// close or far exponents and short significands, so that sums cancel,
// quotients sit near 1 and results fall on or next to ties.
long double random_extended(std::mt19937_64& random) {
    uint64_t m = random() | kTop;
    int e = static_cast<int>(random() % 160) - 80 - 63;
    if (random() % 4 == 0) m >>= random() % 64;
    if (random() % 8 == 0) e = static_cast<int>(random() % 1900) - 1000;
    const long double v = std::ldexp(static_cast<long double>(m), e);
    return random() % 2 ? -v : v;
}

TEST(IntegerX87, EveryOperationMatchesTheX87OverRandomOperands) {
    std::mt19937_64 random(1234);
    const int count = test::sample_size(1000000);
    int wrong = 0;
    for (int i = 0; i < count && wrong < 10; ++i) {
        const long double a = random_extended(random);
        long double b = random_extended(random);
        if (random() % 2 && a != 0 && b != 0)
            b = std::ldexp(b, std::ilogb(a) - std::ilogb(b) - static_cast<int>(random() % 70));
        for (char op : {'+', '-', '*', '/'}) {
            volatile long double r;
            switch (op) {
                case '+': r = a + b; break;
                case '-': r = a - b; break;
                case '*': r = a * b; break;
                default: r = a / b; break;
            }
            const ::testing::AssertionResult ok = same(apply(op, model_of(a), model_of(b)), r);
            if (!ok) {
                ++wrong;
                ADD_FAILURE() << std::hexfloat << a << " " << op << " " << b << ": " << ok.message();
            }
        }
        const IntegerX87 ma = model_of(a), mb = model_of(b);
        if ((ma < mb) != (a < b) || (ma > mb) != (a > b) || (ma == mb) != (a == b)) {
            ++wrong;
            ADD_FAILURE() << std::hexfloat << "comparing " << a << " and " << b;
        }
    }
}

TEST(IntegerX87, ConversionsMatchTheX87OverRandomValues) {
    std::mt19937_64 random(99);
    const int count = test::sample_size(1000000);
    int wrong = 0;
    for (int i = 0; i < count && wrong < 10; ++i) {
        // Around the float and double ranges' ends too, and integers' sizes.
        long double v = random_extended(random);
        if (random() % 4 == 0) v = std::ldexp(v, static_cast<int>(random() % 60) - 150 - std::ilogb(v));
        if (random() % 4 == 0) v = std::ldexp(v, static_cast<int>(random() % 62) - std::ilogb(v));
        const IntegerX87 m = model_of(v);
        const bool fits = std::fabs(v) < 0x1p62L;
        if (static_cast<float>(m) != static_cast<float>(v) || static_cast<double>(m) != static_cast<double>(v) ||
            (fits && static_cast<int64_t>(m) != static_cast<int64_t>(v))) {
            ++wrong;
            ADD_FAILURE() << std::hexfloat << v << ": float " << static_cast<float>(m) << " for "
                          << static_cast<float>(v) << ", double " << static_cast<double>(m) << " for "
                          << static_cast<double>(v);
        }
    }
}
#endif  // LDBL_MANT_DIG == 64
#endif  // __SIZEOF_INT128__

}  // namespace
