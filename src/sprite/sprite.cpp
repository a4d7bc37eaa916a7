#include "sprite/sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/display.h"
#include "sprite/extended.h"

// The drawing rules are written with x87 extended intermediates (Extended),
// float stored values and truncating conversions; each routine keeps that
// literal form as its reference path. The fast paths compute the same bytes
// another way where that is proven to give the same result; the proofs are
// in the comments next to them.

namespace spritedemo {

namespace {

constexpr long kLigne = kScreenWidth;
constexpr long kFin = kScreenBytes;

long width_of(const tsprite* s) { return s->x > 0 ? s->x : 0; }
long height_of(const tsprite* s) { return s->y > 0 ? s->y : 0; }

// Whether the sprite's pixels share memory with the back buffer. Drawing then
// reads pixels it has written, so only the literal pixel order gives the
// rules' result.
bool overlaps(const tsprite* s) {
    const unsigned char* begin_ = s->graphics;
    const unsigned char* end_ = begin_ + width_of(s) * height_of(s);
    const std::less<const unsigned char*> before;
    return before(begin_, virtuel + kFin) && before(virtuel, end_);
}

// ---------------------------------------------------------------------------
// Row copies. Source and destination never overlap (overlaps is false).

inline void copy_row(unsigned char* d, const unsigned char* s, long n) {
#if defined(__SSE2__)
    // Short rows inline; from 128 bytes the C library's copy, which uses
    // the widest moves the processor has, is worth its call.
    if (n >= 16 && n < 128) {
        long i = 0;
        for (; i + 16 <= n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        // The last 16 bytes again: the same values, written twice.
        if (i < n)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
        return;
    }
#endif
    std::memcpy(d, s, static_cast<size_t>(n));
}

// Colour 0 leaves the destination byte as it is; writing a byte back
// unchanged is the same as not writing it.
inline void copy_transparent(unsigned char* d, const unsigned char* s, long n) {
    long i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto bloc = [&](long at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at));
        const __m128i empty_ = _mm_cmpeq_epi8(v, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at),
                         _mm_or_si128(_mm_and_si128(empty_, old), _mm_andnot_si128(empty_, v)));
    };
    if (n >= 16) {
        for (; i + 16 <= n; i += 16) bloc(i);
        // Overlapping the bytes already done is harmless: the blend of a
        // blended byte with the same source byte is the same byte.
        if (i < n) bloc(n - 16);
        return;
    }
#endif
    for (; i < n; ++i)
        if (s[i] != 0) d[i] = s[i];
}

// ---------------------------------------------------------------------------
// Opaque and transparent

template <bool Transparent>
void copy_literal(int16_t x1, int16_t y1, const tsprite* sprite) {
    for (long y = 0; y < sprite->y; ++y)
        for (long x = 0; x < sprite->x; ++x) {
            const long d = (y1 + y) * kLigne + x + x1;
            if (d < 0 || d >= kFin) continue;
            const unsigned char octet = sprite->graphics[y * sprite->x + x];
            if (!Transparent || octet != 0) virtuel[d] = octet;
        }
}

template <bool Transparent>
void copy_sprite(int16_t x1, int16_t y1, const tsprite* sprite) {
    if (sprite->graphics == nullptr || sprite->x <= 0 || sprite->y <= 0) return;
    if (overlaps(sprite)) return copy_literal<Transparent>(x1, y1, sprite);
    const long w = sprite->x, h = sprite->y;
    // Along a row the index (y1 + y) * 320 + x + x1 grows by one per pixel,
    // so the pixels inside 0..63999 are one run of the row: clipped once.
    for (long y = 0; y < h; ++y) {
        const long begin_ = (y1 + y) * kLigne + x1;
        if (begin_ >= kFin) break;  // later rows start further on
        const long a = std::max(0L, -begin_), b = std::min(w, kFin - begin_);
        if (a >= b) continue;
        const unsigned char* s = sprite->graphics + y * w + a;
        if (Transparent)
            copy_transparent(virtuel + (begin_ + a), s, b - a);
        else
            copy_row(virtuel + (begin_ + a), s, b - a);
    }
}

// ---------------------------------------------------------------------------
// Scaled

struct ScaledDraw {
    long w, h;
    float echelle;
    float sx, sy, centreX, centreY;
    long nx, ny;  // columns and rows the 16-bit counters run through
};

[[gnu::noinline]] void scaled_literal(const ScaledDraw& p, const unsigned char* graphics) {
    const Extended e(p.echelle), cX(p.centreX), cY(p.centreY), line_(kLigne);
    auto destination = [&](long x, long y) { return ((Extended(y) + cY) * line_ + Extended(x)) + cX; };
    const Extended end_(kFin), before(-1);
    for (long y = 0; y < p.ny; ++y) {
        // The index grows with x and with y: a row starting past the buffer
        // ends the picture, a row ending before it is skipped.
        if (!(destination(0, y) < end_)) break;
        if (!(destination(p.nx - 1, y) > before)) continue;
        const float ty = (Extended(y) * e).to_float();
        const long source_row = static_cast<long>(ty) * p.w;
        for (long x = 0; x < p.nx; ++x) {
            const Extended d = destination(x, y);
            if (!(d < end_)) break;
            if (!(d > before)) continue;
            const float tx = (Extended(x) * e).to_float();
            const long source = (Extended(source_row) + Extended(tx)).trunc();
            if (source >= 0 && source < p.w * p.h) virtuel[d.trunc()] = graphics[source];
        }
    }
}

