// The drawings' fast paths: the same bytes as the rules in sprite.cpp,
// computed another way where that is proven to give the same result. Each
// section names its proof in docs/sprite-fast-paths.md. A sprite whose pixels
// share memory with the back buffer is always left to the rules: drawing then
// reads pixels it has written, and only the rules' pixel order gives their
// result.
#include "sprite/sprite_fast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>  // AVX2, used where the processor has it
#endif

#include "display/display.h"

namespace spritedemo {

namespace {

constexpr int32_t kRow = kScreenWidth;
constexpr int32_t kEnd = kScreenBytes;

bool overlaps(const tsprite& s) {
    const unsigned char* begin = s.graphics;
    const unsigned char* end = begin + int64_t{s.x} * s.y;
    const std::less<const unsigned char*> before;
    return before(begin, virtuel + kEnd) && before(virtuel, end);
}

// The widest vectors the processor running the program has, in 32-bit
// lanes: 16 (AVX-512 with its byte permutes), 8 (AVX2), else 4 (SSE2).
#if defined(__SSE2__) && defined(__x86_64__)
int widest_lanes() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi")
               ? 16
           : __builtin_cpu_supports("avx2") ? 8
                                            : 4;
}
#else
int widest_lanes() { return 0; }
#endif

// ---------------------------------------------------------------------------
// Row copies (docs/sprite-fast-paths.md, "Opaque and transparent"). Source
// and destination never overlap.

inline void copy_row(unsigned char* d, const unsigned char* s, int32_t n) {
#if defined(__SSE2__)
    // Short rows inline; from 128 bytes the C library's copy, which uses
    // the widest moves the processor has, is worth its call.
    if (n >= 16 && n < 128) {
        int32_t i = 0;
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

// Colour 0 leaves the destination byte as it is: a blend that writes it
// back unchanged.
inline void copy_transparent(unsigned char* d, const unsigned char* s, int32_t n) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto block = [&](int32_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at));
        const __m128i empty = _mm_cmpeq_epi8(v, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at),
                         _mm_or_si128(_mm_and_si128(empty, old), _mm_andnot_si128(empty, v)));
    };
    if (n >= 16) {
        for (; i + 16 <= n; i += 16) block(i);
        // Blending bytes already blended with the same source is harmless.
        if (i < n) block(n - 16);
        return;
    }
#endif
    for (; i < n; ++i)
        if (s[i] != 0) d[i] = s[i];
}

// ---------------------------------------------------------------------------
// Scaled (docs/sprite-fast-paths.md, "Scaled"): the picture's set-up in float
// arithmetic, then every index in exact integers.

// float(x1 - size / 2): exact in float arithmetic for 1 <= size < 2^24.
float corner(int16_t x1, float size) {
    if (size >= 1 && size < 16777216.0f) return static_cast<float>(x1) - size * 0.5f;
    return (Extended(int{x1}) - Extended(size) / Extended(2)).to_float();
}

// Whether v is a multiple of 2^-24 below 2^24 in magnitude; q = v 2^24.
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
inline void every_second(unsigned char* d, const unsigned char* s, int32_t n, [[maybe_unused]] int32_t readable) {
    int32_t i = 0;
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

// A row of a scaled picture in blocks of up to 64 columns whose sources lie
// within 128 bytes of the block's first: each block is two 64-byte loads
// from its first source and one byte permute (AVX-512 VBMI), the same
// sources the column table gives ("A row by permutes").
struct PermuteBlocks {
    static constexpr int32_t kMost = 64;
    int32_t count = 0;
    int32_t first_column[kMost];  // the block's first column
    int32_t source[kMost];        // its source column
    uint8_t columns[kMost];       // how many columns it holds
    alignas(64) uint8_t index[kMost][64];

    // Blocks for `n` columns with sources `column(x)`; false when more
    // than kMost would be needed (factors above about 4).
    template <typename Column>
    bool make(int32_t n, Column column) {
        count = 0;
        for (int32_t x = 0; x < n;) {
            if (count == kMost) return false;
            const int32_t base = column(x);
            int32_t m = 0;
            while (m < 64 && x + m < n && column(x + m) - base < 128) {
                index[count][m] = static_cast<uint8_t>(column(x + m) - base);
                ++m;
            }
            for (int32_t j = m; j < 64; ++j) index[count][j] = 0;
            first_column[count] = x;
            source[count] = base;
            columns[count] = static_cast<uint8_t>(m);
            ++count;
            x += m;
        }
        return true;
    }
};

#if defined(__SSE2__) && defined(__x86_64__)
// One row: source row `s`, of which `readable` bytes may be read, to `d`.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void permute_row(unsigned char* d, const unsigned char* s,
                                                                        int64_t readable, const PermuteBlocks& b) {
    for (int32_t i = 0; i < b.count; ++i) {
        const int32_t x = b.first_column[i], m = b.columns[i];
        const unsigned char* from = s + b.source[i];
        const __mmask64 keep = m == 64 ? ~__mmask64{0} : (__mmask64{1} << m) - 1;
        if (b.source[i] + 128 <= readable) {
            const __m512i lo = _mm512_loadu_si512(from), hi = _mm512_loadu_si512(from + 64);
            const __m512i idx = _mm512_load_si512(b.index[i]);
            _mm512_mask_storeu_epi8(d + x, keep, _mm512_permutex2var_epi8(lo, idx, hi));
        } else {
            for (int32_t j = 0; j < m; ++j) d[x + j] = from[b.index[i][j]];
        }
    }
}
#endif

// The source rows and columns of a scaled drawing, and the drawing of a row
// ("Source").
struct ScaledRows {
    int32_t w, h, columns, rows;
    double e;
    bool whole;  // a whole factor k
    int32_t k;
    const uint16_t* column_table;  // otherwise the source column of each x (below w <= 32767)
    const unsigned char* graphics;
    unsigned char* back;
    const struct PermuteBlocks* blocks = nullptr;  // whole rows by byte permutes, where there are

    int32_t source_row(int32_t y) const {
        return whole ? k * y : static_cast<int32_t>(static_cast<float>(static_cast<double>(y) * e));
    }
    int32_t column(int32_t x) const { return whole ? k * x : column_table[x]; }
    int32_t last_column() const { return column(columns - 1); }
    // Columns whose source lies inside the sprite for source row r: a
    // prefix, since the column index never decreases.
    int32_t valid_columns(int32_t r) const {
        const int64_t rest = int64_t{h - r} * w;
        if (rest > last_column()) return columns;
        if (rest <= 0) return 0;
        if (whole) return static_cast<int32_t>((rest + k - 1) / k);
        return static_cast<int32_t>(std::lower_bound(column_table, column_table + columns, rest) - column_table);
    }
    // Columns [a, b) of source row r (inside the sprite) at base + x.
    void draw_row(int32_t base, int32_t r, int32_t a, int32_t b) const {
        if (a >= b) return;
        unsigned char* d = back + (base + a);
        const unsigned char* s = graphics + r * w;
        const int32_t n = b - a;
        if (whole) {
            const unsigned char* sk = s + k * a;
            if (k == 1) return copy_row(d, sk, n);
            if (k == 2) return every_second(d, sk, n, w * h - (r * w + 2 * a));
            int32_t i = 0;
            // Eight bytes gathered, then stored at once.
            for (; i + 8 <= n; i += 8) {
                const unsigned char* p = sk + k * i;
                const uint64_t v = uint64_t{p[0]} | uint64_t{p[k]} << 8 | uint64_t{p[2 * k]} << 16 |
                                   uint64_t{p[3 * k]} << 24 | uint64_t{p[4 * k]} << 32 | uint64_t{p[5 * k]} << 40 |
                                   uint64_t{p[6 * k]} << 48 | uint64_t{p[7 * k]} << 56;
                std::memcpy(d + i, &v, 8);
            }
            for (; i < n; ++i) d[i] = sk[k * i];
            return;
        }
        const uint16_t* column_of = column_table + a;
        int32_t i = 0;
        // Eight bytes gathered, then stored at once; four columns a load.
        for (; i + 8 <= n; i += 8) {
            uint64_t c0, c1;
            std::memcpy(&c0, column_of + i, 8);
            std::memcpy(&c1, column_of + i + 4, 8);
            const uint64_t v = uint64_t{s[c0 & 0xFFFF]} | uint64_t{s[c0 >> 16 & 0xFFFF]} << 8 |
                               uint64_t{s[c0 >> 32 & 0xFFFF]} << 16 | uint64_t{s[c0 >> 48]} << 24 |
                               uint64_t{s[c1 & 0xFFFF]} << 32 | uint64_t{s[c1 >> 16 & 0xFFFF]} << 40 |
                               uint64_t{s[c1 >> 32 & 0xFFFF]} << 48 | uint64_t{s[c1 >> 48]} << 56;
            std::memcpy(d + i, &v, 8);
        }
        for (; i < n; ++i) d[i] = s[column_of[i]];
    }
};

