#include "frontend/terminal_pixels.h"

#include <algorithm>
#include <cstring>

namespace frontend::term {
namespace {

constexpr int kWidth = pc::kScreenWidth, kHeight = pc::kScreenHeight;

uint32_t rgb_of(const uint8_t (*dac)[3], uint8_t index) {
    const uint8_t* c = dac[index];
    return uint32_t{pc::widen_dac(c[0])} << 16 | uint32_t{pc::widen_dac(c[1])} << 8 | pc::widen_dac(c[2]);
}

}  // namespace

PixelScreen::PixelScreen(Graphics protocol, int registers) : protocol_(protocol), sixel_(registers) {}

void PixelScreen::resize(const PixelPlace& place) {
    place_ = place;
    // A place no fit gives is taken as no room at all.
    if (place.cell_width <= 0 || place.cell_height <= 0 || place.left < 0 || place.top < 0 || place.width < 0 ||
        place.height < 0 || place.width > kMaxPixelWidth || place.height > kMaxPixelHeight)
        place_.width = place_.height = 0;
    known_ = false;
    if (protocol_ == Graphics::kitty)
        kitty_.resize(place_);
    else
        sixel_.resize(place_);
}

PixelRect PixelScreen::update(const pc::Picture& picture, std::string& out) {
    next_.resize(static_cast<size_t>(kWidth) * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) next_[static_cast<size_t>(i)] = rgb_of(picture.dac, picture.pixels[i]);

    PixelRect changed{0, 0, kWidth, kHeight};
    const bool whole = !known_ || shown_.size() != next_.size();
    if (whole) {
        if (protocol_ == Graphics::kitty) out += kKittyDeleteAll;
        out += "\x1b[0m\x1b[2J";
    } else {
        // The smallest rectangle holding every pixel whose colour changed.
        int x0 = kWidth, x1 = -1, y0 = kHeight, y1 = -1;
        for (int y = 0; y < kHeight; ++y) {
            const uint32_t* a = &shown_[static_cast<size_t>(y) * kWidth];
            const uint32_t* b = &next_[static_cast<size_t>(y) * kWidth];
            if (std::memcmp(a, b, kWidth * sizeof(uint32_t)) == 0) continue;
            y0 = std::min(y0, y);
            y1 = y;
            int first = 0, last = kWidth - 1;
            while (a[first] == b[first]) ++first;
            while (a[last] == b[last]) --last;
            x0 = std::min(x0, first);
            x1 = std::max(x1, last);
        }
        if (y1 < 0) return {};
        changed = PixelRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    known_ = true;
    shown_.swap(next_);
    if (place_.empty()) return {};
    return protocol_ == Graphics::kitty ? kitty_.draw(shown_.data(), changed, whole, out)
                                        : sixel_.draw(picture.pixels, shown_.data(), changed, out);
}

}  // namespace frontend::term