// Whether v is a multiple of 2^-24 below 2^24 in magnitude; q = v * 2^24.
bool in_quanta(float v, int64_t& q) {
    const float a = std::fabs(v);
    if (!(a < 16777216.0f)) return false;
    // From 1 up a float is a multiple of 2^-23, and v 2^24 is exact.
    if (a >= 1) {
        q = static_cast<int64_t>(v * 16777216.0f);
        return true;
    }
    const double t = static_cast<double>(v) * 16777216.0;  // exact: a power of two
    q = static_cast<int64_t>(t);
    return static_cast<double>(q) == t;
}

// Sixteen or eight pixels at a time, every second byte: reads at most
// `readable` bytes from s.
inline void every_second(unsigned char* d, const unsigned char* s, long n, [[maybe_unused]] long readable) {
    long i = 0;
#if defined(__SSE2__)
    const __m128i pairs = _mm_set1_epi16(0x00FF);
    for (; i + 16 <= n && 2 * i + 32 <= readable; i += 16) {
        const __m128i lo = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i)), pairs);
        const __m128i hi = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i + 16)), pairs);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
    }
    if (i + 8 <= n && 2 * i + 16 <= readable) {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i)), pairs);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(v, v));
        i += 8;
    }
#endif
    for (; i < n; ++i) d[i] = s[2 * i];
}

// The scaled draw with integer arithmetic. It applies when the corner
// coordinates centreX and centreY are multiples of 2^-24 below 2^24 (any
// float of magnitude 1 or more is a multiple of 2^-23).
//
// Destination. With Q = 2^24, T(x, y) = ((y * Q + centreY * Q) * 320 + x * Q)
// + centreX * Q is an integer, and T / Q is the rules' extended value
// ((y + centreY) * 320 + x) + centreX exactly: every partial sum is a
// multiple of 2^-24 below 2^33 in magnitude, 57 significant bits at most,
// which the 64-bit significand holds. So d > -1 and d < 64000 are T > -Q and
// T < 64000 Q, and trunc(d) is T >> 24 for T >= 0, and 0 for -Q < T < 0.
//
// Source. tx = float(x * e): x < 2^15 times a 24-bit significand is exact in
// double as in extended, so one rounding to float gives the same tx. Then
// trunc(trunc(ty) * w + tx) with N = trunc(ty) * w < 2^31 and 0 <= tx: for tx
// >= 1 the sum is exact (tx's last bit is at least 2^-23); for tx < 1 it lies
// between N and N + 1 - 2^-24 (the sum with the largest float below 1 is
// exact and rounding is monotonic). Either way it truncates to N +
// trunc(tx): the source is a row index times w plus a column index, each
// from its own counter. For a whole factor k, x k is exact (below 2^24), so
// the column index is k x and the row index k y.
//
// Order. Every pixel of row y + 1 lands 320 bytes after the same column of
// row y (T grows by exactly 320 Q). So when row y + 1 exists, row y's pixels
// from column 320 on are drawn again by row y + 1 at column x - 320 (same T,
// so the same bounds test) whenever that column's source is valid there:
// the rules' later write wins and row y need not draw them. And a row with
// the same source row as the row before is that row's bytes moved 320 on.

// The source rows and columns of a scaled draw, and the drawing of a row.
struct Lignes {
    long w, h, nx, ny;
    double e;
    bool whole;  // a whole factor k
    long k;
    const int32_t* columns_of;  // otherwise the column of each x
    const unsigned char* graphics;
    unsigned char* ecran;

    long source_row(long y) const {
        return whole ? k * y : static_cast<long>(static_cast<float>(static_cast<double>(y) * e));
    }
    long column_(long x) const { return whole ? k * x : columns_of[x]; }
    long last_() const { return column_(nx - 1); }  // the largest column index
    // Columns whose source lies inside the sprite for source row r: a
    // prefix, since the column index never decreases.
    long valid_(long r) const {
        const long rest = (h - r) * w;
        if (rest > last_()) return nx;
        if (rest <= 0) return 0;
        if (whole) return (rest + k - 1) / k;
        return std::lower_bound(columns_of, columns_of + nx, rest) - columns_of;
    }
    // Columns [a, b) of source row r (inside the sprite) at base + x.
    void draw_row(long base, long r, long a, long b) const {
        if (a >= b) return;
        unsigned char* d = ecran + (base + a);
        const unsigned char* s = graphics + r * w;
        const long n = b - a;
        if (whole) {
            const unsigned char* sk = s + k * a;
            if (k == 1) return copy_row(d, sk, n);
            if (k == 2) return every_second(d, sk, n, w * h - (r * w + 2 * a));
            for (long i = 0; i < n; ++i) d[i] = sk[k * i];
            return;
        }
        const int32_t* col = columns_of + a;
        for (long i = 0; i < n; ++i) d[i] = s[col[i]];
    }
};

