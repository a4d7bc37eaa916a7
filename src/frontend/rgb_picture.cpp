// The picture as 32-bit colours, converted where it changed.
#include "frontend/rgb_picture.h"

#include <algorithm>

namespace frontend {

// Keeps a 32-bit copy of a palette picture and tells the caller which rectangle of it to pass on.
// An update converts everything when the copy is unknown, compares all pixels after a new palette,
// and otherwise converts just the changed rectangle. That last path trusts the rest of the copy,
// so skipping a picture without forget() can leave stale pixels.
RgbPicture::RgbPicture(const PixelLayout& layout)
    : layout_(layout), pixels_(static_cast<size_t>(pc::kScreenBytes), layout.opaque) {}

PixelRect RgbPicture::update(const pc::Picture& picture) {
    if (picture.width != width_ || picture.height != height_) {
        width_ = picture.width;
        height_ = picture.height;
        pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), layout_.opaque);
        known_ = false;
    }
    const size_t width = static_cast<size_t>(width_);
    // An unknown copy needs the table too, even if the palette is not marked as changed:
    // `palette_` starts as zeros.
    if (picture.palette_changed || !known_)
        for (int i = 0; i < 256; ++i) {
            const pc::Rgb c = picture.colours[i];
            palette_[i] = layout_.opaque | uint32_t{c.r} << layout_.red_shift | uint32_t{c.g} << layout_.green_shift |
                          uint32_t{c.b} << layout_.blue_shift;
        }
    if (!known_) {
        known_ = true;
        for (size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = palette_[picture.pixels[i]];
        return PixelRect{0, 0, width_, height_};
    }
    if (picture.palette_changed) {
        // Any pixel may have a new colour: all are looked at, and what is
        // returned is the rectangle of those whose colour changed.
        int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
        for (int y = 0; y < height_; ++y) {
            const uint8_t* from = picture.pixels + static_cast<size_t>(y) * width;
            uint32_t* to = pixels_.data() + static_cast<size_t>(y) * width;
            for (int x = 0; x < width_; ++x) {
                const uint32_t c = palette_[from[x]];
                if (c == to[x]) continue;
                to[x] = c;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                // Rows are visited downwards, so the latest is the largest.
                y1 = y;
            }
        }
        // `x1` is still -1 if no colour differed. Changes at x 3 to 5 of row 7 give {3, 7, 3, 1}.
        return x1 < 0 ? PixelRect{} : PixelRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    // Clipped first, as the loops below index both buffers unchecked.
    const PixelRect rect = pc::on_screen(picture.changed, width_, height_);  // whatever the picture says
    for (int y = rect.y; y < rect.y + rect.h; ++y) {
        const uint8_t* from = picture.pixels + static_cast<size_t>(y) * width;
        uint32_t* to = pixels_.data() + static_cast<size_t>(y) * width;
        for (int x = rect.x; x < rect.x + rect.w; ++x) to[x] = palette_[from[x]];
    }
    return rect;
}

}  // namespace frontend
