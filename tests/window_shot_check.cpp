// Checks a screenshot of the window (binary PPM, as the X server drew it)
// against the picture a still stage of the demo must show, worked out from
// the ship's drawing (assets/vaisseau.txt) alone:
//   stage 1: the 16 x 16 drawing at columns 152-167, rows 92-107, on colour 2;
//   stage 2: the same with colour 0 transparent, so colour 2 shows through;
//   stage 3: the drawing ten times larger (columns 80-239, rows 20-179) on 0.
// The 320 x 200 picture fills the largest 4:3 (or 16:10 for 1:1) rectangle
// of the window, centred, black around it. Every source pixel is checked at
// the window pixel holding its centre, and every window pixel against the
// area it covers.
//
// usage: window_shot_check SHOT.ppm STAGE ASPECT WIDTH HEIGHT
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support.h"

namespace {

using test::Rgb;

using test::Image;
using test::read_ppm;
using test::text;

bool near(const Rgb& a, const Rgb& b) {
    constexpr int kTolerance = 1;  // rounding in the linear filter
    return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance && std::abs(a.b - b.b) <= kTolerance;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: window_shot_check SHOT.ppm STAGE ASPECT WIDTH HEIGHT\n";
        return 2;
    }
    Image shot;
    if (!read_ppm(argv[1], shot)) {
        std::cerr << "cannot read the screenshot " << argv[1] << "\n";
        return 2;
    }
    const int stage = std::atoi(argv[2]);
    const std::string aspect = argv[3];
    const int want_width = std::atoi(argv[4]), want_height = std::atoi(argv[5]);
    if (shot.width != want_width || shot.height != want_height) {
        std::cerr << "the window is " << shot.width << " x " << shot.height << ", not " << want_width << " x "
                  << want_height << "\n";
        return 1;
    }

    // The picture's rectangle in the window.
    const double shape = aspect == "1:1" ? 320.0 / 200.0 : 4.0 / 3.0;
    double w = shot.width, h = shot.height;
    if (w / h > shape)
        w = h * shape;
    else
        h = w / shape;
    const double x0 = (shot.width - w) / 2, y0 = (shot.height - h) / 2;

    const std::vector<uint8_t> indices = test::still_stage(stage);
    std::vector<Rgb> source(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) source[i] = test::shown_colour(indices[i]);

    int wrong = 0;
    auto report = [&](const std::string& what, const Rgb& seen, const Rgb& want) {
        if (++wrong <= 10) std::cerr << what << ": " << text(seen) << " instead of " << text(want) << "\n";
    };
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const int wx = static_cast<int>(std::floor(x0 + (x + 0.5) * w / 320));
            const int wy = static_cast<int>(std::floor(y0 + (y + 0.5) * h / 200));
            const Rgb seen = shot.at(wx, wy), want = source[y * 320 + x];
            if (!near(seen, want))
                report("source pixel " + std::to_string(x) + "," + std::to_string(y) + " at window " +
                           std::to_string(wx) + "," + std::to_string(wy),
                       seen, want);
        }
    // Every window pixel, bars included, against the area average of what it
    // covers (black outside the picture). The last linear pass of a whole-
    // number prescale blends a block edge over one window pixel, with weights
    // within 1/8 of the areas on each axis; blurring over more pixels, or
    // rows rounded to whole window rows (uneven), miss by a third of the step.
    auto spans = [](int p, double origin, double size, int count) {
        std::vector<std::pair<int, double>> out;  // source index (-1: outside), weight
        const double u0 = (p - origin) * count / size, u1 = (p + 1 - origin) * count / size;
        for (int i = static_cast<int>(std::floor(u0)); i < u1; ++i) {
            const double part = std::min<double>(u1, i + 1) - std::max<double>(u0, i);
            if (part > 1e-9) out.emplace_back(i >= 0 && i < count ? i : -1, part / (u1 - u0));
        }
        return out;
    };
    std::vector<std::vector<std::pair<int, double>>> column_spans;
    for (int wx = 0; wx < shot.width; ++wx) column_spans.push_back(spans(wx, x0, w, 320));
    for (int wy = 0; wy < shot.height; ++wy) {
        const auto rows = spans(wy, y0, h, 200);
        for (int wx = 0; wx < shot.width; ++wx) {
            const auto& columns = column_spans[wx];
            double sum[3] = {}, low[3] = {255, 255, 255}, high[3] = {};
            for (const auto& [y, wy_part] : rows)
                for (const auto& [x, wx_part] : columns) {
                    const Rgb c = x < 0 || y < 0 ? Rgb{0, 0, 0} : source[y * 320 + x];
                    const int v[3] = {c.r, c.g, c.b};
                    for (int k = 0; k < 3; ++k) {
                        sum[k] += v[k] * wy_part * wx_part;
                        low[k] = std::min<double>(low[k], v[k]);
                        high[k] = std::max<double>(high[k], v[k]);
                    }
                }
            const Rgb seen = shot.at(wx, wy);
            const int got[3] = {seen.r, seen.g, seen.b};
            bool ok = true;
            for (int k = 0; k < 3; ++k) ok = ok && std::abs(got[k] - sum[k]) <= 0.3 * (high[k] - low[k]) + 2;
            if (!ok)
                report("window pixel " + std::to_string(wx) + "," + std::to_string(wy) + " (area average)", seen,
                       Rgb{static_cast<int>(std::lround(sum[0])), static_cast<int>(std::lround(sum[1])),
                           static_cast<int>(std::lround(sum[2]))});
        }
    }
    if (wrong > 0) {
        std::cerr << wrong << " pixels differ from stage " << stage << "\n";
        return 1;
    }
    std::cout << "stage " << stage << " shown at " << aspect << " in " << w << " x " << h << " at " << x0 << "," << y0
              << "\n";
    return 0;
}