// Every row, from T(0, 0) = K (see scaled_fast).
[[gnu::noinline]] void scaled_general(const Lignes& l, int64_t K) {
    constexpr int64_t Q = int64_t{1} << 24;
    constexpr int64_t end_ = int64_t{kFin} * Q;
    constexpr int64_t step = kLigne * Q;
    const long nx = l.nx, ny = l.ny, w = l.w;
    // Rows before the first one reaching past -1 write nothing.
    long y = 0;
    const int64_t before = -(K + nx * Q);
    if (before >= 0) y = static_cast<long>(before / step) + 1;
    long r_previous = -1, pa = 0, pb = 0;  // previous row's source row and the columns it drew
    long r = y < ny ? l.source_row(y) : 0, xs = y < ny ? l.valid_(r) : 0;
    for (; y < ny; ++y) {
        const int64_t T0 = K + y * step;
        if (T0 >= end_) break;
        const long xa = std::max<long>(0, static_cast<long>(((-Q - T0) >> 24) + 1));
        const long xb = std::min<long>(nx, static_cast<long>(-((T0 - end_) >> 24)));
        const long r_next = y + 1 < ny ? l.source_row(y + 1) : 0;
        const long xs_next = y + 1 < ny ? l.valid_(r_next) : 0;
        const long tail = std::min(xb, xs);
        if (xa >= tail) {
            r_previous = -1;
            r = r_next;
            xs = xs_next;
            continue;
        }
        const long base = static_cast<long>(T0 >> 24);  // column x lands at base + x when T >= 0
        const bool zero_before = T0 + xa * Q < 0;       // -1 < d < 0: truncates to index 0
        const long ra = zero_before ? xa + 1 : xa;
        // What row y + 1 draws again: columns [320, xs_next + 320).
        long rb = tail, ca = tail;
        if (y + 1 < ny) {
            rb = std::min(tail, std::max(ra, kLigne));
            ca = std::max(rb, std::min(tail, xs_next + kLigne));
        }
        // Same source row: the bytes of the previous row moved one row on.
        long copy_a = ra, copy_b = ra;
        if (r == r_previous) {
            copy_a = std::max(ra, pa);
            copy_b = std::min(rb, pb);
            // At most 320 bytes (rows before the last draw below column
            // 320), so source and destination do not overlap.
            if (copy_a < copy_b)
                copy_row(l.ecran + (base + copy_a), l.ecran + (base + copy_a - kLigne), copy_b - copy_a);
            else
                copy_a = copy_b = ra;
        }
        if (zero_before) l.ecran[0] = l.graphics[r * w + l.column_(xa)];
        l.draw_row(base, r, ra, copy_a);
        l.draw_row(base, r, copy_b, rb);
        l.draw_row(base, r, ca, tail);
        r_previous = r;
        pa = ra;
        pb = rb;
        r = r_next;
        xs = xs_next;
    }
}

void scaled_fast(const ScaledDraw& p, int64_t qx, int64_t qy, const unsigned char* graphics) {
    constexpr int64_t Q = int64_t{1} << 24;
    constexpr int64_t end_ = int64_t{kFin} * Q;
    constexpr int64_t step = kLigne * Q;
    Lignes l{p.w, p.h, p.nx, p.ny, p.echelle, false, 0, nullptr, graphics, virtuel};
    l.whole = p.echelle >= 1 && p.echelle <= 32767 && p.echelle == static_cast<float>(static_cast<int>(p.echelle));
    l.k = l.whole ? static_cast<long>(p.echelle) : 0;
    if (!l.whole) {
        thread_local std::vector<int32_t> table;
        if (table.size() < static_cast<size_t>(l.nx)) table.resize(static_cast<size_t>(l.nx));
        for (long x = 0; x < l.nx; ++x)
            table[static_cast<size_t>(x)] = static_cast<int32_t>(static_cast<float>(static_cast<double>(x) * l.e));
        l.columns_of = table.data();
    }
    const long w = l.w, h = l.h, nx = l.nx, ny = l.ny;
    const int64_t K = qy * kLigne + qx;  // T(0, 0)
    // A picture wholly inside the buffer, narrower than a row, every source
    // inside the sprite: T runs from K to its last pixel's T, so every pixel
    // is drawn at (K >> 24) + 320 y + x, and no two share a byte.
    if (K >= 0 && K + (ny - 1) * step + (nx - 1) * Q < end_ && nx <= kLigne &&
        l.source_row(ny - 1) * w + l.last_() < w * h) {
        const long base0 = static_cast<long>(K >> 24);
        if (l.whole && l.k == 2) {
            // Source rows 2 y, each read from 2 y w up to 2 nx <= w + 1
            // bytes on: inside the sprite for every row but the last, since
            // 2 y + 1 < h there; the last row is read with care.
            for (long y = 0; y + 1 < ny; ++y)
                every_second(l.ecran + (base0 + y * kLigne), graphics + 2 * y * w, nx, 2 * nx);
            const long y = ny - 1;
            every_second(l.ecran + (base0 + y * kLigne), graphics + 2 * y * w, nx, w * h - 2 * y * w);
            return;
        }
        long r_previous = -1;
        for (long y = 0; y < ny; ++y) {
            const long r = l.source_row(y), base = base0 + y * kLigne;
            if (r == r_previous)
                copy_row(l.ecran + base, l.ecran + (base - kLigne), nx);
            else
                l.draw_row(base, r, 0, nx);
            r_previous = r;
        }
        return;
    }
    scaled_general(l, K);
}

// float(v / e), the extended quotient rounded to float, for 0 < v < 2^24 (a
// float) and a float e. Rounding a quotient of two p-bit floats first to p'
// >= 2p + 2 bits and then to p bits gives the same as rounding it once to p
// bits (Figueroa, "When is double rounding innocuous?", 1995): with p = 24 and
// p' = 64, the rules' quotient is the correctly rounded float quotient, which
// float division gives.
float quotient(long v, float e) { return static_cast<float>(v) / e; }