constexpr int64_t kQ = int64_t{1} << 24;  // T = d 2^24
constexpr int64_t kEndT = int64_t{kEnd} * kQ;
constexpr int64_t kRowT = kRow * kQ;

// Every row, from T(0, 0) = start ("Order").
[[gnu::noinline]] void scaled_rows(const ScaledRows& l, int64_t start) {
    const int32_t columns = l.columns, rows = l.rows, w = l.w;
    // Rows before the first one reaching past -1 write nothing.
    int32_t y = 0;
    const int64_t before = -(start + columns * kQ);
    if (before >= 0) y = static_cast<int32_t>(std::min<int64_t>(rows, before / kRowT + 1));
    int32_t previous_row = -1, pa = 0, pb = 0;  // the previous row's source row and the columns it drew
    int32_t r = y < rows ? l.source_row(y) : 0, valid = y < rows ? l.valid_columns(r) : 0;
    for (; y < rows; ++y) {
        const int64_t T0 = start + y * kRowT;
        if (T0 >= kEndT) break;
        const int32_t xa = static_cast<int32_t>(std::clamp<int64_t>(((-kQ - T0) >> 24) + 1, 0, columns));
        const int32_t xb = static_cast<int32_t>(std::clamp<int64_t>(-((T0 - kEndT) >> 24), 0, columns));
        const int32_t next_row = y + 1 < rows ? l.source_row(y + 1) : 0;
        const int32_t next_valid = y + 1 < rows ? l.valid_columns(next_row) : 0;
        const int32_t tail = std::min(xb, valid);
        if (xa >= tail) {
            previous_row = -1;
            r = next_row;
            valid = next_valid;
            continue;
        }
        // Here T0 > -(xa + 1) Q and T0 < 64000 Q: the base fits 32 bits.
        const int32_t base = static_cast<int32_t>(T0 >> 24);  // column x lands at base + x when T >= 0
        const bool zero_before = T0 + xa * kQ < 0;            // -1 < d < 0: truncates to index 0
        const int32_t ra = zero_before ? xa + 1 : xa;
        // What row y + 1 draws again: columns [320, next_valid + 320).
        int32_t rb = tail, ca = tail;
        if (y + 1 < rows) {
            rb = std::min(tail, std::max(ra, kRow));
            ca = std::max(rb, std::min(tail, next_valid + kRow));
        }
        // The same source row: the bytes of the previous row moved one row on.
        int32_t copy_a = ra, copy_b = ra;
        if (r == previous_row) {
            copy_a = std::max(ra, pa);
            copy_b = std::min(rb, pb);
            // At most 320 bytes (rows before the last draw below column
            // 320), so source and destination do not overlap.
            if (copy_a < copy_b)
                copy_row(l.back + (base + copy_a), l.back + (base + copy_a - kRow), copy_b - copy_a);
            else
                copy_a = copy_b = ra;
        }
        if (zero_before) l.back[0] = l.graphics[r * w + l.column(xa)];
        l.draw_row(base, r, ra, copy_a);
        l.draw_row(base, r, copy_b, rb);
        l.draw_row(base, r, ca, tail);
        previous_row = r;
        pa = ra;
        pb = rb;
        r = next_row;
        valid = next_valid;
    }
}

// The rows when the picture lies wholly inside the buffer, is narrower than
// a row and takes every source inside the sprite ("A picture inside the
// buffer").
void scaled_inside(const ScaledRows& l, int32_t base0) {
    const int32_t columns = l.columns, rows = l.rows, w = l.w, h = l.h;
    if (l.whole && l.k == 2) {
        // Source rows 2 y, each read from 2 y w up to 2 columns <= w + 1
        // bytes on: inside the sprite for every row but the last, since
        // 2 y + 1 < h there; the last row is read with care.
        for (int32_t y = 0; y + 1 < rows; ++y)
            every_second(l.back + (base0 + y * kRow), l.graphics + 2 * y * w, columns, 2 * columns);
        const int32_t y = rows - 1;
        every_second(l.back + (base0 + y * kRow), l.graphics + 2 * y * w, columns, w * h - 2 * y * w);
        return;
    }
    int32_t previous_row = -1;
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t r = l.source_row(y), base = base0 + y * kRow;
        if (r == previous_row) copy_row(l.back + base, l.back + (base - kRow), columns);
#if defined(__SSE2__) && defined(__x86_64__)
        else if (l.blocks != nullptr)
            permute_row(l.back + base, l.graphics + r * w, int64_t{w} * h - int64_t{r} * w, *l.blocks);
#endif
        else
            l.draw_row(base, r, 0, columns);
        previous_row = r;
    }
}

}  // namespace

namespace fast {

bool copy(int16_t x1, int16_t y1, const tsprite& sprite, bool transparent) {
    if (overlaps(sprite)) return false;
    const int32_t w = sprite.x, h = sprite.y;
    // Along a row the index grows by one per pixel, so the pixels inside
    // 0..63999 are one run of the row: clipped once.
    for (int32_t y = 0; y < h; ++y) {
        const int32_t begin = (y1 + y) * kRow + x1;
        if (begin >= kEnd) break;  // later rows start further on
        const int32_t a = std::max(0, -begin), b = std::min(w, kEnd - begin);
        if (a >= b) continue;
        const unsigned char* s = sprite.graphics + y * w + a;
        if (transparent)
            copy_transparent(virtuel + (begin + a), s, b - a);
        else
            copy_row(virtuel + (begin + a), s, b - a);
    }
    return true;
}

}  // namespace fast

