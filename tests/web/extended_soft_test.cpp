// The x87 arithmetic and the sine and cosine the web build uses instead of
// the machine's own (src/sprite/extended_soft.h). Built into the wasm tests
// (binary128 long double) and natively (GCC's __float128), where every
// operation is also checked against the x87 itself.
#include "sprite/extended_soft.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "demo/demo.h"

namespace {

#if LDBL_MANT_DIG == 113
using Wide = long double;
#define HAVE_X87 0
#elif LDBL_MANT_DIG == 64 && defined(__SIZEOF_FLOAT128__) && !defined(__clang__)
using Wide = __float128;
#define HAVE_X87 1
#else
#error "needs a binary128 type"
#endif

// The emulation needs a 128-bit integer type (64-bit hosts, WebAssembly);
// the sine and cosine do not.
#if defined(__SIZEOF_INT128__)
using X = spritedemo::soft::Extended<Wide>;

template <class T>
T power_of_two(int e) {
    T p = 1;
    for (; e > 0; --e) p *= 2;
    for (; e < 0; ++e) p /= 2;
    return p;
}

// m 2^e, negated when `negative`: every value here is written so.
struct Value {
    uint64_t m;
    int e;
    bool negative = false;
    template <class T>
    T as() const {
        const T v = static_cast<T>(m) * power_of_two<T>(e);
        return negative ? -v : v;
    }
};

bool same(Wide a, Wide b) {
    return spritedemo::soft::bits_of(a) == spritedemo::soft::bits_of(b) ||
           (!spritedemo::soft::finite(a) && !spritedemo::soft::finite(b) && a != a && b != b);
}

std::string hex(Wide v) {
    const auto bits = spritedemo::soft::bits_of(v);
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(bits >> 64),
                  static_cast<unsigned long long>(bits));
    return text;
}

constexpr uint64_t kTop = uint64_t{1} << 63;

// ---------------------------------------------------------------------------
// Worked cases. On [1, 2) the x87 keeps 63 bits after the point (unit 2^-63,
// half unit 2^-64); binary128 keeps 112 (unit 2^-112).

struct Case {
    const char* what;
    char op;
    Value a, b, want;
    bool binary128_tie;     // the binary128 result is a tie the exact value is not
    bool infinite = false;  // the result is infinity (of want's sign)
};

const Case kCases[] = {
    // 1 + (2^-64 + 2^-127): just above the half unit. Binary128 drops 2^-127
    // and sees the tie 1 + 2^-64, which would go to the even 1.
    {"sum above a tie", '+', {1, 0}, {kTop | 1, -127}, {kTop | 1, -63}, true},
    // (1 + 2^-63) + (2^-64 - 2^-128): just below the half unit, so it stays;
    // binary128 sees the tie 1 + 2^-63 + 2^-64, whose even neighbour is above.
    {"sum below a tie", '+', {kTop | 1, -63}, {~uint64_t{0}, -128}, {kTop | 1, -63}, true},
    // The same below a tie reached by subtraction: 1 + 2^-62 - (2^-64 + 2^-127).
    {"difference below a tie", '-', {kTop | 2, -63}, {kTop | 1, -127}, {kTop | 1, -63}, true},
    // Exact ties go to the even neighbour: 1 + 2^-64 to 1, 1 + 2^-63 + 2^-64 to 1 + 2^-62.
    {"exact tie to even below", '+', {1, 0}, {1, -64}, {1, 0}, false},
    {"exact tie to even above", '+', {kTop | 1, -63}, {1, -64}, {kTop | 2, -63}, false},
    // 2^64 + 1 needs 65 bits: binary128 holds it, the x87 has a tie, to the even 2^64.
    {"integer past 64 bits", '+', {~uint64_t{0}, 0}, {2, 0}, {kTop, 1}, false},
    // (1 + 2^-40)(1 + 2^-24) = 1 + 2^-24 + 2^-40 + 2^-64: a tie, even below.
    {"product tie",
     '*',
     {kTop | (1ull << 23), -63},
     {kTop | (1ull << 39), -63},
     {kTop | (1ull << 39) | (1ull << 23), -63},
     false},
    // Two 64-bit significands whose 128-bit product binary128 rounds onto a
    // tie: P = A B lies 0x9a8 (above) and 3623 (below) units of 2^-126 from
    // it, so the x87 rounds the other way from the binary128 tie's even
    // neighbour. Found with integer arithmetic: B = (2^63 + t) / A mod 2^64.
    {"product above a tie", '*', {0xf2a74de452e6b439, -63}, {0xa2920057d80e66e8, -63}, {0x9a1843082c538ea1, -62}, true},
    {"product below a tie", '*', {0xf9ebdacc0cb1e29d, -63}, {0x89e462f8edcbb96d, -63}, {0x869e2ec55eeacfd7, -62}, true},
    // 1/3 = 0.0101...: 64 bits 0xaaaa...aaab 2^-65 (the next bit is 1, then more).
    {"one third", '/', {1, 0}, {3, 0}, {0xaaaaaaaaaaaaaaab, -65}, false},
    // The largest x87 value times 2 is infinity; binary128 still has room.
    {"overflow", '*', {~uint64_t{0}, 16383 - 63}, {2, 0}, {1, 0}, false, true},
    // The smallest x87 denormal is 2^-16445; half of it is a tie that goes to
    // even (zero), three quarters of it rounds up to it.
    {"denormal tie to zero", '*', {1, -16445}, {1, -1}, {0, 0}, false},
    {"denormal rounds up", '*', {3, -16445}, {1, -2}, {1, -16445}, false},
};

