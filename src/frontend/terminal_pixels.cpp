/*
 * Keeps a terminal's pixel picture current by converting each new picture to RGB in shown_ and
 * passing the rectangle to redraw to the encoder that protocol_ selects. Until resize() gives a
 * place with room, update() clears the screen at most and draws nothing.
 */
#include "frontend/terminal_pixels.h"

namespace frontend::term {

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
    const PixelRect converted = shown_.update(picture);
    const bool whole = !known_;
    if (whole) {
        if (protocol_ == Graphics::kitty) out += kKittyDeleteAll;
        out += "\x1b[0m\x1b[2J";
    } else if (converted.empty()) {
        return {};
    }
    known_ = true;
    if (place_.empty()) return {};
    // After a clear everything has to be drawn, however little the conversion reports: after
    // forget(), an unchanged picture may convert to an empty rectangle.
    const PixelRect changed = whole ? pc::kWholeScreen : converted;
    return protocol_ == Graphics::kitty ? kitty_.draw(shown_.pixels(), changed, whole, out)
                                        : sixel_.draw(picture.pixels, shown_.pixels(), changed, out);
}

}  // namespace frontend::term