namespace {

using Floats = float __attribute__((vector_size(16)));
using Ints = int32_t __attribute__((vector_size(16)));
using Doubles = double __attribute__((vector_size(16)));

// {sy, sx, 0, 0}: sy = float(h / echelle) and sx = float(w / echelle) ("The
// set-up"), height first as the rule has it.
[[gnu::always_inline]] inline Floats quotients(int32_t w, int32_t h, float echelle) {
    const Floats size = {static_cast<float>(h), static_cast<float>(w), 0, 0};
    // For a power of two 2^m (normal, with a normal inverse) the quotient is
    // exact before its one rounding to float, and the product by the exact
    // inverse gives it without a division.
    uint32_t bits;
    std::memcpy(&bits, &echelle, 4);
    const uint32_t exponent = bits >> 23;  // echelle > 0: no sign bit
    if ((bits & 0x7FFFFF) == 0 && exponent >= 1 && exponent <= 253) {
        const uint32_t inverse_bits = (254 - exponent) << 23;
        float inverse;
        std::memcpy(&inverse, &inverse_bits, 4);
        return size * inverse;
    }
    // Otherwise the extended quotient rounded to float is the float quotient;
    // each lane rounds as float division does.
    return size / echelle;
}

// trunc(float(i echelle)) for i from 0 to n - 1: the source column of
// column i, or the source row of row i ("Source"). `into` holds n rounded up
// to a multiple of 8.
template <typename Index>
void fill_sources(Index* into, int32_t n, float echelle) {
    int32_t i = 0;
#if defined(__SSE2__)
    // Eight at a time: the float product rounds the exact product once, as
    // float(i echelle) does.
    const __m128 e = _mm_set1_ps(echelle), eight = _mm_set1_ps(8);
    __m128 lo = _mm_setr_ps(0, 1, 2, 3), hi = _mm_setr_ps(4, 5, 6, 7);
    for (; i < n; i += 8) {
        const __m128i a = _mm_cvttps_epi32(_mm_mul_ps(lo, e)), b = _mm_cvttps_epi32(_mm_mul_ps(hi, e));
        if constexpr (sizeof(Index) == 2) {
            // Packed with signed saturation: sources below w <= 32767 are kept.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(into + i), _mm_packs_epi32(a, b));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(into + i), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(into + i + 4), b);
        }
        lo = _mm_add_ps(lo, eight);
        hi = _mm_add_ps(hi, eight);
    }
#else
    const double e = echelle;
    for (; i < n; ++i) into[i] = static_cast<Index>(static_cast<float>(static_cast<double>(i) * e));
#endif
}

// A picture of 1 to 16 columns and rows inside the buffer whose last source
// lies inside the sprite ("A small picture"): its set-up made for each
// drawing, without tables, and every pixel from its source.
constexpr int32_t kSmall = 16;

// Where such a picture goes: its first pixel and its columns and rows. False
// for any other picture.
struct SmallPicture {
    unsigned char* d;
    int32_t columns, rows;
};
[[gnu::always_inline]] inline bool small_place(int16_t x1, int16_t y1, float echelle, const tsprite& sprite,
                                               SmallPicture& p) {
    // Lane 0 the height, lane 1 the width.
    const Floats q = quotients(sprite.x, sprite.y, echelle);
    const Ints sized = (q >= 1) & (q <= kSmall);
    if (!(sized[0] & sized[1])) return false;
    // T(0, 0) / Q: the corner, exact in float arithmetic, and its index, exact
    // in double. The last pixel's index lies before T(0, 0) / Q + 320 sy + sx.
    const Floats c = Floats{static_cast<float>(y1), static_cast<float>(x1), 0, 0} - q * 0.5f;
    const Doubles cd = {c[0], c[1]}, qd = {q[0], q[1]};
    const double t0 = cd[0] * kRow + cd[1];
    if (!(t0 >= 0 && t0 + (qd[0] * kRow + qd[1]) < kEnd)) return false;
    const Ints t = __builtin_convertvector(q, Ints);
    const Ints counts = t - (__builtin_convertvector(t, Floats) < q);
    p = {virtuel + static_cast<int32_t>(t0), counts[1], counts[0]};
    return true;
}

// Every pixel of such a picture, from the sources of its rows and columns
// (source[i] for row or column i).
[[gnu::always_inline]] inline void small_rows(const SmallPicture& p, const tsprite& sprite, const int32_t* source) {
    const int32_t w = sprite.x;
    const unsigned char* const g = sprite.graphics;
    for (int32_t y = 0; y < p.rows; ++y) {
        const unsigned char* from = g + source[y] * w;
        unsigned char* to = p.d + y * kRow;
        for (int32_t x = 0; x < p.columns; ++x) to[x] = from[source[x]];
    }
}

// Whether the last pixel's source lies inside the sprite: then every one
// does.
[[gnu::always_inline]] inline bool small_sources_inside(const SmallPicture& p, const tsprite& sprite,
                                                        const int32_t* source) {
    return int64_t{source[p.rows - 1]} * sprite.x + source[p.columns - 1] < int64_t{sprite.x} * sprite.y;
}

bool scaled_picture(int16_t x1, int16_t y1, float echelle, const tsprite& sprite, int lanes);

// A small picture pixel by pixel, or any other by scaled_picture. (Factors 1
// and 2 copy whole rows faster.)
bool small_picture(int16_t x1, int16_t y1, float echelle, const tsprite& sprite, int lanes) {
    SmallPicture p;
    if (echelle == 1 || echelle == 2 || !small_place(x1, y1, echelle, sprite, p))
        return scaled_picture(x1, y1, echelle, sprite, lanes);
    int32_t source[kSmall];
    fill_sources(source, std::max(p.columns, p.rows), echelle);
    if (!small_sources_inside(p, sprite, source)) return scaled_picture(x1, y1, echelle, sprite, lanes);
    small_rows(p, sprite, source);
    return true;
}

#if defined(__SSE2__) && defined(__x86_64__)
// A small picture of a sprite at most 64 wide by byte permutes (AVX-512
// VBMI): the sixteen first sources at once, then each row one load of its
// source row under the mask of the sprite's width, one permute by the
// columns' sources and one store under the mask of the picture's columns.
// Where the last column's source is the width itself (x echelle rounded up
// to w), the rows take their last pixel from the next source row: drawn one
// by one. Any other picture by scaled_picture.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) bool small_permuted(int16_t x1, int16_t y1,
                                                                                    float echelle,
                                                                                    const tsprite& sprite, int lanes) {
    SmallPicture p;
    if (!small_place(x1, y1, echelle, sprite, p)) return scaled_picture(x1, y1, echelle, sprite, lanes);
    const int32_t w = sprite.x;
    const __m512 at = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // (The zeroing forms: the others leave lanes undefined, which the
    // compiler warns of.)
    const __m512i sources = _mm512_maskz_cvttps_epi32(0xFFFF, _mm512_mul_ps(at, _mm512_set1_ps(echelle)));
    int32_t source[kSmall];
    _mm512_storeu_si512(source, sources);
    if (!small_sources_inside(p, sprite, source)) return scaled_picture(x1, y1, echelle, sprite, lanes);
    if (source[p.columns - 1] >= w) {
        small_rows(p, sprite, source);
        return true;
    }
    const __m128i index = _mm512_maskz_cvtepi32_epi8(0xFFFF, sources);
    const __mmask16 written = static_cast<__mmask16>((1u << p.columns) - 1);
    const unsigned char* const g = sprite.graphics;
    if (w <= 16) {
        // A row in one 16-byte register.
        const __mmask16 readable = static_cast<__mmask16>((1u << w) - 1);
        for (int32_t y = 0; y < p.rows; ++y) {
            const __m128i row = _mm_maskz_loadu_epi8(readable, g + source[y] * w);
            _mm_mask_storeu_epi8(p.d + y * kRow, written, _mm_maskz_permutexvar_epi8(0xFFFF, index, row));
        }
        return true;
    }
    const __m512i index64 = _mm512_zextsi128_si512(index);
    const __mmask64 readable = w == 64 ? ~__mmask64{0} : (__mmask64{1} << w) - 1;
    for (int32_t y = 0; y < p.rows; ++y) {
        const __m512i row = _mm512_maskz_loadu_epi8(readable, g + source[y] * w);
        const __m512i picked = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index64, row);
        _mm_mask_storeu_epi8(p.d + y * kRow, written, _mm512_maskz_extracti32x4_epi32(0xF, picked, 0));
    }
    return true;
}
#endif