// float(x1 - taille / 2). For 1 <= taille < 2^24 the difference is a
// multiple of 2^-24 below 2^24, exact in extended, and float subtraction
// rounds that exact value once, as the rules' store does.
float corner(int16_t x1, float taille) {
    if (taille >= 1 && taille < 16777216.0f) return static_cast<float>(x1) - taille * 0.5f;
    return (Extended(int{x1}) - Extended(taille) / Extended(2)).to_float();
}

// How many counter values x >= 0 satisfy x < taille and x < 32767.
long count_(float taille) {
    if (taille >= 32767) return 32767;
    const long t = static_cast<long>(taille);
    return t + (static_cast<float>(t) < taille);
}

// ---------------------------------------------------------------------------
// Rotated

struct Rotation {
    long w, h;
    Extended c, s;  // cos and sin of the angle, as the rules hold them
};

// The rules for box pixel (x, y): whether it is drawn, and from which source.
// Kept out of line: it is rare, and x87 code would otherwise sit in the
// vector loops.
[[gnu::noinline, gnu::cold]] bool rotated_pixel(const Rotation& r, long x, long y, long& source) {
    const Extended cX(static_cast<float>(x - 8)), cY(static_cast<float>(y - 8)), eight(8);
    const float tx = (cX * r.c - cY * r.s + eight).to_float();
    const float ty = (cX * r.s + cY * r.c + eight).to_float();
    if (!(tx > 0 && ty > 0 && tx < static_cast<float>(r.w) && ty < static_cast<float>(r.h))) return false;
    source = (Extended(static_cast<long>(ty) * r.w) + Extended(tx)).trunc();
    return true;
}

void rotation_literal(int16_t x1, int16_t y1, const Rotation& r, const unsigned char* graphics) {
    for (long y = 0; y < r.h; ++y)
        for (long x = 0; x < r.w; ++x) {
            long source;
            if (!rotated_pixel(r, x, y, source)) continue;
            const long d = (y1 + y) * kLigne + x + x1;
            if (d >= 0 && d < kFin) virtuel[d] = graphics[source];
        }
}

// Angle 0: cos 1 and sin 0 make tx = x and ty = y exactly, so the pixels
// with x > 0 and y > 0 are copied where they are.
void rotation_zero(int16_t x1, int16_t y1, long w, long h, const unsigned char* graphics) {
    for (long y = 1; y < h; ++y) {
        const long begin_ = (y1 + y) * kLigne + x1;
        if (begin_ >= kFin) break;
        const long a = std::max(1L, -begin_), b = std::min(w, kFin - begin_);
        if (a < b) copy_row(virtuel + (begin_ + a), graphics + y * w + a, b - a);
    }
}

#if defined(__SSE2__)
// The rotated draw, four box pixels at a time.
//
// The rules' tx is float(R), R = (cX c - cY s) + 8 in extended, with exact
// value E = (x - 8) c - (y - 8) s + 8 (c and s are doubles); |R - E| <= 2^-62
// (|cX c| + |cY s| + 8) from four roundings to 64 bits. The pixel needs only
// three facts about float(R): > 0, < w, and its truncation. As float rounding
// is monotonic, trunc(float(R)) = n exactly when t_n <= R < t_(n+1), where
// t_n = n - h_n is the midpoint between n and the float below it (a tie goes
// to n, whose last significand bit is 0): h_1 = 2^-25, and h_n =
// 2^(floor(log2(n - 1)) - 24) for n > 1. All of them lie between hmin = 2^-25
// and hmax = h_N for the n up to the size N tested against.
//
// E is followed in 32.32 fixed point: U = E 2^32 + error, computed from the
// exact integer X0 + x round(c 2^44) - y round(s 2^44) (44-bit fractions) at
// the start of every run of 32 pixels and stepped by round(c 2^32) within
// it. The error bound, in units of 2^-32: the 44-bit value is within 2^-44 +
// (x + y) 2^-45 of E (the rounded constant, c and s), at most 8.01 units for
// x, y < 32768; truncating it to 32 bits adds under 1; 31 steps add 15.5; and
// R is within 2^-62 (w + h + 24) of E, under 2^-13 units: delta < 25.
// The kernel holds V = U - d with d = 26 > delta, so R lies strictly
// between v and v + 2d (v = V 2^-32). With n = floor(v) and f the fraction
// of v in units:
//   f >= 2^32 - 128 (2^-25): R >= n + 1 - hmin >= t_(n+1), and R < n + 1 +
//     2d < t_(n+2): the truncation is n + 1;
//   f < 2^32 - Hmax - 2d - 1: R < n + 1 - hmax <= t_(n+1), and R > n >= t_n:
//     it is n;
//   between the two, it depends on which t_(n+1) applies: the pixel is
//     left open (open_pixel decides it).
// For n >= 0, R > v >= 0: float(R) > 0 (R is 0 or at least 2^-64 away from
// it, never a positive value that rounds to 0). For n = -1 with f >= 2^32 -
// 128 the sign is open; for n <= -1 otherwise R < 0. float(R) < N is
// truncation < N. So a pixel is drawn when both truncations k satisfy 0 <= k
// < size, from source trunc(ky w + tx) = ky w + kx (ky w < 2^31 and tx >= 0:
// the argument of the scaled draw).
struct Voie {
    __m128i a, b;  // W of lanes 0, 1 and 2, 3, as 64-bit integers
};

