// Checks a screenshot of a terminal window (binary PPM, the text area only)
// against the picture a still stage of the demo shows there in pixels,
// worked out from the ship's drawing (assets/vaisseau.txt) and the BIOS font:
//   stage 1: the 16 x 16 drawing at columns 152-167, rows 92-107, on colour 2,
//   with "Sprite version ordinaire" in colour 15 on 0 from the top-left 8 x 8
//   cell, as the BIOS draws it when standard output is the terminal.
// The terminal has COLS x ROWS cells, each the screenshot's size divided by
// them (unless CELL_W CELL_H are given). The picture is the largest 4:3
// rectangle in the text area, centred; for sixel the last row is left free
// (an image reaching it would scroll the screen) and the top-left is moved
// back to the corner of its cell (an image starts at the cursor's cell).
//   sixel: every pixel of the picture shows the source pixel whose area holds
//   its centre, in its DAC colour within the rounding of a percent (1);
//   kitty: every pixel holding a source pixel's centre shows its exact
//   colour; the others lie between the colours of the source pixels around.
// Outside the picture, every pixel is the terminal's one background colour.
//
// usage: terminal_shot_check SHOT.ppm STAGE sixel|kitty COLS ROWS [CELL_W CELL_H]
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/font.h"
#include "support.h"

namespace {

using test::Rgb;

using test::Image;
using test::read_ppm;
using test::text;
bool same(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 8) {
        std::cerr << "usage: terminal_shot_check SHOT.ppm STAGE sixel|kitty COLS ROWS [CELL_W CELL_H]\n";
        return 2;
    }
    Image shot;
    if (!read_ppm(argv[1], shot)) {
        std::cerr << "cannot read the screenshot " << argv[1] << "\n";
        return 2;
    }
    const int stage = std::atoi(argv[2]);
    const bool sixel = std::string(argv[3]) == "sixel";
    const int cols = std::atoi(argv[4]), rows = std::atoi(argv[5]);
    const int cw = argc == 8 ? std::atoi(argv[6]) : shot.width / cols;
    const int ch = argc == 8 ? std::atoi(argv[7]) : shot.height / rows;
    if (stage != 1 || cols <= 0 || rows <= 1 || cw <= 0 || ch <= 0 || cols * cw > shot.width ||
        rows * ch > shot.height) {
        std::cerr << "bad arguments for a " << shot.width << " x " << shot.height << " screenshot\n";
        return 2;
    }

    // The picture's rectangle.
    const int area_w = cols * cw, area_h = (sixel ? rows - 1 : rows) * ch;
    int w = area_w, h = area_w * 3 / 4;
    if (h > area_h) {
        h = area_h;
        w = area_h * 4 / 3;
    }
    int x0 = (area_w - w) / 2, y0 = (area_h - h) / 2;
    if (sixel) {
        x0 -= x0 % cw;
        y0 -= y0 % ch;
    }

    // The screen: the stage, then the caption's glyphs over it.
    std::vector<uint8_t> screen = test::still_stage(stage);
    const std::string caption = "Sprite version ordinaire";
    for (size_t k = 0; k < caption.size(); ++k) {
        const uint8_t* glyph = pc::glyph(static_cast<uint8_t>(caption[k]));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) screen[y * 320 + 8 * k + x] = (glyph[y] & (0x80 >> x)) ? 15 : 0;
    }
    auto source = [&](int x, int y) {
        return test::shown_colour(screen[std::clamp(y, 0, 199) * 320 + std::clamp(x, 0, 319)]);
    };

    int wrong = 0;
    auto report = [&](const std::string& what, const Rgb& seen, const std::string& want) {
        if (++wrong <= 10) std::cerr << what << ": " << text(seen) << " instead of " << want << "\n";
    };
    const Rgb background = shot.at(shot.width - 1, shot.height - 1);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const Rgb seen = shot.at(x, y);
            const int px = x - x0, py = y - y0;
            const std::string where = std::to_string(x) + "," + std::to_string(y);
            if (px < 0 || py < 0 || px >= w || py >= h) {
                if (!same(seen, background)) report("margin pixel " + where, seen, text(background));
                continue;
            }
            // The source pixel whose area holds this pixel's centre.
            const double u = (px + 0.5) * 320.0 / w, v = (py + 0.5) * 200.0 / h;
            const int sx = static_cast<int>(std::floor(u)), sy = static_cast<int>(std::floor(v));
            const Rgb want = source(sx, sy);
            if (sixel) {
                if (std::abs(seen.r - want.r) > 1 || std::abs(seen.g - want.g) > 1 || std::abs(seen.b - want.b) > 1)
                    report("pixel " + where, seen, text(want));
                continue;
            }
            // kitty, scaled crisply: exact where a whole source pixel is
            // around the centre, else a blend of the neighbours.
            const bool inside = u - sx > 0.5 * 320.0 / w && sx + 1 - u > 0.5 * 320.0 / w && v - sy > 0.5 * 200.0 / h &&
                                sy + 1 - v > 0.5 * 200.0 / h;
            if (inside) {
                if (!same(seen, want)) report("pixel " + where, seen, text(want));
                continue;
            }
            int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const Rgb c = source(sx + dx, sy + dy);
                    const int comp[3] = {c.r, c.g, c.b};
                    for (int k = 0; k < 3; ++k) {
                        low[k] = std::min(low[k], comp[k]);
                        high[k] = std::max(high[k], comp[k]);
                    }
                }
            const int got[3] = {seen.r, seen.g, seen.b};
            bool ok = true;
            for (int k = 0; k < 3; ++k) ok = ok && got[k] >= low[k] - 1 && got[k] <= high[k] + 1;
            if (!ok) report("edge pixel " + where, seen, "a blend of its neighbours");
        }
    if (wrong > 0) {
        std::cerr << wrong << " pixels differ from stage " << stage << " at " << w << " x " << h << " from " << x0
                  << "," << y0 << " (cells " << cw << " x " << ch << ")\n";
        return 1;
    }
    std::cout << "stage " << stage << " shown in " << (sixel ? "sixel" : "kitty") << " at " << w << " x " << h
              << " from " << x0 << "," << y0 << "\n";
    return 0;
}