// Any other picture: the set-up (the picture's size, its columns and rows,
// whether the factor is a whole k), then the rows as "Order" and "A picture
// inside the buffer" draw them, with the column table and the permute blocks
// they use made here.
[[gnu::noinline]] bool scaled_picture(int16_t x1, int16_t y1, float echelle, const tsprite& sprite,
                                      [[maybe_unused]] int lanes) {
    const int32_t w = sprite.x, h = sprite.y;
    const Floats q = quotients(w, h, echelle);
    const float sy = q[0], sx = q[1];
    const int32_t columns = counter_limit(sx), rows = counter_limit(sy);
    const bool whole = echelle >= 1 && echelle <= 32767 && echelle == static_cast<float>(static_cast<int32_t>(echelle));
    const int32_t k = whole ? static_cast<int32_t>(echelle) : 0;
    int64_t qx, qy;
    if (!in_quanta(corner(x1, sx), qx) || !in_quanta(corner(y1, sy), qy)) return false;
    const int64_t start = qy * kRow + qx;  // T(0, 0)
    const int64_t last_t = (rows - 1) * kRowT + (columns - 1) * kQ;
    const bool inside_buffer = start >= 0 && start + last_t < kEndT;
    ScaledRows l{w, h, columns, rows, echelle, whole, k, nullptr, sprite.graphics, virtuel};
    constexpr int32_t kNear = 1024;
    uint16_t near_table[kNear];
    std::unique_ptr<uint16_t[]> far_table;
    if (!whole) {
        uint16_t* table = near_table;
        if (l.columns > kNear - 8) {
            far_table.reset(new (std::nothrow) uint16_t[static_cast<size_t>(l.columns) + 8]);
            if (!far_table) return false;
            table = far_table.get();
        }
        fill_sources(table, l.columns, echelle);
        l.column_table = table;
    }
    if (inside_buffer && l.columns <= kRow &&
        int64_t{l.source_row(l.rows - 1)} * w + l.last_column() < int64_t{w} * h) {
#if defined(__SSE2__) && defined(__x86_64__)
        // Rows by permutes where the processor has them, for pictures beyond
        // the small ones and no more blocks than a row may have.
        PermuteBlocks blocks;
        if (lanes >= 16 && l.columns > kSmall && !(whole && k <= 2) &&
            blocks.make(l.columns, [&](int32_t x) { return l.column(x); }))
            l.blocks = &blocks;
#endif
        scaled_inside(l, static_cast<int32_t>(start >> 24));
    } else {
        scaled_rows(l, start);
    }
    return true;
}

}  // namespace

namespace fast {

bool scaled(int16_t x1, int16_t y1, float echelle, const tsprite& sprite, int lanes) {
    if (overlaps(sprite)) return false;
#if defined(__SSE2__) && defined(__x86_64__)
    if (lanes >= 16 && sprite.x <= 64) return small_permuted(x1, y1, echelle, sprite, lanes);
#endif
    return small_picture(x1, y1, echelle, sprite, lanes);
}

}  // namespace fast

// ---------------------------------------------------------------------------
// Rotated (docs/sprite-fast-paths.md, "Rotated")

namespace {

// Angle 0: cos 1 and sin 0 make tx = x and ty = y exactly, so the pixels
// with x > 0 and y > 0 are copied where they are.
void rotation_zero(int16_t x1, int16_t y1, int32_t w, int32_t h, const unsigned char* graphics) {
    for (int32_t y = 1; y < h; ++y) {
        const int32_t begin = (y1 + y) * kRow + x1;
        if (begin >= kEnd) break;
        const int32_t a = std::max(1, -begin), b = std::min(w, kEnd - begin);
        if (a < b) copy_row(virtuel + (begin + a), graphics + y * w + a, b - a);
    }
}

#if defined(__SSE2__) && defined(__x86_64__)
// Four box pixels at a time, in fixed point ("The fixed point").
struct Lanes {
    __m128i a, b;  // W of lanes 0, 1 and 2, 3, as 64-bit integers
};

// W = U - d + 128 ("The integer part is the truncation").
inline Lanes start_lanes(int64_t u44, int64_t step32, int64_t d) {
    const __m128i base = _mm_set1_epi64x((u44 >> 12) - d + 128);
    return {_mm_add_epi64(base, _mm_set_epi64x(step32, 0)),
            _mm_add_epi64(base, _mm_set_epi64x(3 * step32, 2 * step32))};
}

struct Thresholds {
    __m128i undecided;  // g above this (biased): the truncation is open
    __m128i limit;      // the size, biased
};

Thresholds thresholds(int32_t size) {
    const uint32_t hmax = size <= 1 ? 128u : 256u << (31 - __builtin_clz(static_cast<unsigned>(size - 1)));
    constexpr uint32_t d = 26;
    // f >= 2^32 - hmax - 2d - 1 with f < 2^32 - 128 is g >= 2^32 - hmax - 2d + 127.
    const uint32_t undecided = 0xFFFFFFFFu - hmax - 2 * d + 127;
    auto bias = [](uint32_t u) { return _mm_set1_epi32(static_cast<int32_t>(u ^ 0x80000000u)); };
    return {bias(undecided), bias(static_cast<uint32_t>(size))};
}

// For one coordinate of four lanes: the truncations k, whether they are
// inside 0..size - 1, and whether the rule must decide (the truncation open,
// or k = 0 reached by the carry: the sign of R open).
inline void tested(const Lanes& v, const Thresholds& t, __m128i& k, __m128i& inside, __m128i& open) {
    const __m128i sign_bits = _mm_set1_epi32(INT32_MIN);
    const __m128 a = _mm_castsi128_ps(v.a), b = _mm_castsi128_ps(v.b);
    const __m128i g = _mm_xor_si128(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), sign_bits);
    k = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i reach = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(128u ^ 0x80000000u)), g);
    const __m128i zero = _mm_and_si128(reach, _mm_cmpeq_epi32(k, _mm_setzero_si128()));
    open = _mm_or_si128(_mm_cmpgt_epi32(g, t.undecided), zero);
    inside = _mm_cmpgt_epi32(t.limit, _mm_xor_si128(k, sign_bits));
}

// Byte masks of the lanes a 4-bit lane set names.
constexpr uint32_t lane_mask(int bits) {
    uint32_t m = 0;
    for (int j = 0; j < 4; ++j)
        if (bits >> j & 1) m |= 0xFFu << (8 * j);
    return m;
}
constexpr uint32_t kLaneMasks[16] = {lane_mask(0),  lane_mask(1),  lane_mask(2),  lane_mask(3),
                                     lane_mask(4),  lane_mask(5),  lane_mask(6),  lane_mask(7),
                                     lane_mask(8),  lane_mask(9),  lane_mask(10), lane_mask(11),
                                     lane_mask(12), lane_mask(13), lane_mask(14), lane_mask(15)};