// W = U - d + 128: the +128 (2^-25, hmin) carries into the integer part
// exactly when f >= 2^32 - 128, so the integer part of W is the truncation k
// whenever it is decided, and its fraction g = f + 128 (mod 2^32).
inline Voie start_(int64_t u44, int64_t step32, int64_t d) {
    const __m128i base = _mm_set1_epi64x((u44 >> 12) - d + 128);
    return {_mm_add_epi64(base, _mm_set_epi64x(step32, 0)),
            _mm_add_epi64(base, _mm_set_epi64x(3 * step32, 2 * step32))};
}

struct Seuils {
    __m128i undecided;  // g above this (biased): the truncation is open
    __m128i limit;      // the size, biased
};

Seuils thresholds(long taille) {
    const uint32_t hmax = taille <= 1 ? 128u : 256u << (31 - __builtin_clz(static_cast<unsigned>(taille - 1)));
    constexpr uint32_t d = 26;
    // f >= 2^32 - hmax - 2d - 1 with f < 2^32 - 128 is g >= 2^32 - hmax - 2d + 127.
    const uint32_t undecided = 0xFFFFFFFFu - hmax - 2 * d + 127;
    auto bias = [](uint32_t u) { return _mm_set1_epi32(static_cast<int32_t>(u ^ 0x80000000u)); };
    return {bias(undecided), bias(static_cast<uint32_t>(taille))};
}

// For one coordinate of four lanes: the truncations k, whether they are
// inside 0..size - 1, and whether the literal expression must decide (the
// truncation open, or k = 0 reached by the carry: the sign of R open).
inline void tested(const Voie& v, const Seuils& t, __m128i& k, __m128i& inside_, __m128i& ouvert) {
    const __m128i sign_bits = _mm_set1_epi32(INT32_MIN);
    const __m128 a = _mm_castsi128_ps(v.a), b = _mm_castsi128_ps(v.b);
    const __m128i g = _mm_xor_si128(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), sign_bits);
    k = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i reach = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(128u ^ 0x80000000u)), g);
    const __m128i zero = _mm_and_si128(reach, _mm_cmpeq_epi32(k, _mm_setzero_si128()));
    ouvert = _mm_or_si128(_mm_cmpgt_epi32(g, t.undecided), zero);
    inside_ = _mm_cmpgt_epi32(t.limit, _mm_xor_si128(k, sign_bits));
}

// Byte masks of the lanes a 4-bit lane set names.
constexpr uint32_t mask(int bits) {
    uint32_t m = 0;
    for (int j = 0; j < 4; ++j)
        if (bits >> j & 1) m |= 0xFFu << (8 * j);
    return m;
}
constexpr uint32_t kMasques[16] = {mask(0), mask(1), mask(2),  mask(3),  mask(4),  mask(5),  mask(6),  mask(7),
                                   mask(8), mask(9), mask(10), mask(11), mask(12), mask(13), mask(14), mask(15)};

// Where along a row one coordinate allows drawing. E = e0(y) + m x with
// e0(y) = e00 + y de; the bounds (t - e0(y)) / m are linear in y. For |m| >=
// 2^-20 the terms of their double evaluation stay below 2^37 (|t - e00| <=
// 2^16, y < 2^15), so their rounding errors and e00's own (2^-47, times 1 /
// |m|) stay under 2^-14 of a pixel, far inside the 1/64 pixel allowance. A
// smaller slope moves E by under 2^-5 along a row (w < 2^15): E is taken as
// constant with margins of that size.
class Bornes {
public:
    Bornes(double m, double e00, double de, long taille, long w) : constant_(std::fabs(m) < 0x1p-20), w_(w) {
        e00_ = e00;
        de_ = de;
        n_ = static_cast<double>(taille);
        if (constant_) return;
        const double inverse = 1 / m, n = n_;
        // Drawn pixels have E in (-delta, n + delta) within (-0.5, n + 0.5);
        // E in [2^-16, n - 2^-16] makes both tests certain (U - d + 128 >=
        // 128 and < n 2^32).
        const double t[4] = {-0.5, n + 0.5, 0x1p-16, n - 0x1p-16};
        for (int i = 0; i < 4; ++i) {
            start__[i] = (t[i] - e00) * inverse;
            step_[i] = -de * inverse;
        }
        if (m < 0) {
            std::swap(start__[0], start__[1]);
            std::swap(step_[0], step_[1]);
            std::swap(start__[2], start__[3]);
            std::swap(step_[2], step_[3]);
        }
    }
    // Narrows [a, b) to the columns row y can draw and [ca, cb) to those it
    // certainly draws as far as this coordinate goes.
    void limit(long y, long& a, long& b, long& ca, long& cb) const {
        if (constant_) {
            // |m| w < 2^-5: E stays within 2^-5 of e0 along the row (e0
            // itself within 2^-30 of E at x = 0).
            const double e0 = e00_ + static_cast<double>(y) * de_;
            if (!(e0 > -1 && e0 < n_ + 1)) b = a;
            if (!(e0 >= 0x1p-4 && e0 <= n_ - 0x1p-4)) cb = ca;
            return;
        }
        const double yy = static_cast<double>(y), haut = static_cast<double>(w_ + 1);
        // With a 1/64 pixel allowance for the doubles: the superset from
        // floor(lo) to ceil(hi), the certain columns from ceil(lo) to
        // floor(hi).
        auto at = [&](int i, double margin) { return std::clamp(start__[i] + yy * step_[i] + margin, -1.0, haut); };
        auto floor_of = [](double v) {
            const long t = static_cast<long>(v);
            return t - (static_cast<double>(t) > v);
        };
        auto ceiling_of = [](double v) {
            const long t = static_cast<long>(v);
            return t + (static_cast<double>(t) < v);
        };
        a = std::max(a, floor_of(at(0, -1.0 / 64)));
        b = std::min(b, ceiling_of(at(1, 1.0 / 64)));
        ca = std::max(ca, ceiling_of(at(2, 1.0 / 64)));
        cb = std::min(cb, floor_of(at(3, -1.0 / 64)) + 1);
    }

private:
    bool constant_;
    long w_;
    double start__[4] = {}, step_[4] = {};
    double e00_ = 0, de_ = 0, n_ = 0;
};