Wide apply(char op, Wide a, Wide b, X& x) {
    const X xa = X::exact(a), xb = X::exact(b);
    switch (op) {
        case '+': x = xa + xb; return a + b;
        case '-': x = xa - xb; return a - b;
        case '*': x = xa * xb; return a * b;
        default: x = xa / xb; return a / b;
    }
}

TEST(SoftExtended, WorkedCasesRoundOnceToSixtyFourBits) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        X x;
        const Wide binary128 = apply(c.op, c.a.as<Wide>(), c.b.as<Wide>(), x);
        Wide want = c.want.as<Wide>();
        if (c.infinite) want = want * power_of_two<Wide>(16384) * power_of_two<Wide>(16384);
        EXPECT_TRUE(same(x.wide(), want)) << hex(x.wide()) << " != " << hex(want);
        // Where binary128 made a tie, rounding its result alone goes the other way.
        if (c.binary128_tie) {
            EXPECT_FALSE(same(spritedemo::soft::round_to_extended(binary128), want));
        }
    }
}

#if HAVE_X87
// The worked cases are what the x87 itself gives.
TEST(SoftExtended, WorkedCasesAreTheX87s) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const long double a = c.a.as<long double>(), b = c.b.as<long double>();
        volatile long double r;
        switch (c.op) {
            case '+': r = a + b; break;
            case '-': r = a - b; break;
            case '*': r = a * b; break;
            default: r = a / b; break;
        }
        X x;
        apply(c.op, c.a.as<Wide>(), c.b.as<Wide>(), x);
        EXPECT_TRUE(same(x.wide(), static_cast<Wide>(r)));
    }
}

// Random x87 values, mostly of moderate size, some at the ends of the
// exponent range, and many operand pairs of close or far exponents.
long double random_extended(std::mt19937_64& random) {
    uint64_t m = random() | kTop;
    int e;
    switch (random() % 8) {
        case 0: e = static_cast<int>(random() % 120) - 16538; break;      // denormals, smallest normals
        case 1: e = 16383 - 63 - static_cast<int>(random() % 40); break;  // near the largest
        case 2:
            m >>= random() % 64;
            e = static_cast<int>(random() % 40) - 20;
            break;  // short significands
        default: e = static_cast<int>(random() % 160) - 80 - 63; break;
    }
    long double v = std::ldexp(static_cast<long double>(m), e);
    return random() % 2 ? -v : v;
}

TEST(SoftExtended, EveryOperationMatchesTheX87OnAMillionRandomPairs) {
    std::mt19937_64 random(1234);
    int wrong = 0;
    for (int i = 0; i < 1000000 && wrong < 10; ++i) {
        const long double a = random_extended(random);
        // Half the time b is near a, so that sums cancel and quotients are near 1.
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
            X x;
            apply(op, static_cast<Wide>(a), static_cast<Wide>(b), x);
            if (!same(x.wide(), static_cast<Wide>(r))) {
                ++wrong;
                ADD_FAILURE() << std::hexfloat << a << " " << op << " " << b << ": x87 " << r << ", soft "
                              << hex(x.wide());
            }
        }
    }
}

