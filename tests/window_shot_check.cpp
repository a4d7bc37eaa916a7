// Checks a screenshot of the window (binary PPM, as the X server drew it)
// against the picture the monitor must show, worked out from the ship's
// drawing (assets/vaisseau.txt), the text the demo prints and the font alone:
//   stage 1: the 16 x 16 drawing at columns 152-167, rows 92-107, on colour 2;
//   stage 2: the same with colour 0 transparent, so colour 2 shows through;
//   stage 3: the drawing ten times larger (columns 80-239, rows 20-179) on 0;
//   dump:  the text screen after a full run: the heading, the pixel bytes and
//          the credits as a DOS console leaves them, each character its
//          8 x 16 glyph in a cell nine pixels wide, light grey on black, the
//          cursor (rows 13-14 of its cell) shown or not;
//   error: the text screen with the load error.
// The picture (320 x 200, or the text screen's 720 x 400) fills the largest
// 4:3 (or, for 1:1, its own shape) rectangle of the window, centred, black
// around it. Every picture pixel is checked at the window pixel holding its
// centre, and every window pixel against the area it covers.
//
// usage: window_shot_check SHOT.ppm STAGE|dump|error ASPECT WIDTH HEIGHT
//        window_shot_check --png SCREENSHOT.png dump|error
//        window_shot_check --icon ICON.txt
// The second form checks a screenshot saved in text mode: the text screen's
// 720 x 400 palette indices, entry 7 light grey and entry 0 black.
// The third form checks the window's icon as `xprop -notype 32c
// _NET_WM_ICON` prints it: the drawing at 64 x 64, each pixel the drawing
// pixel under its centre, colour 0 transparent.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/font.h"
#include "support.h"

namespace {

using test::Image;
using test::read_ppm;
using test::Rgb;
using test::text;

bool near(const Rgb& a, const Rgb& b) {
    constexpr int kTolerance = 1;  // rounding in the linear filter
    return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance && std::abs(a.b - b.b) <= kTolerance;
}

// A picture as the monitor shows it.
struct Source {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
};

Source stage_picture(int stage) {
    const std::vector<uint8_t> indices = test::still_stage(stage);
    Source s{320, 200, std::vector<Rgb>(indices.size())};
    for (size_t i = 0; i < indices.size(); ++i) s.pixels[i] = test::shown_colour(indices[i]);
    return s;
}

// The text screen after `bytes` on a console, the cursor shown or not. Text
// mode's default palette makes colour 7 light grey, 42 of 63: 170 of 255.
Source text_picture(const std::string& bytes, bool cursor) {
    const test::ConsoleScreen screen = test::console_screen(bytes);
    constexpr Rgb kGrey{170, 170, 170}, kBlack{0, 0, 0};
    Source s{720, 400, std::vector<Rgb>(720 * 400, kBlack)};
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column) {
            const uint8_t code = screen.codes[static_cast<size_t>(row * 80 + column)];
            const uint8_t* glyph = pc::text_glyph(code);
            const bool line_drawing = code >= 0xC0 && code <= 0xDF;
            const bool here = cursor && row == screen.row && column == screen.column;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 9; ++x) {
                    // The ninth column repeats the eighth for line drawing characters.
                    const int bit = x < 8 ? 7 - x : line_drawing ? 0 : -1;
                    const bool on = (bit >= 0 && (glyph[y] >> bit & 1)) || (here && (y == 13 || y == 14));
                    s.pixels[static_cast<size_t>((row * 16 + y) * 720 + column * 9 + x)] = on ? kGrey : kBlack;
                }
        }
    return s;
}

// The text screen's palette indices: 7 where `source` is lit, else 0.
std::vector<uint8_t> indices(const Source& source) {
    std::vector<uint8_t> out;
    for (const Rgb& c : source.pixels) out.push_back(c.r != 0 ? 7 : 0);
    return out;
}

int check_png(const std::string& path, const std::vector<Source>& candidates) {
    test::Png png;
    if (!test::read_png(path, png)) {
        std::cerr << path << " is no indexed PNG\n";
        return 1;
    }
    if (png.width != 720 || png.height != 400 || png.palette.size() < 24 ||
        std::vector<uint8_t>(png.palette.begin() + 21, png.palette.begin() + 24) !=
            std::vector<uint8_t>{170, 170, 170} ||
        png.palette[0] + png.palette[1] + png.palette[2] != 0) {
        std::cerr << path << " is " << png.width << " x " << png.height << ", not the text screen in its colours\n";
        return 1;
    }
    for (const Source& source : candidates)
        if (png.pixels == indices(source)) {
            std::cout << path << " is the text screen\n";
            return 0;
        }
    std::cerr << path << " is not the text screen\n";
    return 1;
}