// Where along a row one coordinate allows drawing ("Narrowing a row").
class RowBounds {
public:
    RowBounds(double m, double e00, double de, int32_t size, int32_t w)
        : constant_(std::fabs(m) < 0x1p-20), w_(w), e00_(e00), de_(de), n_(static_cast<double>(size)) {
        if (constant_) return;
        const double inverse = 1 / m, n = n_;
        // Drawn pixels have E in (-delta, n + delta) within (-0.5, n + 0.5);
        // E in [2^-16, n - 2^-16] makes both tests certain.
        const double t[4] = {-0.5, n + 0.5, 0x1p-16, n - 0x1p-16};
        for (int i = 0; i < 4; ++i) {
            start_[i] = (t[i] - e00) * inverse;
            step_[i] = -de * inverse;
        }
        if (m < 0) {
            std::swap(start_[0], start_[1]);
            std::swap(step_[0], step_[1]);
            std::swap(start_[2], start_[3]);
            std::swap(step_[2], step_[3]);
        }
    }
    // Narrows [a, b) to the columns row y can draw and [ca, cb) to those it
    // certainly draws as far as this coordinate goes.
    void limit(int32_t y, int32_t& a, int32_t& b, int32_t& ca, int32_t& cb) const {
        if (constant_) {
            const double e0 = e00_ + static_cast<double>(y) * de_;
            if (!(e0 > -1 && e0 < n_ + 1)) b = a;
            if (!(e0 >= 0x1p-4 && e0 <= n_ - 0x1p-4)) cb = ca;
            return;
        }
        const double yy = static_cast<double>(y), past_width = static_cast<double>(w_ + 1);
        // With a 1/64 pixel allowance for the doubles: the superset from
        // floor(lo) to ceil(hi), the certain columns from ceil(lo) to
        // floor(hi).
        auto at = [&](int i, double margin) {
            return std::clamp(start_[i] + yy * step_[i] + margin, -1.0, past_width);
        };
        auto floor_of = [](double v) {
            const int32_t t = static_cast<int32_t>(v);
            return t - (static_cast<double>(t) > v);
        };
        auto ceiling_of = [](double v) {
            const int32_t t = static_cast<int32_t>(v);
            return t + (static_cast<double>(t) < v);
        };
        a = std::max(a, floor_of(at(0, -1.0 / 64)));
        b = std::min(b, ceiling_of(at(1, 1.0 / 64)));
        ca = std::max(ca, ceiling_of(at(2, 1.0 / 64)));
        cb = std::min(cb, floor_of(at(3, -1.0 / 64)) + 1);
    }

private:
    bool constant_;
    int32_t w_;
    double start_[4] = {}, step_[4] = {};
    double e00_, de_, n_;
};

// The lanes the vector tests leave open, decided from the exact 44-bit
// values where each truncation's own threshold allows ("Open lanes").
struct ExactAxes {
    int64_t X0, Y0, C44, S44;
    int32_t w, h;

    // 1: certain and inside 0..size - 1 (k set); 0: certainly not; -1: open.
    static int axis(int64_t u, int64_t margin, int32_t size, int32_t& k) {
        if (u < -margin) return 0;
        if (u <= margin) return -1;
        const int64_t n = u >> 44, m = n + 1;
        const int64_t half =
            m == 1 ? int64_t{1} << 19 : int64_t{1} << (63 - __builtin_clzll(static_cast<uint64_t>(n)) + 20);
        const int64_t t = (m << 44) - half;
        if (u - t <= margin && t - u <= margin) return -1;
        const int64_t chosen = u > t ? m : n;
        if (chosen >= size) return 0;
        k = static_cast<int32_t>(chosen);
        return 1;
    }
};

[[gnu::noinline]] bool open_pixel(const ExactAxes& e, const Rotation& r, int32_t x, int32_t y, int32_t& source) {
    const int64_t margin = 3 + (x + y) / 2;
    int32_t kx = 0, ky = 0;
    const int dx = ExactAxes::axis(e.X0 + x * e.C44 - y * e.S44, margin, e.w, kx);
    const int dy = ExactAxes::axis(e.Y0 + x * e.S44 + y * e.C44, margin, e.h, ky);
    if (dx == 0 || dy == 0) return false;
    if (dx < 0 || dy < 0) return rotated_source(r, x, y, source);
    source = ky * e.w + kx;
    return true;
}

// The four source indices of a group. Below 65536 pixels they fit 16 bits
// and are read straight from the vector.
template <bool Small>
struct Sources {
    __m128i i;
    alignas(16) int32_t v[4];
    void take(__m128i index) {
        i = index;
        if constexpr (!Small) _mm_store_si128(reinterpret_cast<__m128i*>(v), index);
    }
    template <int J>
    int32_t at() const {
        if constexpr (Small)
            return _mm_extract_epi16(i, 2 * J);
        else
            return v[J];
    }
    int32_t at(int j) const {
        alignas(16) int32_t t[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(t), i);
        return t[j];
    }
};

// The rotation's constants in fixed point ("The fixed point"): the cosine
// and sine with 44- and 32-bit fractions, and the exact values at box pixel
// (0, 0), E_x = x c - y s + (8 - 8 c + 8 s), E_y = x s + y c + (8 - 8 s - 8 c).
struct FixedPoint {
    FixedPoint(double c, double s) : ex0((8 - 8 * c) + 8 * s), ey0((8 - 8 * s) - 8 * c) {
        constexpr double k44 = 17592186044416.0, k32 = 4294967296.0;
        // Rounded to nearest (cvtsd2si in the default rounding mode).
        auto rounded = [](double v) { return static_cast<int64_t>(_mm_cvtsd_si64(_mm_set_sd(v))); };
        C44 = rounded(c * k44);
        S44 = rounded(s * k44);
        C32 = rounded(c * k32);
        S32 = rounded(s * k32);
        X0 = rounded(ex0 * k44);
        Y0 = rounded(ey0 * k44);
    }
    double ex0, ey0;
    int64_t C44, S44, C32, S32, X0, Y0;
};

