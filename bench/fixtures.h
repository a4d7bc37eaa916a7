// What the benchmarks and their peers draw and read, made once: the square
// sprites, the angles of the animation, and PCX pictures in memory and on
// disk. Both sides of every comparison use these same inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The sprite sizes measured: the demo's own, a middle one, the largest.
inline constexpr int kSizes[] = {16, 64, 256};

// An n x n sprite, row-major: the demo's ship at 16, otherwise a pattern of
// many colours with about one pixel in four 0 (the transparent colour).
const std::vector<unsigned char>& sprite_pixels(int n);

// The scaled drawing's factors measured, in source pixels per destination
// pixel: enlarging ten times (the demo's own) and twice, shrinking twice,
// 3.7 times (a factor that is no whole number) and ten times.
struct Factor {
    const char* label;
    float value;
};
inline constexpr Factor kFactors[] = {{"0.1", 0.1f}, {"0.5", 0.5f}, {"2", 2.0f}, {"3.7", 3.7f}, {"10", 10.0f}};

// The top-left coordinate that centres `n` pixels on `centre`.
inline int centred(int n, int centre) { return centre - n / 2; }

// The 256 angles the animation turns through, in radians, as it makes them.
const std::vector<float>& driver_angles();

// A 256-colour PCX picture: the whole file in memory and written to a file.
struct Picture {
    std::string name;  // "16x16", "320x200"
    int width = 0, height = 0;
    std::vector<uint8_t> file;
    std::string path;
};
// The demo's ship and a full-screen picture of runs and single bytes.
const std::vector<Picture>& pictures();

}  // namespace bench
