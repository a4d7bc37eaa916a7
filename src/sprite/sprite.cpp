// Sprites as the demo defines them: the record, the capture and the four
// drawings, each written as its rule reads. Real arithmetic goes through
// `Extended` (x87 extended intermediates); stored values are floats;
// conversions to integers truncate. Beyond the rules, a destination byte
// outside the back buffer or a source outside the sprite is skipped, and the
// 16-bit counters bound every loop.
//
// Where a fast path applies (sprite_fast.cpp) it draws the same bytes
// another way; docs/sprite-fast-paths.md proves it. `set_sprite_switch`
// turns the fast paths off, leaving these rules alone.
#include "sprite/sprite.h"

#include <cmath>
#include <new>

#include "display/display.h"
#include "sprite/extended.h"
#include "sprite/sprite_fast.h"

namespace spritedemo {

namespace {

// The sprite switch: set in one place, set_sprite_switch.
SpriteSwitch chosen{SpritePath::fast, fast::vector_lanes(0)};

bool fast_paths() { return chosen.path == SpritePath::fast; }

bool has_pixels(const tsprite* sprite) { return sprite->graphics != nullptr && sprite->x > 0 && sprite->y > 0; }

// The back-buffer byte of box pixel (x, y) at (x1, y1), row-major, or -1 when
// it lies outside the back buffer.
int32_t destination(int16_t x1, int16_t y1, int32_t x, int32_t y) {
    const int32_t d = (y1 + y) * kScreenWidth + x + x1;
    return d >= 0 && d < kScreenBytes ? d : -1;
}

void copy_rule(int16_t x1, int16_t y1, const tsprite* sprite, bool transparent) {
    for (int32_t y = 0; y < sprite->y; ++y)
        for (int32_t x = 0; x < sprite->x; ++x) {
            const int32_t d = destination(x1, y1, x, y);
            if (d < 0) continue;
            const unsigned char octet = sprite->graphics[y * sprite->x + x];
            if (!transparent || octet != 0) virtuel[d] = octet;
        }
}

// Apart from putspriteE, which then stays short for the fast paths.
[[gnu::noinline]] void scaled_rule(int16_t x1, int16_t y1, float echelle, const tsprite* sprite) {
    const int32_t w = sprite->x, h = sprite->y;
    // Height first, then width.
    const float sy = (Extended(h) / Extended(echelle)).to_float();
    const float sx = (Extended(w) / Extended(echelle)).to_float();
    const float centreX = (Extended(x1) - Extended(sx) / Extended(2)).to_float();
    const float centreY = (Extended(y1) - Extended(sy) / Extended(2)).to_float();
    const int32_t columns = counter_limit(sx), rows = counter_limit(sy);

    const Extended e(echelle), cX(centreX), cY(centreY), row(kScreenWidth);
    auto index = [&](int32_t x, int32_t y) { return ((Extended(y) + cY) * row + Extended(x)) + cX; };
    const Extended end(kScreenBytes), before(-1);
    for (int32_t y = 0; y < rows; ++y) {
        // The index grows with x and with y: a row starting past the buffer
        // ends the picture, and a row ending before it is skipped, so that
        // the work stays bounded however small the factor.
        if (!(index(0, y) < end)) break;
        if (!(index(columns - 1, y) > before)) continue;
        const float ty = (Extended(y) * e).to_float();
        const int32_t source_row = static_cast<int32_t>(ty) * w;
        for (int32_t x = 0; x < columns; ++x) {
            const Extended d = index(x, y);
            if (!(d < end)) break;
            if (!(d > before)) continue;  // truncates to -1 or less
            const float tx = (Extended(x) * e).to_float();
            const int64_t s = (Extended(source_row) + Extended(tx)).trunc();
            if (s >= 0 && s < int64_t{w} * h) virtuel[d.trunc()] = sprite->graphics[s];
        }
    }
}

void rotated_rule(int16_t x1, int16_t y1, const tsprite* sprite, const Rotation& r) {
    for (int32_t y = 0; y < sprite->y; ++y)
        for (int32_t x = 0; x < sprite->x; ++x) {
            int32_t s;
            if (!rotated_source(r, x, y, s)) continue;
            const int32_t d = destination(x1, y1, x, y);
            if (d >= 0) virtuel[d] = sprite->graphics[s];
        }
}

}  // namespace

bool rotated_source(const Rotation& r, int32_t x, int32_t y, int32_t& source) {
    const Extended centreX(static_cast<float>(x - 8)), centreY(static_cast<float>(y - 8)), eight(8);
    const float tx = (centreX * r.c - centreY * r.s + eight).to_float();
    const float ty = (centreX * r.s + centreY * r.c + eight).to_float();
    if (!(tx > 0 && ty > 0 && tx < static_cast<float>(r.w) && ty < static_cast<float>(r.h))) return false;
    source = static_cast<int32_t>((Extended(static_cast<int32_t>(ty) * r.w) + Extended(tx)).trunc());
    return true;
}

SpriteSwitch set_sprite_switch(SpriteSwitch to) {
    to.lanes = fast::vector_lanes(to.lanes);
    chosen = to;
    return chosen;
}

SpriteSwitch sprite_switch() { return chosen; }

void getsprite(int16_t x1, int16_t y1, int16_t width, int16_t height, tsprite* sprite) {
    sprite->x = width;
    sprite->y = height;
    const int32_t w = width > 0 ? width : 0, h = height > 0 ? height : 0;
    sprite->graphics = w * h <= 0xFFFF ? new (std::nothrow) unsigned char[w * h > 0 ? w * h : 1] : nullptr;
    if (sprite->graphics == nullptr) {
        sprite->x = sprite->y = 0;
        return;
    }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t column = x1 + x, row = y1 + y;
            const bool inside = column >= 0 && column < largeur && row >= 0 && row < hauteur;
            sprite->graphics[y * w + x] = inside ? bitmap[row * largeur + column] : 0;
        }
}

void putsprite(int16_t x1, int16_t y1, const tsprite* sprite) {
    if (!has_pixels(sprite)) return;
    if (fast_paths() && fast::copy(x1, y1, *sprite, false)) return;
    copy_rule(x1, y1, sprite, false);
}

void putspriteT(int16_t x1, int16_t y1, const tsprite* sprite) {
    if (!has_pixels(sprite)) return;
    if (fast_paths() && fast::copy(x1, y1, *sprite, true)) return;
    copy_rule(x1, y1, sprite, true);
}

void putspriteE(int16_t x1, int16_t y1, float echelle, const tsprite* sprite) {
    if (!has_pixels(sprite) || !(echelle > 0) || !std::isfinite(echelle)) return;
    if (fast_paths() && fast::scaled(x1, y1, echelle, *sprite, chosen.lanes)) return;
    scaled_rule(x1, y1, echelle, sprite);
}

void putspriteR(int16_t x1, int16_t y1, float angle, const tsprite* sprite) {
    if (!has_pixels(sprite)) return;
    double s, c;
    rule_sincos(static_cast<double>(angle), s, c);
    // A non-finite angle makes every test false.
    if (!std::isfinite(c) || !std::isfinite(s)) return;
    const Rotation r{sprite->x, sprite->y, Extended(c), Extended(s)};
    if (fast_paths() && fast::rotated(x1, y1, *sprite, r, c, s, chosen.lanes)) return;
    rotated_rule(x1, y1, sprite, r);
}

}  // namespace spritedemo
