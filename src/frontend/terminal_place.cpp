/*
 * Works out where a pixel picture sits on the terminal and which source pixel each shown pixel
 * repeats, and writes the cursor move that leads to a cell.
 */
#include "frontend/terminal_place.h"

#include <algorithm>
#include <cstdint>

namespace frontend::term {

PixelPlace fit_pixels(Graphics protocol, int cols, int rows, int cell_width, int cell_height, int aspect_w,
                      int aspect_h, int max_width, int max_height) {
    PixelPlace place;
    if (cell_width <= 0 || cell_height <= 0 || aspect_w <= 0 || aspect_h <= 0) return place;
    place.cell_width = cell_width;
    place.cell_height = cell_height;
    const int usable_rows = protocol == Graphics::sixel ? rows - 1 : rows;
    if (cols <= 0 || usable_rows <= 0) return place;
    const int64_t area_w = int64_t{cols} * cell_width, area_h = int64_t{usable_rows} * cell_height;
    int64_t bound_w = std::min<int64_t>(area_w, kMaxPixelWidth), bound_h = std::min<int64_t>(area_h, kMaxPixelHeight);
    if (max_width > 0) bound_w = std::min<int64_t>(bound_w, max_width);
    if (max_height > 0) bound_h = std::min<int64_t>(bound_h, max_height);
    int64_t w, h;
    // Cross-multiplied, so no fraction is lost: whichever bound is tighter for the shape sets the
    // size. With 80 x 25 cells of 8 x 16 under sixel and shape 4:3, the bounds are 640 x 384; 640
    // * 3 exceeds 384 * 4, so the height rules and the picture is 512 x 384, at left 64.
    if (bound_w * aspect_h <= bound_h * aspect_w) {
        w = bound_w;
        h = bound_w * aspect_h / aspect_w;
    } else {
        h = bound_h;
        w = bound_h * aspect_w / aspect_h;
    }
    if (w <= 0 || h <= 0) return place;
    int64_t left = (area_w - w) / 2, top = (area_h - h) / 2;
    if (protocol == Graphics::sixel) {
        left -= left % cell_width;
        top -= top % cell_height;
    }
    place.left = static_cast<int>(left);
    place.top = static_cast<int>(top);
    place.width = static_cast<int>(w);
    place.height = static_cast<int>(h);
    return place;
}

std::vector<int> nearest_sources(int out, int source) {
    // Pixel i's centre, i + 1/2, lies in source pixel (i + 1/2) * source / out.
    std::vector<int> map(static_cast<size_t>(std::max(out, 0)));
    // Five pixels from a source of two give 0 0 1 1 1. The values never decrease and stay below
    // `source`; SixelImage's binary searches need that order.
    for (int i = 0; i < out; ++i)
        map[static_cast<size_t>(i)] = static_cast<int>((2 * int64_t{i} + 1) * source / (2 * int64_t{out}));
    return map;
}

void cursor_to(int column, int row, std::string& out) {
    // The sequence takes the row first and counts both from 1.
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace frontend::term
