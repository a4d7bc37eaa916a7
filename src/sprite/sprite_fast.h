// Between the drawing rules (sprite.cpp) and their fast paths
// (sprite_fast.cpp). The rules check their arguments; a fast path then either
// draws exactly the bytes the rule would and returns true, or writes nothing
// and returns false, and the rule draws. The proofs are in
// docs/sprite-fast-paths.md.
#pragma once

#include <cstdint>

#include "sprite/extended.h"
#include "sprite/sprite.h"

namespace spritedemo {

// How many values a 16-bit counter x takes from 0 while x < size (compared
// as reals) and x < 32767: the columns or rows of a scaled picture.
inline int32_t counter_limit(float size) {
    if (!(size > 0)) return 0;
    if (size >= 32767) return 32767;
    const int32_t t = static_cast<int32_t>(size);
    return t + (static_cast<float>(t) < size);
}

// A rotated drawing: the sprite's size, and the cosine and sine of the angle
// as the rule holds them.
struct Rotation {
    int32_t w, h;
    Extended c, s;
};

// The rule for one pixel of the rotated box: whether box pixel (x, y) is
// drawn, and from which source index. The fast path asks it for the pixels
// its fixed point leaves open.
bool rotated_source(const Rotation& r, int32_t x, int32_t y, int32_t& source);

namespace fast {

// The sprite has pixels (graphics set, width and height above 0).
bool copy(int16_t x1, int16_t y1, const tsprite& sprite, bool transparent);
// echelle is positive and finite; `lanes`, here and below, a width that
// vector_lanes gave.
bool scaled(int16_t x1, int16_t y1, float echelle, const tsprite& sprite, int lanes);
// cos and sin are finite.
bool rotated(int16_t x1, int16_t y1, const tsprite& sprite, const Rotation& r, double c, double s, int lanes);

// The widest vectors the fast paths may use, in 32-bit lanes, for at most
// `at_most` of them (0 for no limit): 16 where the processor has AVX-512 with
// byte permutes (the rotation sixteen pixels at a time, the scaled drawing's
// rows by permutes), 8 with AVX2 (the rotation eight pixels at a time), else
// 4; 0 where the fast paths use no vectors. The drawings take it from the
// sprite switch (sprite.h).
int vector_lanes(int at_most);

}  // namespace fast

}  // namespace spritedemo