template <bool Small>
void rotation_lanes(int16_t x1, int16_t y1, const Rotation& r, double c, double s, const unsigned char* graphics) {
    const int32_t w = r.w, h = r.h;
    constexpr int64_t d = 26;
    const FixedPoint f(c, s);
    const double ex0 = f.ex0, ey0 = f.ey0;
    const int64_t C44 = f.C44, S44 = f.S44, C32 = f.C32, S32 = f.S32, X0 = f.X0, Y0 = f.Y0;
    const Thresholds tx = thresholds(w), ty = thresholds(h);
    const ExactAxes exact{X0, Y0, C44, S44, w, h};
    // Only wide sprites narrow their rows (see below).
    const RowBounds bx(w > 32 ? c : 0, ex0, -s, w, w), by(w > 32 ? s : 0, ey0, c, h, w);
    const __m128i factors = _mm_set1_epi32(static_cast<int32_t>((w << 16) | 1));
    const __m128i px = _mm_set1_epi64x(4 * C32), py = _mm_set1_epi64x(4 * S32);
    const __m128i sign_bits = _mm_set1_epi32(INT32_MIN);
    Sources<Small> sources;

    // Four pixels, every test made: drawn lanes blended into the row's bytes
    // (lanes not drawn read source 0 and keep their byte), open lanes left
    // to the rule.
    unsigned char* const back = virtuel;
    // `inside`: the four bytes from `at` are inside the back buffer.
    auto complete = [&](const Lanes& vx, const Lanes& vy, int32_t x, int32_t y, int32_t at, int active, bool inside)
        __attribute__((always_inline)) {
        __m128i kx, ky, dx, dy, ox, oy;
        tested(vx, tx, kx, dx, ox);
        tested(vy, ty, ky, dy, oy);
        const __m128i open = _mm_or_si128(ox, oy);
        const __m128i writes = _mm_andnot_si128(open, _mm_and_si128(dx, dy));
        const int open_pixels = _mm_movemask_ps(_mm_castsi128_ps(open)) & active;
        const int written = _mm_movemask_ps(_mm_castsi128_ps(writes)) & active;
        const __m128i pairs = _mm_packs_epi32(kx, ky);
        const __m128i index =
            _mm_and_si128(_mm_madd_epi16(_mm_unpacklo_epi16(pairs, _mm_srli_si128(pairs, 8)), factors), writes);
        sources.take(index);
        if (inside || (at >= 0 && at + 4 <= kEnd)) {
            const uint32_t bytes =
                uint32_t{graphics[sources.template at<0>()]} | uint32_t{graphics[sources.template at<1>()]} << 8 |
                uint32_t{graphics[sources.template at<2>()]} << 16 | uint32_t{graphics[sources.template at<3>()]} << 24;
            uint32_t before;
            std::memcpy(&before, back + at, 4);
            const uint32_t m = kLaneMasks[written];
            before = (bytes & m) | (before & ~m);
            std::memcpy(back + at, &before, 4);
        } else {
            for (int j = 0; j < 4; ++j)
                if (written >> j & 1) back[at + j] = graphics[sources.at(j)];
        }
        if (open_pixels)
            for (int j = 0; j < 4; ++j) {
                int32_t source;
                if ((open_pixels >> j & 1) && open_pixel(exact, r, x + j, y, source)) back[at + j] = graphics[source];
            }
    };
    // Four pixels inside the columns where the range and sign tests hold:
    // only the truncations are tested.
    auto core = [&](const Lanes& vx, const Lanes& vy, int32_t x, int32_t y, int32_t at) __attribute__((always_inline)) {
        const __m128 ax = _mm_castsi128_ps(vx.a), bxv = _mm_castsi128_ps(vx.b);
        const __m128 ay = _mm_castsi128_ps(vy.a), byv = _mm_castsi128_ps(vy.b);
        const __m128i gx = _mm_xor_si128(_mm_castps_si128(_mm_shuffle_ps(ax, bxv, _MM_SHUFFLE(2, 0, 2, 0))), sign_bits);
        const __m128i gy = _mm_xor_si128(_mm_castps_si128(_mm_shuffle_ps(ay, byv, _MM_SHUFFLE(2, 0, 2, 0))), sign_bits);
        const __m128i kx = _mm_castps_si128(_mm_shuffle_ps(ax, bxv, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i ky = _mm_castps_si128(_mm_shuffle_ps(ay, byv, _MM_SHUFFLE(3, 1, 3, 1)));
        const int open_pixels = _mm_movemask_ps(
            _mm_castsi128_ps(_mm_or_si128(_mm_cmpgt_epi32(gx, tx.undecided), _mm_cmpgt_epi32(gy, ty.undecided))));
        const __m128i pairs = _mm_packs_epi32(kx, ky);
        const __m128i index = _mm_madd_epi16(_mm_unpacklo_epi16(pairs, _mm_srli_si128(pairs, 8)), factors);
        sources.take(index);
        unsigned char* p = back + at;
        if (open_pixels == 0) {
            p[0] = graphics[sources.template at<0>()];
            p[1] = graphics[sources.template at<1>()];
            p[2] = graphics[sources.template at<2>()];
            p[3] = graphics[sources.template at<3>()];
        } else {
            for (int j = 0; j < 4; ++j) {
                int32_t source;
                if (!(open_pixels >> j & 1))
                    p[j] = graphics[sources.at(j)];
                else if (open_pixel(exact, r, x + j, y, source))
                    p[j] = graphics[source];
            }
        }
    };
    auto advance = [&](Lanes & vx, Lanes & vy) __attribute__((always_inline)) {
        vx.a = _mm_add_epi64(vx.a, px);
        vx.b = _mm_add_epi64(vx.b, px);
        vy.a = _mm_add_epi64(vy.a, py);
        vy.b = _mm_add_epi64(vy.b, py);
    };

    for (int32_t y = 0; y < h; ++y) {
        const int32_t begin = (y1 + y) * kRow + x1;
        if (begin >= kEnd) break;
        int32_t xa = std::max(0, -begin), xb = std::min(w, kEnd - begin);
        if (xa >= xb) continue;
        const int64_t ux = X0 - y * S44, uy = Y0 + y * C44;  // 44-bit-fraction values at x = 0
        if (w <= 32) {
            // Narrow: the whole visible row, the same count of groups in
            // every row, no branch that depends on where the picture is.
            Lanes vx = start_lanes(ux + xa * C44, C32, d), vy = start_lanes(uy + xa * S44, S32, d);
            const int32_t groups = (xb - xa) / 4, rest = (xb - xa) % 4;
            // Every group's four bytes lie inside the buffer (the last
            // group's extra lanes keep their bytes).
            const bool inside = begin + xa + 4 * (groups + (rest != 0)) <= kEnd;
            int32_t x = xa;
            for (int32_t i = 0; i < groups; ++i, x += 4) {
                complete(vx, vy, x, y, begin + x, 0xF, inside);
                advance(vx, vy);
            }
            if (rest) complete(vx, vy, x, y, begin + x, (1 << rest) - 1, inside);
            continue;
        }
        int32_t ca = xa, cb = xb;
        bx.limit(y, xa, xb, ca, cb);
        by.limit(y, xa, xb, ca, cb);
        if (xa >= xb) continue;
        // Groups of four from xa; those wholly inside [ca, cb) test only the
        // truncations.
        const int32_t core_a = std::min(xb, ca <= xa ? xa : xa + (ca - xa + 3) / 4 * 4);
        const int32_t core_b = cb <= core_a ? core_a : core_a + (cb - core_a) / 4 * 4;  // cb <= xb
        Lanes vx{}, vy{};
        int32_t since = xa - 32;  // where the lanes were last set from exact values
        auto restart = [&](int32_t x) {
            if (x - since < 32) return;
            vx = start_lanes(ux + x * C44, C32, d);
            vy = start_lanes(uy + x * S44, S32, d);
            since = x;
        };
        int32_t x = xa;
        for (; x < core_a; x += 4) {
            restart(x);
            complete(vx, vy, x, y, begin + x, xb - x >= 4 ? 0xF : (1 << (xb - x)) - 1, false);
            advance(vx, vy);
        }
        for (; x < core_b; x += 4) {
            restart(x);
            core(vx, vy, x, y, begin + x);
            advance(vx, vy);
        }
        for (; x < xb; x += 4) {
            restart(x);
            complete(vx, vy, x, y, begin + x, xb - x >= 4 ? 0xF : (1 << (xb - x)) - 1, false);
            advance(vx, vy);
        }
    }
}

// Eight box pixels at a time with AVX2, for narrow sprites (at most 32
// columns, at most 65536 pixels): the same fixed-point values, the same
// tests and the same decisions as four at a time ("The fixed point"), on
// twice the lanes. A lane pair holds pixels {0, 1, 4, 5} and {2, 3, 6, 7}
// of a group, so that the shuffles, which work within each 128-bit half,
// give the eight pixels in order.
__attribute__((target("avx2"))) void rotation_narrow8(int16_t x1, int16_t y1, const Rotation& r, double c, double s,
                                                      const unsigned char* graphics) {
    const int32_t w = r.w, h = r.h;
    constexpr int64_t d = 26;
    const FixedPoint f(c, s);
    const int64_t C44 = f.C44, S44 = f.S44, C32 = f.C32, S32 = f.S32, X0 = f.X0, Y0 = f.Y0;
    const Thresholds tx4 = thresholds(w), ty4 = thresholds(h);
    const __m256i undecided_x = _mm256_broadcastsi128_si256(tx4.undecided),
                  undecided_y = _mm256_broadcastsi128_si256(ty4.undecided);
    const __m256i limit_x = _mm256_broadcastsi128_si256(tx4.limit), limit_y = _mm256_broadcastsi128_si256(ty4.limit);
    const ExactAxes exact{X0, Y0, C44, S44, w, h};
    const __m256i factors = _mm256_set1_epi32(static_cast<int32_t>((w << 16) | 1));
    const __m256i sign_bits = _mm256_set1_epi32(INT32_MIN);
    const __m256i carried = _mm256_set1_epi32(static_cast<int32_t>(128u ^ 0x80000000u));
    const __m256i px = _mm256_set1_epi64x(8 * C32), py = _mm256_set1_epi64x(8 * S32);
    unsigned char* const back = virtuel;

    struct Lanes8 {
        __m256i a, b;  // W of pixels {0, 1, 4, 5} and {2, 3, 6, 7}
    };
    // Each lane's steps from the start of its row.
    const Lanes8 steps_x{_mm256_set_epi64x(5 * C32, 4 * C32, C32, 0),
                         _mm256_set_epi64x(7 * C32, 6 * C32, 3 * C32, 2 * C32)};
    const Lanes8 steps_y{_mm256_set_epi64x(5 * S32, 4 * S32, S32, 0),
                         _mm256_set_epi64x(7 * S32, 6 * S32, 3 * S32, 2 * S32)};
    auto start = [&](int64_t u44, const Lanes8& steps) __attribute__((target("avx2"), always_inline)) {
        const __m256i base = _mm256_set1_epi64x((u44 >> 12) - d + 128);
        return Lanes8{_mm256_add_epi64(base, steps.a), _mm256_add_epi64(base, steps.b)};
    };
    // The truncations, whether inside 0..size - 1, and whether open.
    auto tested = [&](const Lanes8& v, const __m256i& undecided, const __m256i& limit, __m256i& k, __m256i& inside,
                      __m256i& open) __attribute__((target("avx2"), always_inline)) {
        const __m256 a = _mm256_castsi256_ps(v.a), b = _mm256_castsi256_ps(v.b);
        const __m256i g =
            _mm256_xor_si256(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), sign_bits);
        k = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256i zero =
            _mm256_and_si256(_mm256_cmpgt_epi32(carried, g), _mm256_cmpeq_epi32(k, _mm256_setzero_si256()));
        open = _mm256_or_si256(_mm256_cmpgt_epi32(g, undecided), zero);
        inside = _mm256_cmpgt_epi32(limit, _mm256_xor_si256(k, sign_bits));
    };
    auto group = [&](const Lanes8& vx, const Lanes8& vy, int32_t x, int32_t y, int32_t at, int active, bool inside)
        __attribute__((target("avx2"), always_inline)) {
        __m256i kx, ky, dx, dy, ox, oy;
        tested(vx, undecided_x, limit_x, kx, dx, ox);
        tested(vy, undecided_y, limit_y, ky, dy, oy);
        const __m256i open = _mm256_or_si256(ox, oy);
        const __m256i writes = _mm256_andnot_si256(open, _mm256_and_si256(dx, dy));
        const int open_pixels = _mm256_movemask_ps(_mm256_castsi256_ps(open)) & active;
        const int written = _mm256_movemask_ps(_mm256_castsi256_ps(writes)) & active;
        const __m256i pairs = _mm256_packs_epi32(kx, ky);
        const __m256i index = _mm256_and_si256(
            _mm256_madd_epi16(_mm256_unpacklo_epi16(pairs, _mm256_srli_si256(pairs, 8)), factors), writes);
        const __m128i lo = _mm256_castsi256_si128(index), hi = _mm256_extracti128_si256(index, 1);
        if (inside || (at >= 0 && at + 8 <= kEnd)) {
            const uint64_t bytes =
                uint64_t{graphics[_mm_extract_epi16(lo, 0)]} | uint64_t{graphics[_mm_extract_epi16(lo, 2)]} << 8 |
                uint64_t{graphics[_mm_extract_epi16(lo, 4)]} << 16 |
                uint64_t{graphics[_mm_extract_epi16(lo, 6)]} << 24 |
                uint64_t{graphics[_mm_extract_epi16(hi, 0)]} << 32 |
                uint64_t{graphics[_mm_extract_epi16(hi, 2)]} << 40 |
                uint64_t{graphics[_mm_extract_epi16(hi, 4)]} << 48 | uint64_t{graphics[_mm_extract_epi16(hi, 6)]} << 56;
            uint64_t before;
            std::memcpy(&before, back + at, 8);
            const uint64_t m = uint64_t{kLaneMasks[written & 0xF]} | uint64_t{kLaneMasks[written >> 4]} << 32;
            before = (bytes & m) | (before & ~m);
            std::memcpy(back + at, &before, 8);
        } else {
            alignas(32) int32_t v[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(v), index);
            for (int j = 0; j < 8; ++j)
                if (written >> j & 1) back[at + j] = graphics[v[j]];
        }
        if (open_pixels)
            for (int j = 0; j < 8; ++j) {
                int32_t source;
                if ((open_pixels >> j & 1) && open_pixel(exact, r, x + j, y, source)) back[at + j] = graphics[source];
            }
    };

    for (int32_t y = 0; y < h; ++y) {
        const int32_t begin = (y1 + y) * kRow + x1;
        if (begin >= kEnd) break;
        const int32_t xa = std::max(0, -begin), xb = std::min(w, kEnd - begin);
        if (xa >= xb) continue;
        const int64_t ux = X0 - y * S44, uy = Y0 + y * C44;
        Lanes8 vx = start(ux + xa * C44, steps_x), vy = start(uy + xa * S44, steps_y);
        const int32_t groups = (xb - xa) / 8, rest = (xb - xa) % 8;
        // Every group's eight bytes lie inside the buffer (the last group's
        // extra lanes keep their bytes).
        const bool inside = begin + xa + 8 * (groups + (rest != 0)) <= kEnd;
        int32_t x = xa;
        for (int32_t i = 0; i < groups; ++i, x += 8) {
            group(vx, vy, x, y, begin + x, 0xFF, inside);
            vx.a = _mm256_add_epi64(vx.a, px);
            vx.b = _mm256_add_epi64(vx.b, px);
            vy.a = _mm256_add_epi64(vy.a, py);
            vy.b = _mm256_add_epi64(vy.b, py);
        }
        if (rest) group(vx, vy, x, y, begin + x, (1 << rest) - 1, inside);
    }
}

// Sixteen box pixels at a time with AVX-512, for sprites of at most 32
// columns and 256 pixels: the same values and decisions as four at a time
// ("Sixteen lanes"). The sprite's bytes sit in four registers and a byte
// permute picks each pixel's source; the writes go under a mask.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void rotation_narrow16(int16_t x1, int16_t y1,
                                                                                       const Rotation& r, double c,
                                                                                       double s,
                                                                                       const unsigned char* graphics) {
    const int32_t w = r.w, h = r.h;
    constexpr int64_t d = 26;
    const FixedPoint f(c, s);
    const int64_t C44 = f.C44, S44 = f.S44, C32 = f.C32, S32 = f.S32, X0 = f.X0, Y0 = f.Y0;
    const Thresholds tx4 = thresholds(w), ty4 = thresholds(h);
    const __m512i undecided_x = _mm512_set1_epi32(_mm_cvtsi128_si32(tx4.undecided)),
                  undecided_y = _mm512_set1_epi32(_mm_cvtsi128_si32(ty4.undecided));
    const __m512i limit_x = _mm512_set1_epi32(_mm_cvtsi128_si32(tx4.limit)),
                  limit_y = _mm512_set1_epi32(_mm_cvtsi128_si32(ty4.limit));
    const ExactAxes exact{X0, Y0, C44, S44, w, h};
    const __m512i width = _mm512_set1_epi32(w);
    const __m512i sign_bits = _mm512_set1_epi32(INT32_MIN);
    const __m512i carried = _mm512_set1_epi32(static_cast<int32_t>(128u ^ 0x80000000u));
    const __m512i px = _mm512_set1_epi64(16 * C32), py = _mm512_set1_epi64(16 * S32);
    // The sprite's bytes, the rest of 256 zero.
    alignas(64) unsigned char table[256] = {};
    std::memcpy(table, graphics, static_cast<size_t>(w * h));
    const __m512i t0 = _mm512_load_si512(table), t1 = _mm512_load_si512(table + 64);
    const __m512i t2 = _mm512_load_si512(table + 128), t3 = _mm512_load_si512(table + 192);
    unsigned char* const back = virtuel;

    struct Lanes16 {
        __m512i a, b;  // W of pixels {0, 1, 4, 5, 8, 9, 12, 13} and {2, 3, 6, 7, 10, 11, 14, 15}
    };
    // Each lane's steps from the start of its row.
    const __m512i steps_xa = _mm512_set_epi64(13 * C32, 12 * C32, 9 * C32, 8 * C32, 5 * C32, 4 * C32, C32, 0);
    const __m512i steps_xb =
        _mm512_set_epi64(15 * C32, 14 * C32, 11 * C32, 10 * C32, 7 * C32, 6 * C32, 3 * C32, 2 * C32);
    const __m512i steps_ya = _mm512_set_epi64(13 * S32, 12 * S32, 9 * S32, 8 * S32, 5 * S32, 4 * S32, S32, 0);
    const __m512i steps_yb =
        _mm512_set_epi64(15 * S32, 14 * S32, 11 * S32, 10 * S32, 7 * S32, 6 * S32, 3 * S32, 2 * S32);
    // The truncations, and the lanes inside 0..size - 1 and open.
    auto tested = [&](const Lanes16& v, const __m512i& undecided, const __m512i& limit, __m512i& k, __mmask16& inside,
                      __mmask16& open) __attribute__((target("avx512f"), always_inline)) {
        const __m512 a = _mm512_castsi512_ps(v.a), b = _mm512_castsi512_ps(v.b);
        const __m512i g =
            _mm512_xor_si512(_mm512_castps_si512(_mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), sign_bits);
        k = _mm512_castps_si512(_mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        const __mmask16 zero = _mm512_cmpgt_epi32_mask(carried, g) & _mm512_cmpeq_epi32_mask(k, _mm512_setzero_si512());
        open = _mm512_cmpgt_epi32_mask(g, undecided) | zero;
        inside = _mm512_cmpgt_epi32_mask(limit, _mm512_xor_si512(k, sign_bits));
    };

    for (int32_t y = 0; y < h; ++y) {
        const int32_t begin = (y1 + y) * kRow + x1;
        if (begin >= kEnd) break;
        const int32_t xa = std::max(0, -begin), xb = std::min(w, kEnd - begin);
        if (xa >= xb) continue;
        const int64_t ux = X0 - y * S44, uy = Y0 + y * C44;
        const __m512i base_x = _mm512_set1_epi64(((ux + xa * C44) >> 12) - d + 128);
        const __m512i base_y = _mm512_set1_epi64(((uy + xa * S44) >> 12) - d + 128);
        Lanes16 vx{_mm512_add_epi64(base_x, steps_xa), _mm512_add_epi64(base_x, steps_xb)};
        Lanes16 vy{_mm512_add_epi64(base_y, steps_ya), _mm512_add_epi64(base_y, steps_yb)};
        for (int32_t x = xa; x < xb; x += 16) {
            const __mmask16 active = xb - x >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (xb - x)) - 1);
            __m512i kx, ky;
            __mmask16 dx, dy, ox, oy;
            tested(vx, undecided_x, limit_x, kx, dx, ox);
            tested(vy, undecided_y, limit_y, ky, dy, oy);
            const __mmask16 open = (ox | oy) & active;
            const __mmask16 written = static_cast<__mmask16>(~(ox | oy) & dx & dy & active);
            const __m512i index = _mm512_maskz_add_epi32(written, kx, _mm512_mullo_epi32(ky, width));
            const __m512i bytes = _mm512_zextsi128_si512(_mm512_maskz_cvtepi32_epi8(0xFFFF, index));
            const __m512i low = _mm512_permutex2var_epi8(t0, bytes, t1), high = _mm512_permutex2var_epi8(t2, bytes, t3);
            const __m512i pixels = _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low, high);
            _mm512_mask_storeu_epi8(back + begin + x, __mmask64{written}, pixels);
            for (unsigned left = open; left != 0; left &= left - 1) {
                const int j = __builtin_ctz(left);
                int32_t source;
                if (open_pixel(exact, r, x + j, y, source)) back[begin + x + j] = graphics[source];
            }
            vx.a = _mm512_add_epi64(vx.a, px);
            vx.b = _mm512_add_epi64(vx.b, px);
            vy.a = _mm512_add_epi64(vy.a, py);
            vy.b = _mm512_add_epi64(vy.b, py);
        }
    }
}
#endif

}  // namespace