// How many pixels of `shot` differ from `source` shown at `aspect`, the
// first few said on `report`.
int compare(const Image& shot, const Source& source, const std::string& aspect, std::ostream& report) {
    const double shape = aspect == "1:1" ? static_cast<double>(source.width) / source.height : 4.0 / 3.0;
    double w = shot.width, h = shot.height;
    if (w / h > shape)
        w = h * shape;
    else
        h = w / shape;
    const double x0 = (shot.width - w) / 2, y0 = (shot.height - h) / 2;
    const int sw = source.width, sh = source.height;
    auto at = [&](int x, int y) { return source.pixels[static_cast<size_t>(y * sw + x)]; };

    int wrong = 0;
    auto say = [&](const std::string& what, const Rgb& seen, const Rgb& want) {
        if (++wrong <= 10) report << what << ": " << text(seen) << " instead of " << text(want) << "\n";
    };
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const int wx = static_cast<int>(std::floor(x0 + (x + 0.5) * w / sw));
            const int wy = static_cast<int>(std::floor(y0 + (y + 0.5) * h / sh));
            const Rgb seen = shot.at(wx, wy), want = at(x, y);
            if (!near(seen, want))
                say("picture pixel " + std::to_string(x) + "," + std::to_string(y) + " at window " +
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
    for (int wx = 0; wx < shot.width; ++wx) column_spans.push_back(spans(wx, x0, w, sw));
    for (int wy = 0; wy < shot.height; ++wy) {
        const auto rows = spans(wy, y0, h, sh);
        for (int wx = 0; wx < shot.width; ++wx) {
            const auto& columns = column_spans[static_cast<size_t>(wx)];
            double sum[3] = {}, low[3] = {255, 255, 255}, high[3] = {};
            for (const auto& [y, wy_part] : rows)
                for (const auto& [x, wx_part] : columns) {
                    const Rgb c = x < 0 || y < 0 ? Rgb{0, 0, 0} : at(x, y);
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
                say("window pixel " + std::to_string(wx) + "," + std::to_string(wy) + " (area average)", seen,
                    Rgb{static_cast<int>(std::lround(sum[0])), static_cast<int>(std::lround(sum[1])),
                        static_cast<int>(std::lround(sum[2]))});
        }
    }
    return wrong;
}

// The icon as xprop prints it: "_NET_WM_ICON = 64, 64, 0x..., ...".
int check_icon(const std::string& path) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t equals = all.find('=');
    if (equals == std::string::npos) {
        std::cerr << "no icon: " << all << "\n";
        return 1;
    }
    std::replace(all.begin(), all.end(), ',', ' ');
    std::istringstream numbers(all.substr(equals + 1));
    std::vector<unsigned long> words;
    for (std::string word; numbers >> word;) words.push_back(std::stoul(word, nullptr, 0));
    if (words.size() < 2 || words[0] != 64 || words[1] != 64 || words.size() != 2 + 64 * 64) {
        std::cerr << "the icon is not one 64 x 64 picture (" << words.size() << " numbers)\n";
        return 1;
    }
    const test::Drawing& ship = test::ship_drawing();
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t index = ship.pixels[static_cast<size_t>(y / 4 * 16 + x / 4)];
            const uint8_t* c = ship.palette[index];
            const unsigned long want =
                index == 0 ? 0 : 0xFF000000ul | unsigned{c[0]} << 16 | unsigned{c[1]} << 8 | unsigned{c[2]};
            const unsigned long seen = words[static_cast<size_t>(2 + y * 64 + x)] & 0xFFFFFFFFul;
            if (seen != want && ++wrong <= 10)
                std::cerr << "icon pixel " << x << "," << y << ": " << std::hex << seen << " instead of " << want
                          << std::dec << "\n";
        }
    if (wrong > 0) return 1;
    std::cout << "the icon is the ship\n";
    return 0;
}

// The text screen the demo leaves: "dump" after a full run, "error" after the
// load error; the cursor shown, then not.
std::vector<Source> text_candidates(const std::string& what) {
    const std::string bytes =
        what == "dump" ? test::demo_text_mode_output() : "ERREUR: Incapable de charger vaisseau.pcx!\n";
    return {text_picture(bytes, true), text_picture(bytes, false)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--icon") return check_icon(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--png") return check_png(argv[2], text_candidates(argv[3]));
    if (argc != 6) {
        std::cerr << "usage: window_shot_check SHOT.ppm STAGE|dump|error ASPECT WIDTH HEIGHT\n"
                     "       window_shot_check --png SCREENSHOT.png dump|error\n"
                     "       window_shot_check --icon ICON.txt\n";
        return 2;
    }
    Image shot;
    if (!read_ppm(argv[1], shot)) {
        std::cerr << "cannot read the screenshot " << argv[1] << "\n";
        return 2;
    }
    const std::string what = argv[2], aspect = argv[3];
    const int want_width = std::atoi(argv[4]), want_height = std::atoi(argv[5]);
    if (shot.width != want_width || shot.height != want_height) {
        std::cerr << "the window is " << shot.width << " x " << shot.height << ", not " << want_width << " x "
                  << want_height << "\n";
        return 1;
    }
    std::vector<Source> candidates;
    if (what == "dump" || what == "error") {
        candidates = text_candidates(what);
    } else {
        candidates = {stage_picture(std::atoi(what.c_str()))};
    }
    std::ostringstream report;
    for (const Source& source : candidates) {
        std::ostringstream one;
        const int wrong = compare(shot, source, aspect, one);
        if (wrong == 0) {
            std::cout << what << " shown at " << aspect << " in the " << shot.width << " x " << shot.height
                      << " window\n";
            return 0;
        }
        report << one.str() << wrong << " pixels differ from " << what
               << (candidates.size() > 1 ? (&source == &candidates[0] ? " with the cursor" : " without the cursor")
                                         : "")
               << "\n";
    }
    std::cerr << report.str();
    return 1;
}
