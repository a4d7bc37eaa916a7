// The window's picture drawn on the CPU, for displays whose renderer is not
// really accelerated (software GL, a virtual machine, a remote X display).
// It gives what the GPU path gives: the 320 x 200 picture prescaled by the
// smallest whole factor k that covers the output (every source pixel a k x k
// block), then scaled linearly into the letterboxed area, each output pixel
// the bilinear blend of the prescaled texels around its centre. So pixels are
// crisp and rows even at any size, and only the output pixels that a changed
// source rectangle reaches are computed again.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/host.h"

namespace frontend {

using PixelRect = pc::Rect;

// 32-bit output pixels: where each 8-bit component goes.
struct PixelLayout {
    int red_shift = 16, green_shift = 8, blue_shift = 0;
    uint32_t opaque = 0xFF000000u;  // bits set in every pixel (alpha)
};

class WindowScaler {
public:
    // The picture is shown in `area` (inside an output of any size).
    void resize(const PixelRect& area, int source_width, int source_height);
    const PixelRect& area() const { return area_; }

    // Draws into `out` (32-bit pixels, `pitch` bytes a row) the output pixels
    // that source pixels of `changed` reach; `rgb` holds the source picture as
    // 0x00rrggbb. Returns the output rectangle drawn (empty if none).
    PixelRect draw(const uint32_t* rgb, const PixelRect& changed, const PixelLayout& layout, uint8_t* out,
                   int pitch) const;

private:
    // One output column (or row): the two source pixels it blends and the
    // weight of the second, 0-256.
    struct Tap {
        int first, second, weight;
    };
    static std::vector<Tap> taps(int output, int source, int k);
    // The output span whose taps reach source pixels [from, to].
    static void reach(const std::vector<Tap>& t, int from, int to, int& begin, int& end);

    PixelRect area_;
    int source_width_ = 0, source_height_ = 0;
    std::vector<Tap> columns_, rows_;
};

}  // namespace frontend
