// margin_cases: finds rotation angles at which a source position of the
// rotated drawing lies next to a boundary that decides its pixel, and writes
// them as rows of a C++ table: tests/sprite_margin_angles.inc, which the
// exact tests draw at (the `margin_angles` target remakes it).
//
//   margin_cases OUTPUT W H LOW HIGH BITS [W H LOW HIGH BITS]...
//
// For a W x H sprite, the source position of box pixel (x, y) is
// R = (x - 8) cos a - (y - 8) sin a + 8 (and the like for the row), computed as
// the drawing rules do. Its truncation changes where R crosses the midpoint
// t_n between n and the float below it, n = 1 .. size. For every pixel, both
// coordinates and every such boundary t, the tool solves R(a) = t for the
// real angles a in [LOW, HIGH], computes R by the rules at the floats next to
// each solution, and prints the closest of them when its R lies within
// 2^-BITS of t: a fixed, complete search rather than a random one, so that
// its table is the same on every run. (Where R crosses 0, at tiny angles, the
// exact tests scan the angles themselves.)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>

#include "sprite/extended.h"

namespace {

using spritedemo::Extended;

// The midpoint below n (n >= 1) where the float rounding of R moves
// trunc(float(R)) from n - 1 to n.
long double boundary(int n) {
    const int half = n == 1 ? -25 : static_cast<int>(std::floor(std::log2(n - 1))) - 24;
    return n - std::ldexp(1.0L, half);
}

struct Found {
    int x, y;
    char axis;
    int n;
    double bits;  // -log2 |R - t|
};

// Every angle in [low, high] at which some source position of a w x h sprite
// lies within 2^-bits of a boundary, with the closest such position.
std::map<uint32_t, Found> search(int w, int h, double low, double high, double bits) {
    std::map<uint32_t, Found> angles;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double cx = x - 8, cy = y - 8, amplitude = std::hypot(cx, cy);
            if (amplitude == 0) continue;
            for (char axis : {'x', 'y'}) {
                // R - 8 = amplitude cos(a + phase).
                const double phase = axis == 'x' ? std::atan2(cy, cx) : std::atan2(cy, cx) - std::numbers::pi / 2;
                const int size = axis == 'x' ? w : h;
                for (int n = 1; n <= size; ++n) {
                    const long double t = boundary(n);
                    const double q = static_cast<double>((t - 8) / amplitude);
                    if (q < -1 || q > 1) continue;
                    const double theta = std::acos(q);
                    for (double root : {theta, -theta})
                        for (double turn = std::floor((low + phase - root) / (2 * std::numbers::pi));
                             turn <= std::ceil((high + phase - root) / (2 * std::numbers::pi)); ++turn) {
                            const double a = root - phase + 2 * std::numbers::pi * turn;
                            if (a < low || a > high) continue;
                            // The closest of the floats next to the solution.
                            float f = static_cast<float>(a), best = f;
                            double best_bits = -1;
                            for (int step = 0; step < 3; ++step) f = std::nextafter(f, -HUGE_VALF);
                            for (int step = 0; step < 7; ++step, f = std::nextafter(f, HUGE_VALF)) {
                                double s, c;
                                spritedemo::rule_sincos(f, s, c);
                                const Extended ex(static_cast<float>(cx)), ey(static_cast<float>(cy)), eight(8);
                                const Extended r = axis == 'x' ? ex * Extended(c) - ey * Extended(s) + eight
                                                               : ex * Extended(s) + ey * Extended(c) + eight;
                                // t has at most 40 significant bits: a double, and
                                // R - t is exact.
                                double exact = std::fabs((r - Extended(static_cast<double>(t))).to_double());
                                if (exact == 0) exact = 0x1p-80;
                                const double found = -std::log2(exact);
                                if (found > best_bits) best = f, best_bits = found;
                            }
                            if (best_bits < bits) continue;
                            uint32_t key;
                            std::memcpy(&key, &best, 4);
                            auto it = angles.find(key);
                            if (it == angles.end() || it->second.bits < best_bits)
                                angles[key] = {x, y, axis, n, best_bits};
                        }
                }
            }
        }
    return angles;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7 || (argc - 2) % 5 != 0) {
        std::fprintf(stderr, "usage: margin_cases OUTPUT W H LOW HIGH BITS [W H LOW HIGH BITS]...\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "// Rotation angles at which a source position lies next to a boundary that\n"
                 "// decides its pixel, as tools/margin_cases finds them: {float bits, width,\n"
                 "// height}. Made by the margin_angles target; do not edit.\n");
    size_t total = 0;
    for (int i = 2; i < argc; i += 5) {
        const int w = std::atoi(argv[i]), h = std::atoi(argv[i + 1]);
        const double low = std::atof(argv[i + 2]), high = std::atof(argv[i + 3]), bits = std::atof(argv[i + 4]);
        const auto angles = search(w, h, low, high, bits);
        std::fprintf(out, "// %d x %d, angles from %g to %g, within 2^-%g\n", w, h, low, high, bits);
        for (const auto& [key, at] : angles) {
            float f;
            std::memcpy(&f, &key, 4);
            std::fprintf(out, "{0x%08xu, %d, %d},  // %.9g: pixel (%d, %d) t%c within 2^-%.1f of t_%d\n", key, w, h, f,
                         at.x, at.y, at.axis, at.bits, at.n);
        }
        total += angles.size();
    }
    std::fclose(out);
    std::fprintf(stderr, "margin_cases: %zu angles\n", total);
    return 0;
}