// The lanes the vector tests leave open, decided from the exact 44-bit
// values with each truncation's own threshold: U = X0 + x C - y S (or Y0 + x
// S + y C) is within D = 3 + (x + y) / 2 units of 2^-44 of R (the rounded
// constant and steps, and R's own 2^-62 (w + h + 24)). R > 0 is certain for
// U > D and R < 0 for U < -D. Then with n = floor(U) the truncation is n + 1
// or n as U is above or below T = (n + 1) 2^44 - h_(n+1) 2^44 by more than D
// (R stays above n - 2^-29 >= t_n and below n + 1 <= t_(n+2)). Otherwise the
// rules' literal expression decides.
struct Exacte {
    int64_t X0, Y0, C44, S44;
    long w, h;

    // 1: certain and inside 0..size - 1 (k set); 0: certainly not; -1: open.
    static int axis(int64_t u, int64_t margin, long taille, long& k) {
        if (u < -margin) return 0;
        if (u <= margin) return -1;
        const int64_t n = u >> 44, m = n + 1;
        const int64_t half =
            m == 1 ? int64_t{1} << 19 : int64_t{1} << (63 - __builtin_clzll(static_cast<uint64_t>(n)) + 20);
        const int64_t t = (m << 44) - half;
        if (u - t <= margin && t - u <= margin) return -1;
        k = u > t ? m : n;
        return k < taille;
    }
};

[[gnu::noinline]] bool open_pixel(const Exacte& e, const Rotation& r, long x, long y, long& source) {
    const int64_t margin = 3 + (x + y) / 2;
    long kx = 0, ky = 0;
    const int dx = Exacte::axis(e.X0 + x * e.C44 - y * e.S44, margin, e.w, kx);
    const int dy = Exacte::axis(e.Y0 + x * e.S44 + y * e.C44, margin, e.h, ky);
    if (dx == 0 || dy == 0) return false;
    if (dx < 0 || dy < 0) return rotated_pixel(r, x, y, source);
    source = ky * e.w + kx;
    return true;
}

// The four source indices of a group. Below 65536 pixels they fit 16 bits
// and are read straight from the vector.
template <bool Court>
struct Sources {
    __m128i i;
    alignas(16) int32_t v[4];
    void takes(__m128i index) {
        i = index;
        if constexpr (!Court) _mm_store_si128(reinterpret_cast<__m128i*>(v), index);
    }
    template <int J>
    long at() const {
        if constexpr (Court)
            return _mm_extract_epi16(i, 2 * J);
        else
            return v[J];
    }
    long at(int j) const {
        alignas(16) int32_t t[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(t), i);
        return t[j];
    }
};