namespace fast {

bool rotated(int16_t x1, int16_t y1, const tsprite& sprite, const Rotation& r, double c, double s,
             [[maybe_unused]] int lanes) {
    if (overlaps(sprite)) return false;
    if (c == 1 && s == 0) {
        rotation_zero(x1, y1, r.w, r.h, sprite.graphics);
        return true;
    }
#if defined(__SSE2__) && defined(__x86_64__)
    if (lanes >= 16 && r.w <= 32 && int64_t{r.w} * r.h <= 256)
        rotation_narrow16(x1, y1, r, c, s, sprite.graphics);
    else if (lanes >= 8 && r.w <= 32 && int64_t{r.w} * r.h <= 65536)
        rotation_narrow8(x1, y1, r, c, s, sprite.graphics);
    else if (int64_t{r.w} * r.h <= 65536)
        rotation_lanes<true>(x1, y1, r, c, s, sprite.graphics);
    else
        rotation_lanes<false>(x1, y1, r, c, s, sprite.graphics);
    return true;
#else
    return false;
#endif
}

int vector_lanes(int at_most) {
    const int widest = widest_lanes();
    if (at_most <= 0 || widest == 0) return widest;
    return std::min(widest, at_most >= 16 ? 16 : at_most >= 8 ? 8 : 4);
}

}  // namespace fast

}  // namespace spritedemo