// What the drawing code does: floats and doubles in, products, sums and
// differences in extended, the result stored as a float or truncated.
TEST(SoftExtended, MixedExpressionsAndConversionsMatchTheX87) {
    std::mt19937 random(99);
    std::uniform_real_distribution<float> coordinate(-300, 300);
    std::uniform_real_distribution<double> angle(-7, 7);
    int wrong = 0;
    for (int i = 0; i < 200000 && wrong < 10; ++i) {
        const float cx = coordinate(random), cy = coordinate(random);
        const double a = angle(random);
        const long double c = std::cos(a), s = std::sin(a);
        const X xc = X(std::cos(a)), xs = X(std::sin(a));
        const float tx87 = cx * c - cy * s + 8;
        const float txsoft = cx * xc - cy * xs + 8;
        const long t87 = static_cast<long>(static_cast<long>(cy) * 16 + static_cast<long double>(tx87) * c);
        const long tsoft = static_cast<long>(static_cast<long>(cy) * 16 + X(txsoft) * xc);
        const double d87 = static_cast<double>(cx / c + s);
        const double dsoft = static_cast<double>(cx / xc + xs);
        if (tx87 != txsoft || t87 != tsoft || d87 != dsoft) {
            ++wrong;
            ADD_FAILURE() << std::hexfloat << cx << " " << cy << " " << a;
        }
    }
}
#endif

#endif  // __SIZEOF_INT128__

// ---------------------------------------------------------------------------
// Sine and cosine

struct SinCos {
    uint64_t x, cos, sin;
};

// cos and sin correctly rounded to double, from 600-bit evaluations (Python's
// mpmath: mp.prec = 600, then each result rounded to 53 bits, to nearest).
// First the four angles of the animation where a 1-ulp error was seen (the
// floats 0x40870663, 0x4022f50b and their negatives); then arguments near
// multiples of pi/2, huge ones (1e22; 1e300; the largest double; 6381956970095103
// 2^797, the double closest to a multiple of pi/2) and tiny ones.
const SinCos kSinCos[] = {
    {0x4010e0cc60000000, 0xbfde4809c5454c2d, 0xbfec310473f0a901},  // 4.219529628753662
    {0x40045ea160000000, 0xbfea7e6aed8275da, 0x3fe1f24f1477d22f},  // 2.54620623588562
    {0xc010e0cc60000000, 0xbfde4809c5454c2d, 0x3fec310473f0a901},  // -4.219529628753662
    {0xc0045ea160000000, 0xbfea7e6aed8275da, 0xbfe1f24f1477d22f},  // -2.54620623588562
    {0x3ff0000000000000, 0x3fe14a280fb5068c, 0x3feaed548f090cee},  // 1.0
    {0xbff0000000000000, 0x3fe14a280fb5068c, 0xbfeaed548f090cee},  // -1.0
    {0x3fe8f5c28f5c28f6, 0x3fe6bfcdbf817bfa, 0x3fe68143d72d4ce4},  // 0.78
    {0x3fe921fb54442d18, 0x3fe6a09e667f3bcd, 0x3fe6a09e667f3bcc},  // 0.7853981633974483
    {0x3ff921fb54442d18, 0x3c91a62633145c07, 0x3ff0000000000000},  // 1.5707963267948966
    {0xbff921fb54442d18, 0x3c91a62633145c07, 0xbff0000000000000},  // -1.5707963267948966
    {0x400921fb54442d18, 0xbff0000000000000, 0x3ca1a62633145c07},  // 3.141592653589793
    {0x401921fb54442d18, 0x3ff0000000000000, 0xbcb1a62633145c07},  // 6.283185307179586
    {0x4059000000000000, 0x3feb981dbf665fdf, 0xbfe03425b78c4db8},  // 100.0
    {0x40f86a0000000000, 0xbfeffac3841b3da7, 0x3fa24daa9c527e96},  // 100000.0
    {0xc17c9c3800000000, 0xbfd0fccb9cbaf7ea, 0xbfeeda27c851d431},  // -30000000.0
    {0x4480f0cf064dd592, 0x3fe0be2cef01c8f4, 0xbfeb453ab76bf397},  // 1e+22
    {0x7e37e43c8800759c, 0xbfe2699022adc4c1, 0xbfea2c16b010e385},  // 1e+300
    {0xfe37e43c8800759c, 0xbfe2699022adc4c1, 0x3fea2c16b010e385},  // -1e+300
    {0x7fefffffffffffff, 0xbfefffe62ecfab75, 0x3f7452fc98b34e97},  // 1.7976931348623157e+308
    {0x7506ac5b262ca1ff, 0xbc214ae72e6ba22f, 0x3ff0000000000000},  // 6381956970095103 * 2^797
    {0x0000000000000001, 0x3ff0000000000000, 0x0000000000000001},  // 2^-1074
    {0x81a56e1fc2f8f359, 0x3ff0000000000000, 0x81a56e1fc2f8f359},  // -1e-300
    {0x3e112e0be826d695, 0x3ff0000000000000, 0x3e112e0be826d695},  // 1e-09
    {0x47efffffe0000000, 0x3feb4bf2c79bdfce, 0xbfe0b33665089575},  // the largest float
    {0x3ff921fb60000000, 0xbe6777a5cf72cecc, 0x3feffffffffffff7},  // pi/2 as a float
    {0x401921fb60000000, 0x3fefffffffffff76, 0x3e8777a5cf72cead},  // 2 pi as a float
    {0x3cd203af9ee75616, 0x3ff0000000000000, 0x3cd203af9ee75616},  // 1e-15
    {0x4010000000000000, 0xbfe4eaa606db24c1, 0xbfe837b9dddc1eae},  // 4.0
    {0x4014000000000000, 0x3fd22785706b4ad9, 0xbfeeaf81f5e09933},  // 5.0
    {0x4020000000000000, 0xbfc29fbebf632f94, 0x3fefa8d2a028cf7b},  // 8.0
    {0x3fe0000000000000, 0x3fec1528065b7d50, 0x3fdeaee8744b05f0},  // 0.5
    {0x43b0000000000000, 0xbfe1d146047d6947, 0xbfea94adab06665c},  // 2^60
    {0x4076300000000000, 0xbfefffffffc18e4c, 0xbeff9bd0307d1de3},  // 355.0
    {0x40f9639000000000, 0x3fefffffffe6da77, 0xbef40efdf1eb8de7},  // 103993.0
};