template <bool Court>
void rotation_fast(int16_t x1, int16_t y1, const Rotation& r, double c, double s, const unsigned char* graphics) {
    const long w = r.w, h = r.h;
    constexpr double k44 = 17592186044416.0, k32 = 4294967296.0;
    constexpr int64_t d = 26;
    // E_x = x c - y s + (8 - 8 c + 8 s), E_y = x s + y c + (8 - 8 s - 8 c).
    const double ex0 = (8 - 8 * c) + 8 * s, ey0 = (8 - 8 * s) - 8 * c;
    // Rounded to nearest (cvtsd2si in the default rounding mode).
    auto rounded_ = [](double v) { return static_cast<int64_t>(_mm_cvtsd_si64(_mm_set_sd(v))); };
    const int64_t C44 = rounded_(c * k44), S44 = rounded_(s * k44);
    const int64_t C32 = rounded_(c * k32), S32 = rounded_(s * k32);
    const int64_t X0 = rounded_(ex0 * k44), Y0 = rounded_(ey0 * k44);
    const Seuils tx = thresholds(w), ty = thresholds(h);
    const Exacte exact_{X0, Y0, C44, S44, w, h};
    // Only wide sprites narrow their rows (see below).
    const Bornes bx(w > 32 ? c : 0, ex0, -s, w, w), by(w > 32 ? s : 0, ey0, c, h, w);
    const __m128i factors = _mm_set1_epi32(static_cast<int32_t>((w << 16) | 1));
    const __m128i px = _mm_set1_epi64x(4 * C32), py = _mm_set1_epi64x(4 * S32);
    const __m128i sign_bits = _mm_set1_epi32(INT32_MIN);
    Sources<Court> sources;

    // Four pixels, every test made: drawn lanes blended into the row's bytes
    // (lanes not drawn read source 0 and keep their byte), open lanes left
    // to the literal expression.
    unsigned char* const ecran_v = virtuel;
    // `sur`: the four bytes from `at` are inside the back buffer.
    auto complete = [&](const Voie& vx, const Voie& vy, long x, long y, long at, int active, bool sur)
        __attribute__((always_inline)) {
        __m128i kx, ky, dx, dy, ox, oy;
        tested(vx, tx, kx, dx, ox);
        tested(vy, ty, ky, dy, oy);
        const __m128i ouvert = _mm_or_si128(ox, oy);
        const __m128i writes = _mm_andnot_si128(ouvert, _mm_and_si128(dx, dy));
        const int open_pixels = _mm_movemask_ps(_mm_castsi128_ps(ouvert)) & active;
        const int written_ = _mm_movemask_ps(_mm_castsi128_ps(writes)) & active;
        const __m128i pairs_ = _mm_packs_epi32(kx, ky);
        const __m128i index =
            _mm_and_si128(_mm_madd_epi16(_mm_unpacklo_epi16(pairs_, _mm_srli_si128(pairs_, 8)), factors), writes);
        sources.takes(index);
        if (sur || (at >= 0 && at + 4 <= kFin)) {
            const uint32_t octets =
                uint32_t{graphics[sources.template at<0>()]} | uint32_t{graphics[sources.template at<1>()]} << 8 |
                uint32_t{graphics[sources.template at<2>()]} << 16 | uint32_t{graphics[sources.template at<3>()]} << 24;
            uint32_t before;
            std::memcpy(&before, ecran_v + at, 4);
            const uint32_t m = kMasques[written_];
            before = (octets & m) | (before & ~m);
            std::memcpy(ecran_v + at, &before, 4);
        } else {
            for (int j = 0; j < 4; ++j)
                if (written_ >> j & 1) ecran_v[at + j] = graphics[sources.at(j)];
        }
        if (open_pixels)
            for (int j = 0; j < 4; ++j) {
                long source;
                if ((open_pixels >> j & 1) && open_pixel(exact_, r, x + j, y, source))
                    ecran_v[at + j] = graphics[source];
            }
    };
    // Four pixels inside the columns where the range and sign tests hold:
    // only the truncations are tested.
    auto core = [&](const Voie& vx, const Voie& vy, long x, long y, long at) __attribute__((always_inline)) {
        const __m128 ax = _mm_castsi128_ps(vx.a), bxv = _mm_castsi128_ps(vx.b);
        const __m128 ay = _mm_castsi128_ps(vy.a), byv = _mm_castsi128_ps(vy.b);
        const __m128i gx = _mm_xor_si128(_mm_castps_si128(_mm_shuffle_ps(ax, bxv, _MM_SHUFFLE(2, 0, 2, 0))), sign_bits);
        const __m128i gy = _mm_xor_si128(_mm_castps_si128(_mm_shuffle_ps(ay, byv, _MM_SHUFFLE(2, 0, 2, 0))), sign_bits);
        const __m128i kx = _mm_castps_si128(_mm_shuffle_ps(ax, bxv, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i ky = _mm_castps_si128(_mm_shuffle_ps(ay, byv, _MM_SHUFFLE(3, 1, 3, 1)));
        const int open_pixels = _mm_movemask_ps(
            _mm_castsi128_ps(_mm_or_si128(_mm_cmpgt_epi32(gx, tx.undecided), _mm_cmpgt_epi32(gy, ty.undecided))));
        const __m128i pairs_ = _mm_packs_epi32(kx, ky);
        const __m128i index = _mm_madd_epi16(_mm_unpacklo_epi16(pairs_, _mm_srli_si128(pairs_, 8)), factors);
        sources.takes(index);
        unsigned char* p = ecran_v + at;
        if (open_pixels == 0) {
            p[0] = graphics[sources.template at<0>()];
            p[1] = graphics[sources.template at<1>()];
            p[2] = graphics[sources.template at<2>()];
            p[3] = graphics[sources.template at<3>()];
        } else {
            for (int j = 0; j < 4; ++j) {
                long source;
                if (!(open_pixels >> j & 1))
                    p[j] = graphics[sources.at(j)];
                else if (open_pixel(exact_, r, x + j, y, source))
                    p[j] = graphics[source];
            }
        }
    };
    auto advance = [&](Voie & vx, Voie & vy) __attribute__((always_inline)) {
        vx.a = _mm_add_epi64(vx.a, px);
        vx.b = _mm_add_epi64(vx.b, px);
        vy.a = _mm_add_epi64(vy.a, py);
        vy.b = _mm_add_epi64(vy.b, py);
    };

    for (long y = 0; y < h; ++y) {
        const long begin_ = (y1 + y) * kLigne + x1;
        if (begin_ >= kFin) break;
        long xa = std::max(0L, -begin_), xb = std::min(w, kFin - begin_);
        if (xa >= xb) continue;
        const int64_t ux = X0 - y * S44, uy = Y0 + y * C44;  // 44-bit-fraction values at x = 0
        if (w <= 32) {
            // Narrow: the whole visible row, the same count of groups in
            // every row, no branch that depends on where the picture is.
            Voie vx = start_(ux + xa * C44, C32, d), vy = start_(uy + xa * S44, S32, d);
            const long full_ = (xb - xa) / 4, rest = (xb - xa) % 4;
            // Every group's four bytes lie inside the buffer (the last group's
            // extra lanes keep their bytes).
            const bool sur = begin_ + xa + 4 * (full_ + (rest != 0)) <= kFin;
            long x = xa;
            for (long i = 0; i < full_; ++i, x += 4) {
                complete(vx, vy, x, y, begin_ + x, 0xF, sur);
                advance(vx, vy);
            }
            if (rest) complete(vx, vy, x, y, begin_ + x, (1 << rest) - 1, sur);
            continue;
        }
        long ca = xa, cb = xb;
        bx.limit(y, xa, xb, ca, cb);
        by.limit(y, xa, xb, ca, cb);
        if (xa >= xb) continue;
        // Groups of four from xa; those wholly inside [ca, cb) test only the
        // truncations.
        const long core_a = std::min(xb, ca <= xa ? xa : xa + (ca - xa + 3) / 4 * 4);
        const long core_b = cb <= core_a ? core_a : core_a + (cb - core_a) / 4 * 4;  // cb <= xb
        Voie vx{}, vy{};
        long since_ = xa - 32;  // where the lanes were last set from exact values
        auto restart = [&](long x) {
            if (x - since_ < 32) return;
            vx = start_(ux + x * C44, C32, d);
            vy = start_(uy + x * S44, S32, d);
            since_ = x;
        };
        long x = xa;
        for (; x < core_a; x += 4) {
            restart(x);
            complete(vx, vy, x, y, begin_ + x, xb - x >= 4 ? 0xF : (1 << (xb - x)) - 1, false);
            advance(vx, vy);
        }
        for (; x < core_b; x += 4) {
            restart(x);
            core(vx, vy, x, y, begin_ + x);
            advance(vx, vy);
        }
        for (; x < xb; x += 4) {
            restart(x);
            complete(vx, vy, x, y, begin_ + x, xb - x >= 4 ? 0xF : (1 << (xb - x)) - 1, false);
            advance(vx, vy);
        }
    }
}
#endif

}  // namespace

void getsprite(int16_t x1, int16_t y1, int16_t width, int16_t height, tsprite* sprite) {
    sprite->x = width;
    sprite->y = height;
    long w = width > 0 ? width : 0;
    long h = height > 0 ? height : 0;
    sprite->graphics = w * h <= 0xFFFF ? new (std::nothrow) unsigned char[w * h > 0 ? w * h : 1] : nullptr;
    if (sprite->graphics == nullptr) {
        sprite->x = sprite->y = 0;
        return;
    }
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            long sx = x1 + x, sy = y1 + y;
            bool inside_ = sx >= 0 && sx < largeur && sy >= 0 && sy < hauteur;
            sprite->graphics[y * w + x] = inside_ ? bitmap[sy * largeur + sx] : 0;
        }
}

