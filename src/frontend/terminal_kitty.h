// Kitty graphics protocol images of the picture, without I/O: exact 8-bit RGB,
// scaled crisply as the window scales it, placed once at its exact pixel and
// then changed by edits of that one image; each command's pixels compressed
// with zlib (o=z) when that is smaller, as the demo's pictures nearly always are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/terminal_place.h"
#include "frontend/window_scaler.h"

namespace frontend::term {

// The sequence that deletes every kitty image (and frees its data).
inline constexpr std::string_view kKittyDeleteAll = "\x1b_Ga=d,d=A,q=2\x1b\\";
// The id of the one kitty image shown.
inline constexpr int kKittyImageId = 1;

class KittyImage {
public:
    void resize(const PixelPlace& place);

    // Appends the commands that redraw what source pixels of `changed` reach:
    // with `whole`, the image placed anew; else an edit of the image shown.
    // `rgb` is the picture, 0x00rrggbb, 320 x 200. Returns the rectangle
    // drawn, relative to the place (empty: nothing).
    PixelRect draw(const uint32_t* rgb, const PixelRect& changed, bool whole, std::string& out);

private:
    PixelPlace place_;
    WindowScaler scaler_;
    std::vector<uint32_t> scaled_;  // the picture as shown
};

}  // namespace frontend::term
