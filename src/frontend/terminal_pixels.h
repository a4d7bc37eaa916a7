// The picture in pixels on a terminal that can show them, without I/O: what
// the terminal shows, and the bytes that turn it into the next picture, drawn
// with sixel or the kitty protocol. The whole picture is drawn first (and
// after a resize), then only the rectangle that changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/rgb_picture.h"
#include "frontend/settings.h"
#include "frontend/terminal_kitty.h"
#include "frontend/terminal_place.h"
#include "frontend/terminal_sixel.h"
#include "frontend/window_scaler.h"
#include "platform/host.h"

namespace frontend::term {

class PixelScreen {
public:
    // `protocol`: sixel or kitty. `registers`: the sixel colour registers the
    // terminal has (0: not known, taken as 256).
    PixelScreen(Graphics protocol, int registers);

    // A new place: the next update clears the screen and draws all.
    void resize(const PixelPlace& place);
    // What the terminal shows is not known (it was used by others).
    void forget() { known_ = false; }
    const PixelPlace& place() const { return place_; }

    // Appends the bytes that turn what the terminal shows into `picture`,
    // which follows the picture last given (its changed rectangle covers
    // every picture since): the first time (and after resize or forget) the
    // screen is cleared and the whole picture drawn; then only the rectangle
    // that changed (all of it when the palette did), in terminal pixels
    // widened to whole cells for sixel. Returns the rectangle drawn, relative
    // to the place (empty when nothing changed).
    PixelRect update(const pc::Picture& picture, std::string& out);

private:
    Graphics protocol_;
    PixelPlace place_;
    bool known_ = false;
    RgbPicture shown_{PixelLayout{16, 8, 0, 0}};  // the picture as 0x00rrggbb
    SixelImage sixel_;
    KittyImage kitty_;
};

}  // namespace frontend::term
