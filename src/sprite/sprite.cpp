#include "sprite/sprite.h"

#include <cmath>
#include <new>

#include "display/display.h"

// Real arithmetic: intermediates are long double (80-bit extended on x86-64),
// every stored variable is a float, conversions to integer truncate.

namespace spritedemo {

namespace {

// The back-buffer index of (x1 + x, y1 + y), or -1 when it is outside.
inline long indexvirtuel(long x1, long y1, long x, long y) {
    long d = (y1 + y) * kLargeurEcran + x + x1;
    return (d >= 0 && d < kOctetsEcran) ? d : -1;
}

template <bool Transparent>
void copiesprite(int16_t x1, int16_t y1, const tsprite* sprite) {
    if (sprite->graphics == nullptr) return;
    for (long y = 0; y < sprite->y; ++y)
        for (long x = 0; x < sprite->x; ++x) {
            long d = indexvirtuel(x1, y1, x, y);
            if (d < 0) continue;
            unsigned char octet = sprite->graphics[y * sprite->x + x];
            if (!Transparent || octet != 0) virtuel[d] = octet;
        }
}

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
            bool dedans = sx >= 0 && sx < largeur && sy >= 0 && sy < hauteur;
            sprite->graphics[y * w + x] = dedans ? bitmap[sy * largeur + sx] : 0;
        }
}

void putsprite(int16_t x1, int16_t y1, const tsprite* sprite) { copiesprite<false>(x1, y1, sprite); }

void putspriteT(int16_t x1, int16_t y1, const tsprite* sprite) { copiesprite<true>(x1, y1, sprite); }

void putspriteE(int16_t x1, int16_t y1, float echelle, const tsprite* sprite) {
    if (!(echelle > 0) || !std::isfinite(echelle) || sprite->graphics == nullptr) return;
    const long pixels = static_cast<long>(sprite->x) * sprite->y;
    if (sprite->x <= 0 || sprite->y <= 0) return;

    float sy = static_cast<long double>(sprite->y) / echelle;
    float sx = static_cast<long double>(sprite->x) / echelle;
    float centreX = x1 - static_cast<long double>(sx) / 2;
    float centreY = y1 - static_cast<long double>(sy) / 2;

    auto destination = [&](long x, long y) -> long double {
        return ((y + static_cast<long double>(centreY)) * kLargeurEcran + x) + centreX;
    };
    // The counters are 16-bit: they stop at 32767 whatever the bounds.
    const long dernierX = sx > 32767 ? 32766 : static_cast<long>(std::ceil(sx)) - 1;
    for (long y = 0; y < 32767 && y < sy; ++y) {
        // The index grows with x and with y: a row starting past the buffer
        // ends the picture, a row ending before it is skipped.
        const long double premier = destination(0, y), dernier = destination(dernierX, y);
        if (!(premier < kOctetsEcran)) break;
        if (!(dernier > -1)) continue;
        float ty = y * static_cast<long double>(echelle);
        const long rangee = static_cast<long>(ty) * sprite->x;
        for (long x = 0; x <= dernierX; ++x) {
            float tx = x * static_cast<long double>(echelle);
            const long double d = destination(x, y);
            if (!(d < kOctetsEcran)) break;
            if (!(d > -1)) continue;
            const long source = static_cast<long>(rangee + static_cast<long double>(tx));
            if (source >= 0 && source < pixels) virtuel[static_cast<long>(d)] = sprite->graphics[source];
        }
    }
}

void putspriteR(int16_t x1, int16_t y1, float angle, const tsprite* sprite) {
    if (sprite->graphics == nullptr) return;
    const long double c = std::cos(static_cast<double>(angle));
    const long double s = std::sin(static_cast<double>(angle));
    for (long y = 0; y < sprite->y; ++y) {
        float centreY = static_cast<float>(y - 8);
        for (long x = 0; x < sprite->x; ++x) {
            float centreX = static_cast<float>(x - 8);
            float tx = centreX * c - centreY * s + 8;
            float ty = centreX * s + centreY * c + 8;
            if (tx > 0 && ty > 0 && tx < sprite->x && ty < sprite->y) {
                long d = indexvirtuel(x1, y1, x, y);
                if (d < 0) continue;
                long source = static_cast<long>(static_cast<long>(ty) * sprite->x + static_cast<long double>(tx));
                virtuel[d] = sprite->graphics[source];
            }
        }
    }
}

}  // namespace spritedemo
