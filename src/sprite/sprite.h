// Sprites: the record `tsprite`, capturing one from the pixel store, and
// drawing it into the back buffer opaque, transparent (colour 0 not drawn),
// scaled and rotated. Pixels that would land outside the back buffer, or come
// from outside a buffer, are skipped; nothing is read or written out of bounds.
//
// Each drawing has two implementations that give the same bytes: its rule as
// written (sprite.cpp) and a proven fast path beside it (sprite_fast.cpp, with
// the proofs in docs/sprite-fast-paths.md). The fast paths are on unless
// switched off, so that tests, fuzzers and benchmarks can run both.
#pragma once

#include <cstdint>

namespace spritedemo {

struct tsprite {
    unsigned char* graphics = nullptr;       // x * y bytes, row-major, row stride x
    int16_t x = 0;                           // width
    int16_t y = 0;                           // height
    int16_t px = 0, py = 0, sx = 0, sy = 0;  // unused by this program
};

// Copies the `width` x `height` rectangle at (x1, y1) of `bitmap` (row stride
// 16) into a new heap block owned by the record's owner. Source pixels
// outside the pixel store read as 0. When no block of width x height bytes
// can be had (no memory, a size past 65535 bytes), the sprite is 0 x 0.
void getsprite(int16_t x1, int16_t y1, int16_t width, int16_t height, tsprite* sprite);

// Top-left pixel at (x1, y1) of `virtuel`; every pixel written.
void putsprite(int16_t x1, int16_t y1, const tsprite* sprite);
// As putsprite, but pixels of value 0 leave the back buffer as it was.
void putspriteT(int16_t x1, int16_t y1, const tsprite* sprite);
// Centred on (x1, y1), `echelle` source pixels per destination pixel,
// nearest-below sampling. A factor that is not a positive finite number draws
// nothing.
void putspriteE(int16_t x1, int16_t y1, float echelle, const tsprite* sprite);
// Rotated by `angle` radians about (8, 8), into the box of the sprite's size
// whose top-left corner is (x1, y1); pixels whose source falls outside the
// sprite keep the background.
void putspriteR(int16_t x1, int16_t y1, float angle, const tsprite* sprite);

// How the drawings are drawn: by their rules alone, or with the fast paths
// where they apply, using vectors of at most `lanes` 32-bit lanes (4, 8 or
// 16; 0 for the widest the processor has). Every choice draws the same
// bytes. The program starts with the fast paths at the widest vectors;
// tests, fuzzers and benchmarks switch it.
enum class SpritePath { rules, fast };
struct SpriteSwitch {
    SpritePath path = SpritePath::fast;
    int lanes = 0;
};
// Sets the switch for every drawing from now on and returns it as it then
// stands: `lanes` is the width the fast paths use (0 where they use no
// vectors).
SpriteSwitch set_sprite_switch(SpriteSwitch to);
SpriteSwitch sprite_switch();

}  // namespace spritedemo
