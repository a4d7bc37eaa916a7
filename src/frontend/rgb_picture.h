// The picture as 32-bit colours, as a window's texture, a page's canvas or a
// terminal's pixel image takes it: a copy kept by the frontend, converted
// only where the picture says it changed, through a table of the 256 colours
// made once per palette. A new palette may recolour any pixel: then the
// whole picture is looked at. A picture of another size (text mode's) is
// converted whole.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/window_scaler.h"
#include "platform/host.h"

namespace frontend {

class RgbPicture {
public:
    // Colours in `layout` (by default 0xFFrrggbb); black until the first update.
    explicit RgbPicture(const PixelLayout& layout = {});

    // Makes the copy `picture`, which follows the picture last given (or is
    // the first). Returns the rectangle whose colours may have changed:
    // `picture.changed`; with a new palette, that of the pixels whose colour
    // did change; the whole picture the first time, after forget() and when
    // the size changed.
    PixelRect update(const pc::Picture& picture);
    // The next update converts the whole picture.
    void forget() { known_ = false; }

    // The picture's colours, row by row (320 x 200 until another size came).
    const uint32_t* pixels() const { return pixels_.data(); }
    uint32_t* pixels() { return pixels_.data(); }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    PixelLayout layout_;
    bool known_ = false;
    int width_ = pc::kScreenWidth, height_ = pc::kScreenHeight;
    uint32_t palette_[256] = {};
    std::vector<uint32_t> pixels_;
};

}  // namespace frontend
