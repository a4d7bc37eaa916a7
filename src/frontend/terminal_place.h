// Where a pixel picture goes on a terminal, without I/O: the largest picture
// of the monitor's shape that fits the terminal's text area, centred, and the
// source pixel each shown pixel repeats.
#pragma once

#include <string>
#include <vector>

#include "frontend/settings.h"

namespace frontend::term {

// Where the picture goes, in the pixels of the terminal's text area.
struct PixelPlace {
    int cell_width = 0, cell_height = 0;
    int left = 0, top = 0;      // the picture's top-left pixel
    int width = 0, height = 0;  // its size on screen
    bool empty() const { return width <= 0 || height <= 0; }
    int column() const { return left / cell_width; }  // the cell holding the top-left
    int row() const { return top / cell_height; }
    bool operator==(const PixelPlace&) const = default;
};

// The largest pictures drawn, whatever size a terminal says it has.
inline constexpr int kMaxPixelWidth = 4096, kMaxPixelHeight = 4096;

// The largest picture of shape aspect_w : aspect_h that fits in cols x rows
// cells of cell_width x cell_height pixels, and in max_width x max_height
// (0: no bound but kMaxPixel*), centred. For sixel its top-left is a cell's
// (an image is drawn from the cursor's cell) and the last row is left free:
// an image that reaches it makes the terminal scroll.
PixelPlace fit_pixels(Graphics protocol, int cols, int rows, int cell_width, int cell_height, int aspect_w,
                      int aspect_h, int max_width = 0, int max_height = 0);

// Nearest sampling: the source pixel shown at each of `out` pixels, the one
// whose area holds the pixel's centre, so that where the ratio is not whole
// the repeats alternate evenly.
std::vector<int> nearest_sources(int out, int source);

// Appends the sequence that moves the cursor to a cell (counted from 0).
void cursor_to(int column, int row, std::string& out);

}  // namespace frontend::term
