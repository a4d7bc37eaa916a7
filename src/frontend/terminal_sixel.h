// Sixel images of the picture, without I/O. Each colour is given in percents
// (so within 1 of the DAC's 8-bit colour) in a colour register of its own,
// while the terminal has registers; rows and columns are repeated evenly to
// the place's size. An image starts at its cursor cell's corner, so a part of
// the picture is drawn widened to whole cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/terminal_place.h"
#include "frontend/window_scaler.h"

namespace frontend::term {

class SixelImage {
public:
    // `registers`: the colour registers the terminal has (0: not known, taken
    // as 256).
    explicit SixelImage(int registers);

    void resize(const PixelPlace& place);

    // Appends the image that redraws the place's pixels showing source pixels
    // of `changed`, widened to whole cells, at its cell. `pixels` are the
    // screen's palette indices and `rgb` their colours (0x00rrggbb), 320 x 200.
    // Returns the rectangle drawn, relative to the place (empty: nothing).
    PixelRect draw(const uint8_t* pixels, const uint32_t* rgb, const PixelRect& changed, std::string& out) const;

private:
    int registers_;
    PixelPlace place_;
    std::vector<int> columns_, rows_;  // the source of each column and row shown
};

}  // namespace frontend::term