double from_bits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
uint64_t bits_of(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

TEST(SoftSinCos, CorrectlyRoundedAtWorkedArguments) {
    for (const SinCos& c : kSinCos) {
        const double x = from_bits(c.x);
        EXPECT_EQ(bits_of(spritedemo::soft::cos<Wide>(x)), c.cos) << std::hexfloat << x;
        EXPECT_EQ(bits_of(spritedemo::soft::sin<Wide>(x)), c.sin) << std::hexfloat << x;
    }
}

TEST(SoftSinCos, ZerosKeepTheirSignAndNonFiniteArgumentsGiveNaN) {
    EXPECT_EQ(bits_of(spritedemo::soft::sin<Wide>(-0.0)), bits_of(-0.0));
    EXPECT_EQ(bits_of(spritedemo::soft::sin<Wide>(0.0)), bits_of(0.0));
    EXPECT_EQ(spritedemo::soft::cos<Wide>(-0.0), 1.0);
    for (double x : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        EXPECT_TRUE(std::isnan(spritedemo::soft::cos<Wide>(x)));
        EXPECT_TRUE(std::isnan(spritedemo::soft::sin<Wide>(x)));
    }
}

#if HAVE_X87
// The C library's sine and cosine are not always correctly rounded (about
// one float angle in 700 differs by an ulp); at every argument the demo
// passes (the table's i pi / 128 and the 256 rotation angles) they are, so
// that the pictures are the same whether a build uses them or the
// correctly rounded ones, as every build now does.
TEST(SoftSinCos, AgreeWithTheNativeLibraryAtTheDemosArguments) {
    float table[256];
    spritedemo::build_cos_table(table);
    for (int i = 0; i < 256; ++i) {
        const double step = static_cast<double>(i * static_cast<long double>(3.141592653589793) / 128);
        const double angle = spritedemo::frame_angle(table[i]);
        for (double x : {step, angle}) {
            EXPECT_EQ(spritedemo::soft::cos<Wide>(x), std::cos(x)) << i << " " << std::hexfloat << x;
            EXPECT_EQ(spritedemo::soft::sin<Wide>(x), std::sin(x)) << i << " " << std::hexfloat << x;
        }
    }
}
#endif

}  // namespace