void putsprite(int16_t x1, int16_t y1, const tsprite* sprite) { copy_sprite<false>(x1, y1, sprite); }

void putspriteT(int16_t x1, int16_t y1, const tsprite* sprite) { copy_sprite<true>(x1, y1, sprite); }

void putspriteE(int16_t x1, int16_t y1, float echelle, const tsprite* sprite) {
    if (!(echelle > 0) || !std::isfinite(echelle) || sprite->graphics == nullptr) return;
    if (sprite->x <= 0 || sprite->y <= 0) return;
    ScaledDraw p;
    p.w = sprite->x;
    p.h = sprite->y;
    p.echelle = echelle;
    // h first, as the rules have it. For a power of two 2^m (normal, with a
    // normal inverse) the quotient is v 2^-m, exact before its one rounding
    // to float, which the product by the exact inverse gives without a
    // division.
    uint32_t bits;
    std::memcpy(&bits, &echelle, 4);
    const uint32_t exponent_ = bits >> 23;  // echelle > 0: no sign bit
    if ((bits & 0x7FFFFF) == 0 && exponent_ >= 1 && exponent_ <= 253) {
        const uint32_t inverse_bits = (254 - exponent_) << 23;
        float inverse;
        std::memcpy(&inverse, &inverse_bits, 4);
        p.sy = static_cast<float>(p.h) * inverse;
        p.sx = static_cast<float>(p.w) * inverse;
    } else {
        p.sy = quotient(p.h, echelle);
        p.sx = quotient(p.w, echelle);
    }
    p.centreX = corner(x1, p.sx);
    p.centreY = corner(y1, p.sy);
    // The counters are 16-bit: x < sx and x < 32767.
    p.nx = count_(p.sx);
    p.ny = count_(p.sy);
    int64_t qx, qy;
    if (!overlaps(sprite) && in_quanta(p.centreX, qx) && in_quanta(p.centreY, qy))
        scaled_fast(p, qx, qy, sprite->graphics);
    else
        scaled_literal(p, sprite->graphics);
}

void putspriteR(int16_t x1, int16_t y1, float angle, const tsprite* sprite) {
    if (sprite->graphics == nullptr || sprite->x <= 0 || sprite->y <= 0) return;
    const double c = rule_cos(static_cast<double>(angle));
    const double s = rule_sin(static_cast<double>(angle));
    // A non-finite angle makes every test false.
    if (!std::isfinite(c) || !std::isfinite(s)) return;
    const Rotation r{sprite->x, sprite->y, Extended(c), Extended(s)};
    if (overlaps(sprite)) return rotation_literal(x1, y1, r, sprite->graphics);
    if (c == 1 && s == 0) return rotation_zero(x1, y1, r.w, r.h, sprite->graphics);
#if defined(__SSE2__)
    if (r.w * r.h <= 65536)
        rotation_fast<true>(x1, y1, r, c, s, sprite->graphics);
    else
        rotation_fast<false>(x1, y1, r, c, s, sprite->graphics);
#else
    rotation_literal(x1, y1, r, sprite->graphics);
#endif
}

}  // namespace spritedemo
