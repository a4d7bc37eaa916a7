// The terminal frontend's picture: 256-colour approximation, the fit of the
// picture, the picture as cells and the update stream, read back by the
// tests' own terminal.
#include "frontend/terminal_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "models/ansi_terminal.h"
#include "platform/monitor.h"

namespace {

using namespace frontend::term;

// ---------------------------------------------------------------------------
// 256 colours

// The distances below are CIEDE2000 differences (about 1: just seen) worked
// out apart from the code, from sRGB (D65) through L*a*b*, for the nearest
// candidates; the cube's levels are 0, 95, 135, 175, 215, 255 and the greys
// 8 + 10 n (index 232 + n).

TEST(Xterm256, NearestOfCubeAndGreyRamp) {
    struct Case {
        Rgb in;
        int want;
        const char* why;
    };
    const Case cases[] = {
        {{0, 0, 0}, 16, "cube black; grey 8 is 1.27 away"},
        {{255, 255, 255}, 231, "cube white beats grey 238 (3.47)"},
        {{255, 0, 0}, 196, "16 + 36 * 5; (215, 0, 0) is 8.66 away"},
        {{95, 135, 175}, 67, "exact cube levels 1, 2, 3: 16 + 36 + 12 + 3"},
        // Cube (0, 0, 95): 9.25; cube (0, 0, 135): 12.65; the nearest grey, 28: 20.59.
        {{16, 24, 73}, 17, "night blue goes to the cube"},
        {{128, 128, 128}, 244, "grey 8 + 10 * 12 exactly; cube (135, 135, 135) is 2.59 away"},
        {{8, 8, 8}, 232, "darkest grey exactly, cube black is 1.27 away"},
        {{240, 240, 240}, 255, "grey 238 (0.42) beats cube white (3.05)"},
        // Grey 98: 5.76; cube (95, 95, 95): 6.05; grey 108: 6.30.
        {{100, 100, 110}, 241, "near-grey goes to the ramp"},
        // Cube (0, 215, 0): 3.74; cube (95, 215, 0): 5.87; the greys are 30 away.
        {{0, 200, 0}, 40, "green: the cube's green"},
        // Grey 48: 16.75; grey 58: 16.98; the nearest cube colour, (0, 95, 0): 17.28.
        {{30, 55, 30}, 236, "a dull green is nearer a grey"},
    };
    for (const Case& c : cases) EXPECT_EQ(nearest_xterm256(c.in), c.want) << c.why;
}

TEST(Xterm256, DistancesAreCiede2000) {
    // sRGB primaries and greys in L*a*b*: the well-known values for D65.
    struct LabCase {
        Rgb in;
        Lab want;
    };
    const LabCase labs[] = {
        {{255, 255, 255}, {100, 0, 0}},
        {{0, 0, 0}, {0, 0, 0}},
        {{255, 0, 0}, {53.2408f, 80.0925f, 67.2032f}},
        {{0, 0, 255}, {32.2970f, 79.1875f, -107.8602f}},
        {{128, 128, 128}, {53.5850f, 0, 0}},
    };
    for (const LabCase& c : labs) {
        const Lab got = cie_lab(c.in);
        EXPECT_NEAR(got.l, c.want.l, 2e-4) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
        EXPECT_NEAR(got.a, c.want.a, 2e-4) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
        EXPECT_NEAR(got.b, c.want.b, 2e-4) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
    }
    // Pairs from the published CIEDE2000 test data (Sharma, Wu and Dalal),
    // chosen to take every branch: hue across 0 degrees, grey against
    // colour, blue, and large differences.
    struct Pair {
        Lab x, y;
        float want;
    };
    const Pair pairs[] = {
        {{50, 2.6772f, -79.7751f}, {50, 0, -82.7485f}, 2.0425f},
        {{50, 3.1571f, -77.2803f}, {50, 0, -82.7485f}, 2.8615f},
        {{50, 0, 0}, {50, -1, 2}, 2.3669f},
        {{50, -1, 2}, {50, 0, 0}, 2.3669f},
        {{50, 2.49f, -0.001f}, {50, -2.49f, 0.0009f}, 7.1792f},
        {{50, -0.001f, 2.49f}, {50, 0.0009f, -2.49f}, 4.8045f},
        {{50, 2.49f, -0.001f}, {50, -2.49f, 0.0011f}, 7.2195f},  // hues just over 180 degrees apart
        {{50, -0.001f, 2.49f}, {50, 0.0011f, -2.49f}, 4.7461f},
        {{50, 2.5f, 0}, {50, 0, -2.5f}, 4.3065f},  // 0 and 270 degrees: 90 apart
        {{50, 2.5f, 0}, {73, 25, -18}, 27.1492f},
        {{50, 2.5f, 0}, {61, -5, 29}, 22.8977f},
        {{50, 2.5f, 0}, {56, -27, -3}, 31.9030f},
        {{50, 2.5f, 0}, {58, 24, 15}, 19.4535f},
        {{50, 2.5f, 0}, {50, 3.1736f, 0.5854f}, 1.0000f},
        {{60.2574f, -34.0099f, 36.2677f}, {60.4626f, -34.1751f, 39.4387f}, 1.2644f},
    };
    // The difference is the same either way round: the other order takes
    // the other way round the hue circle.
    for (const Pair& p : pairs) {
        EXPECT_NEAR(ciede2000(p.x, p.y), p.want, 1e-4) << p.x.l << "," << p.x.a << "," << p.x.b;
        EXPECT_NEAR(ciede2000(p.y, p.x), p.want, 1e-4) << p.y.l << "," << p.y.a << "," << p.y.b;
    }
}

// The colour of an xterm index, from the cube's and the ramp's definition.
Rgb xterm_rgb(int index) {
    static constexpr uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    if (index >= 232) {
        const auto v = static_cast<uint8_t>(8 + 10 * (index - 232));
        return {v, v, v};
    }
    const int i = index - 16;
    return {kLevels[i / 36], kLevels[i / 6 % 6], kLevels[i % 6]};
}

// The family a person names a colour by: grey when it is near neutral, else
// by its hue (HSV, in degrees).
std::string family(Rgb c) {
    const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    if (hi - lo <= hi / 5) return "grey";
    const int d = hi - lo;
    int hue;
    if (hi == c.r)
        hue = (60 * (c.g - c.b) / d + 360) % 360;
    else if (hi == c.g)
        hue = 120 + 60 * (c.b - c.r) / d;
    else
        hue = 240 + 60 * (c.r - c.g) / d;
    if (hue < 15 || hue >= 345) return "red";
    if (hue < 45) return "orange";
    if (hue < 70) return "yellow";
    if (hue < 170) return "green";
    if (hue < 200) return "cyan";
    if (hue < 260) return "blue";
    if (hue < 290) return "violet";
    return "magenta";
}

TEST(Xterm256, TheNearestByTheDistanceWhetherRememberedOrNot) {
    // 512 colours, more than share the remembered answers' slots without
    // meeting, each asked twice: always the candidate at the least distance.
    std::vector<Lab> candidates;
    for (int i = 16; i < 256; ++i) candidates.push_back(cie_lab(xterm_rgb(i)));
    std::vector<std::pair<Rgb, int>> colours;
    for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 8; ++b) {
                const Rgb c{static_cast<uint8_t>(r * 36 + 3), static_cast<uint8_t>(g * 36 + 1),
                            static_cast<uint8_t>(b * 36 + 2)};
                const Lab lab = cie_lab(c);
                int want = 0;
                float least = ciede2000(lab, candidates[0]);
                for (int i = 1; i < 240; ++i)
                    if (const float d = ciede2000(lab, candidates[i]); d < least) {
                        least = d;
                        want = i;
                    }
                colours.push_back({c, 16 + want});
            }
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [c, want] : colours)
            ASSERT_EQ(nearest_xterm256(c), want) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " pass " << pass;
}

TEST(Xterm256, ThePicturesColoursKeepTheirHue) {
    // assets/vaisseau.txt's legend as the monitor shows it (8 bits cut to the
    // DAC's 6 and widened back), with the nearest candidates by CIEDE2000.
    // Where two are within 0.15 of each other both are right: they are of
    // one family and the rounding of the arithmetic may decide.
    struct Case {
        const char* name;
        Rgb shown;
        std::vector<int> want;
        std::vector<std::string> families;  // as a person sees the colour
    };
    const Case cases[] = {
        // 17 (0, 0, 95): 9.25; 18 (0, 0, 135): 12.65. The terminal runs expect 17.
        {"night blue", {16, 24, 73}, {17}, {"blue"}},
        // grey 78: 8.50; grey 88: 8.83; cube (95, 95, 95): 9.86.
        {"outline", {73, 81, 97}, {239}, {"grey", "blue"}},
        // grey 218: 7.32; cube (215, 215, 215): 7.36; grey 228: 7.62.
        {"hull", {211, 219, 235}, {253, 188}, {"grey"}},
        // (135, 175, 215): 8.70; (175, 175, 215): 8.80; grey 158: 10.61.
        {"hull in shade", {150, 162, 186}, {110, 146}, {"grey", "blue"}},
        // (0, 135, 255): 5.54; (95, 135, 215): 6.14; (95, 135, 255): 6.18.
        {"cockpit", {40, 121, 251}, {33}, {"blue"}},
        // (0, 0, 175): 10.94; (0, 0, 215): 11.07; (0, 0, 135): 12.78.
        {"cockpit in shade", {16, 56, 162}, {19, 20}, {"blue"}},
        // (215, 0, 0): 7.33; (255, 0, 0): 9.62; (215, 95, 95): 10.48. By RGB
        // distance it was (215, 0, 95), a magenta: blue 48 is 47 from 95.
        {"red", {219, 40, 48}, {160}, {"red"}},
        // (255, 135, 0): 1.90; (215, 135, 0): 8.47.
        {"flame", {255, 142, 16}, {208}, {"orange"}},
        // (255, 255, 95): 4.68; (255, 255, 135): 5.66.
        {"flame core", {255, 239, 97}, {227}, {"yellow"}},
        {"caption white", {255, 255, 255}, {231}, {"grey"}},
        {"black", {0, 0, 0}, {16}, {"grey"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int got = nearest_xterm256(c.shown);
        EXPECT_TRUE(std::find(c.want.begin(), c.want.end(), got) != c.want.end()) << "index " << got;
        const std::string f = family(xterm_rgb(got));
        EXPECT_TRUE(std::find(c.families.begin(), c.families.end(), f) != c.families.end()) << "shown as " << f;
        // The colour as a person names it is one of the families allowed.
        const std::string own = family(c.shown);
        EXPECT_TRUE(std::find(c.families.begin(), c.families.end(), own) != c.families.end()) << own;
    }
}

// ---------------------------------------------------------------------------
// Fit

TEST(Fit, LargestCentredPictureOfTheShape) {
    struct Case {
        int cols, rows, aw, ah;
        Layout want;
    };
    // 4:3 with cells twice as tall as wide: width = 8/3 height.
    // 8:5 (square pixels): width = 16/5 height.
    const Case cases[] = {
        {100, 30, 4, 3, {10, 0, 80, 30}},  // height-bound, centred across
        {64, 40, 4, 3, {0, 8, 64, 24}},    // width-bound, centred down
        {80, 25, 4, 3, {6, 0, 67, 25}},    // 66.7 rounds to 67
        {200, 60, 4, 3, {20, 0, 160, 60}},    {80, 25, 320, 200, {0, 0, 80, 25}},
        {100, 25, 320, 200, {10, 0, 80, 25}}, {1, 1, 4, 3, {0, 0, 1, 1}},  // never smaller than a cell
        {0, 0, 4, 3, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit(c.cols, c.rows, c.aw, c.ah), c.want) << c.cols << "x" << c.rows << " " << c.aw << ":" << c.ah;
}

TEST(Fit, AnyTerminalSizeAtMostACellAPixelColumnAndTwoPixelRows) {
    struct Case {
        int cols, rows, aw, ah;
        Layout want;
    };
    // Fitted to at most 320 x 100 cells, then centred in the whole terminal.
    // 4:3: width = (16 height + 3) / 6, or height = (3 width + 4) / 8.
    const Case cases[] = {
        // 100 rows give (1600 + 3) / 6 = 267 columns; (65535 - 267) / 2 = 32634,
        // (65535 - 100) / 2 = 32717.
        {65535, 65535, 4, 3, {32634, 32717, 267, 100}},
        // Square pixels: 100 rows give 320 columns exactly.
        {65535, 65535, 320, 200, {32607, 32717, 320, 100}},
        {400, 200, 320, 200, {40, 50, 320, 100}},
        {330, 101, 4, 3, {31, 0, 267, 100}},
        // One row: (16 + 3) / 6 = 3 columns, centred at (65535 - 3) / 2.
        {65535, 1, 4, 3, {32766, 0, 3, 1}},
        // One column: (3 + 4) / 8 = 0 rows, made 1, centred at (65535 - 1) / 2.
        {1, 65535, 4, 3, {0, 32767, 1, 1}},
        {0, 65535, 4, 3, {0, 0, 0, 0}},
        {65535, 0, 4, 3, {0, 0, 0, 0}},
        {-5, 10, 4, 3, {0, 0, 0, 0}},
        {80, 25, 0, 3, {0, 0, 0, 0}},  // no shape at all
        {80, 25, 4, -3, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit(c.cols, c.rows, c.aw, c.ah), c.want) << c.cols << "x" << c.rows << " " << c.aw << ":" << c.ah;
}

// ---------------------------------------------------------------------------
// The picture as cells

struct TestPicture {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(pc::kScreenBytes, 0);
    uint8_t dac[256][3] = {};
    pc::TextCell text[pc::kTextRows][pc::kTextColumns] = {};
    // A whole new picture in the DAC's colours, as the monitor shows them.
    pc::Picture picture() const {
        pc::widen_palette(dac, colours);
        return {pixels.data(), colours, text};
    }
    mutable pc::Rgb colours[256] = {};
    void set_dac(int i, uint8_t r, uint8_t g, uint8_t b) {
        dac[i][0] = r;
        dac[i][1] = g;
        dac[i][2] = b;
    }
    void caption(int row, int col, const char* s, uint8_t colour) {
        for (; *s; ++s, ++col) text[row][col] = pc::TextCell{static_cast<uint8_t>(*s), colour};
    }
};

// 6-bit DAC values chosen so that widening is easy to check by hand.
Colour rgb(uint8_t r, uint8_t g, uint8_t b) { return true_colour(Rgb{r, g, b}); }

TEST(Render, HalfBlocksSampleTopAndBottomPixelRowsWithBlankMargins) {
    TestPicture p;
    p.set_dac(5, 63, 0, 0);    // (255, 0, 0)
    p.set_dac(6, 0, 0, 63);    // (0, 0, 255)
    p.set_dac(7, 32, 32, 32);  // (130, 130, 130)
    // An 80 x 25 picture at (2, 1) in an 84 x 27 terminal: a cell is 4 x 8
    // pixels and a half cell 4 x 4. Checkerboard of half cells,
    // except one cell whose both halves are colour 7.
    for (int y = 0; y < pc::kScreenHeight; ++y)
        for (int x = 0; x < pc::kScreenWidth; ++x) p.pixels[y * pc::kScreenWidth + x] = ((x / 4 + y / 4) % 2) ? 5 : 6;
    for (int y = 80; y < 88; ++y)
        for (int x = 40; x < 44; ++x) p.pixels[y * pc::kScreenWidth + x] = 7;
    Frame f;
    render(p.picture(), Layout{2, 1, 80, 25}, 84, 27, true, f);
    ASSERT_EQ(f.cols, 84);
    ASSERT_EQ(f.rows, 27);
    const Colour red = rgb(255, 0, 0), blue = rgb(0, 0, 255);
    for (int j = 0; j < 25; ++j)
        for (int i = 0; i < 80; ++i) {
            if (i == 10 && j == 10) continue;
            const bool top_red = (i + 2 * j) % 2 == 1;
            const Cell want{kUpperHalf, top_red ? red : blue, top_red ? blue : red};
            ASSERT_EQ(f.at(2 + i, 1 + j), want) << i << "," << j;
        }
    // A cell of one colour is a space on that background.
    EXPECT_EQ(f.at(12, 11), (Cell{U' ', kDefaultColour, rgb(130, 130, 130)}));
    for (int col = 0; col < 84; ++col) {
        EXPECT_EQ(f.at(col, 0), Cell{}) << col;
        EXPECT_EQ(f.at(col, 26), Cell{}) << col;
    }
    for (int row = 0; row < 27; ++row)
        for (int col : {0, 1, 82, 83}) EXPECT_EQ(f.at(col, row), Cell{}) << col << "," << row;

    // Without 24-bit colour the same cells carry the nearest xterm colours.
    render(p.picture(), Layout{2, 1, 80, 25}, 84, 27, false, f);
    EXPECT_EQ(f.at(2, 1), (Cell{kUpperHalf, indexed_colour(21), indexed_colour(196)}));
    EXPECT_EQ(f.at(12, 11), (Cell{U' ', kDefaultColour, indexed_colour(244)}));  // 130 -> grey 128
}

TEST(Render, CaptionsAreTextAtTheirPlaceOnColourZero) {
    TestPicture p;
    p.set_dac(0, 0, 0, 21);   // caption background (0, 0, 85)
    p.set_dac(3, 63, 63, 0);  // caption colour (255, 255, 0)
    p.set_dac(4, 0, 63, 0);   // the picture (0, 255, 0)
    std::fill(p.pixels.begin(), p.pixels.end(), 4);
    // The pixels under the text stay the picture's: the cells show colour 0 anyway.
    p.caption(0, 0, "Hi", 3);
    p.caption(0, 5, "x", 3);
    p.caption(2, 37, "\x01\t\xDB", 3);
    const Colour bg = rgb(0, 0, 85), fg = rgb(255, 255, 0), green = rgb(0, 255, 0);
    Frame f;
    // 80 x 25 cells: a text cell is 2 x 1 terminal cells and its centre
    // (8c + 4, 8r + 4) falls in terminal cell (2c + 1, r) of the picture.
    render(p.picture(), Layout{2, 1, 80, 25}, 84, 27, true, f);
    const int left = 2, top = 1;
    EXPECT_EQ(f.at(left + 0, top), (Cell{U' ', kDefaultColour, bg}));
    EXPECT_EQ(f.at(left + 1, top), (Cell{U'H', fg, bg}));
    EXPECT_EQ(f.at(left + 2, top), (Cell{U'i', fg, bg}));
    EXPECT_EQ(f.at(left + 3, top), (Cell{U' ', kDefaultColour, bg}));
    EXPECT_EQ(f.at(left + 4, top), (Cell{U' ', kDefaultColour, green}));
    EXPECT_EQ(f.at(left + 10, top), (Cell{U' ', kDefaultColour, bg}));
    EXPECT_EQ(f.at(left + 11, top), (Cell{U'x', fg, bg}));
    EXPECT_EQ(f.at(left + 12, top), (Cell{U' ', kDefaultColour, green}));
    // Row 2 of text is terminal row 2; column 37 at 75: code page 437 glyphs,
    // the tab code shown as its glyph. The three 8 x 8 cells span 74-79.
    EXPECT_EQ(f.at(left + 73, top + 2), (Cell{U' ', kDefaultColour, green}));
    EXPECT_EQ(f.at(left + 74, top + 2), (Cell{U' ', kDefaultColour, bg}));
    EXPECT_EQ(f.at(left + 75, top + 2), (Cell{U'\u263A', fg, bg}));
    EXPECT_EQ(f.at(left + 76, top + 2), (Cell{U'\u25CB', fg, bg}));
    EXPECT_EQ(f.at(left + 77, top + 2), (Cell{U'\u2588', fg, bg}));
    EXPECT_EQ(f.at(left + 78, top + 2), (Cell{U' ', kDefaultColour, bg}));
    EXPECT_EQ(f.at(left + 79, top + 2), (Cell{U' ', kDefaultColour, bg}));
    EXPECT_EQ(f.at(left + 80, top + 2), Cell{});
    EXPECT_EQ(f.at(left + 5, top + 1), (Cell{U' ', kDefaultColour, green}));
}

TEST(Render, SmallPicturesKeepCaptionsWholeLeftToRight) {
    TestPicture p;
    p.set_dac(15, 63, 63, 63);
    p.caption(0, 0, "ABCD", 15);
    p.caption(0, 6, "Z", 15);        // a gap of two 8 x 8 cells
    p.caption(1, 34, "uvwxyz", 15);  // its centre row is terminal row 0 as well
    Frame f;
    // 20 x 8 terminal at 4:3: 20 x 8 cells (width-bound, 7.5 rounds to 8); a
    // text cell is 0.5 terminal cell wide, so the letters go one a cell.
    const Layout l = fit(20, 8, 4, 3);
    ASSERT_EQ(l, (Layout{0, 0, 20, 8}));
    render(p.picture(), l, 20, 8, true, f);
    std::u32string row;
    for (int col = 0; col < 6; ++col) row += f.at(col, 0).ch;
    // Z's own place (column 3) is taken: it follows the run.
    EXPECT_EQ(row, U"ABCDZ ");
    for (int col = 0; col < 5; ++col) EXPECT_EQ(f.at(col, 0).fg, rgb(255, 255, 255));

    // In a wider terminal a caption near the right edge goes on past the
    // picture: "uvwxyz" starts under the centre of column 34, (276 * 20 / 320).
    render(p.picture(), l, 24, 8, true, f);
    row.clear();
    for (int col = 16; col < 24; ++col) row += f.at(col, 0).ch;
    EXPECT_EQ(row, U" uvwxyz ");
    EXPECT_EQ(f.at(23, 0), Cell{});
}

TEST(Render, FramesHoldOnlyTheirAreaCutToTheTerminalAndToThePicturesMost) {
    struct Case {
        int cols, rows;
        Layout held, want;
    };
    const Case cases[] = {
        {65535, 65535, {0, 0, 65535, 65535}, {0, 0, 320, 100}},
        {65535, 65535, {65000, 65500, 320, 100}, {65000, 65500, 320, 35}},
        {10, 5, {-5, -5, 8, 8}, {0, 0, 3, 3}},
        {10, 5, {8, 3, 10, 10}, {8, 3, 2, 2}},
        {10, 5, {20, 1, 3, 3}, {10, 1, 0, 3}},
        {10, 5, {2, 1, -4, 3}, {2, 1, 0, 3}},
        {0, 0, {0, 0, 5, 5}, {0, 0, 0, 0}},
        {-3, 4, {0, 0, 2, 2}, {0, 0, 0, 2}},
    };
    const Cell x{U'x', rgb(1, 2, 3), rgb(4, 5, 6)};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows);
        Frame f;
        f.reset(c.cols, c.rows, c.held);
        EXPECT_EQ(f.area, c.want);
        EXPECT_EQ(f.cells.size(), static_cast<size_t>(c.want.width) * static_cast<size_t>(c.want.height));
        // Outside the area a cell is blank and cannot be set.
        for (auto [col, row] : {std::pair{-1, -1},
                                {c.want.left - 1, c.want.top},
                                {c.want.left + c.want.width, c.want.top},
                                {c.want.left, c.want.top + c.want.height},
                                {65535, 65535}}) {
            f.set(col, row, x);
            EXPECT_EQ(f.at(col, row), Cell{}) << col << "," << row;
        }
        if (c.want.width > 0 && c.want.height > 0) {
            const int last_col = c.want.left + c.want.width - 1, last_row = c.want.top + c.want.height - 1;
            f.set(last_col, last_row, x);
            EXPECT_EQ(f.at(last_col, last_row), x);
            EXPECT_EQ(f.cells.back(), x);
        }
    }
}

TEST(Render, AnyTerminalSizeCostsNoMoreThanThePicture) {
    // Left half red, right half blue. Cell i of a picture w cells wide
    // samples x = (2i + 1) * 320 / 2w, which is under 160 when 2i + 1 < w.
    TestPicture p;
    p.set_dac(1, 63, 0, 0);
    p.set_dac(2, 0, 0, 63);
    for (int y = 0; y < pc::kScreenHeight; ++y)
        for (int x = 0; x < pc::kScreenWidth; ++x) p.pixels[y * pc::kScreenWidth + x] = x < 160 ? 1 : 2;
    const ansi::Colour red = ansi::rgb(255, 0, 0), blue = ansi::rgb(0, 0, 255);
    struct Case {
        int cols, rows;
        Layout picture;  // from the fit worked out above
    };
    const Case cases[] = {
        {65535, 65535, {32634, 32717, 267, 100}},
        {0, 0, {0, 0, 0, 0}},
        {1, 1, {0, 0, 1, 1}},
        {65535, 1, {32766, 0, 3, 1}},
        {1, 65535, {0, 32767, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows);
        const Layout l = fit(c.cols, c.rows, 4, 3);
        ASSERT_EQ(l, c.picture);
        Frame f;
        render(p.picture(), l, c.cols, c.rows, true, f);
        EXPECT_EQ(f.cols, c.cols);
        EXPECT_EQ(f.rows, c.rows);
        EXPECT_LE(f.cells.size(), static_cast<size_t>(kMaxHeldCols) * kMaxHeldRows);
        Frame front;
        std::string out;
        emit_changes(front, f, out);
        EXPECT_LE(out.size(), 40u * kMaxHeldCols * kMaxHeldRows);
        // The terminal, showing garbage before, watched over the picture and
        // a cell all round it: the picture, and blanks.
        ansi::Screen s(c.cols, c.rows, l.left - 1, l.top - 1, l.width + 2, l.height + 2);
        for (ansi::Cell& cell : s.cells) cell = ansi::Cell{U'#', red, red};
        ASSERT_EQ(s.apply(out), "");
        for (int row = s.top; row < s.top + s.height; ++row)
            for (int col = s.left; col < s.left + s.width; ++col) {
                const int i = col - l.left, j = row - l.top;
                const bool inside = i >= 0 && i < l.width && j >= 0 && j < l.height;
                const ansi::Cell want = !inside ? ansi::Cell{} : ansi::Cell{U' ', {}, 2 * i + 1 < l.width ? red : blue};
                ASSERT_EQ(s.at(col, row), want) << col << "," << row;
            }
    }
}

// ---------------------------------------------------------------------------
// The update stream, read back by the tests' own small terminal (tests/models/ansi_terminal.h):
// cursor position (CUP, CUF), colours (SGR 0, 38/48;2, 38/48;5, 39/49), clear
// (ED 2), UTF-8 text, and the wait to wrap after the last column.

ansi::Colour seen(Colour c) {
    if (c == kDefaultColour) return {};
    if (c >> 24 == 1) return ansi::rgb((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    return ansi::indexed(c & 0xFF);
}

// Every cell of the terminal as it shows them (a small one).
std::vector<ansi::Cell> seen(const Frame& f) {
    std::vector<ansi::Cell> cells;
    for (int row = 0; row < f.rows; ++row)
        for (int col = 0; col < f.cols; ++col) {
            const Cell c = f.at(col, row);
            cells.push_back({c.ch, seen(c.fg), seen(c.bg)});
        }
    return cells;
}

// A terminal showing `f`, its colours set to what nothing may rely on.
ansi::Screen screen_showing(const Frame& f) {
    ansi::Screen s(f.cols, f.rows);
    s.cells = seen(f);
    s.fg = ansi::rgb(1, 2, 3);
    s.bg = ansi::rgb(4, 5, 6);
    return s;
}

Frame blank(int cols, int rows) {
    Frame f;
    f.reset(cols, rows, Layout{0, 0, cols, rows});
    return f;
}

// What a terminal showed before: anything at all.
Frame garbage(int cols, int rows) {
    Frame f = blank(cols, rows);
    for (Cell& c : f.cells) c = Cell{U'#', rgb(9, 9, 9), rgb(9, 9, 9)};
    return f;
}

TEST(EmitChanges, FirstPictureClearsAndDrawsWhatDiffersFromBlank) {
    Frame back = blank(6, 3);
    back.set(0, 0, Cell{kUpperHalf, rgb(10, 20, 30), rgb(40, 50, 60)});
    back.set(5, 0, Cell{U' ', kDefaultColour, indexed_colour(17)});
    back.set(1, 2, Cell{U'\u263A', indexed_colour(231), rgb(0, 0, 0)});
    Frame front;  // nothing known of the terminal
    std::string out;
    ansi::Screen s = screen_showing(garbage(6, 3));
    EXPECT_EQ(emit_changes(front, back, out), 3);
    EXPECT_EQ(s.apply(out), "");
    EXPECT_EQ(s.cells, seen(back));
    EXPECT_EQ(s.printed, 3);
    EXPECT_EQ(front.cells, back.cells);
}

TEST(EmitChanges, OnlyChangedCellsAreWrittenWhateverTheCursorAndColours) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> changed;  // (col, row)
    };
    const Case cases[] = {
        {"none", {}},
        {"one cell", {{3, 1}}},
        {"a gap on one row", {{1, 2}, {6, 2}}},
        {"neighbours", {{2, 0}, {3, 0}, {4, 0}}},
        {"last column, then the next row", {{7, 0}, {0, 1}, {1, 3}}},
        {"bottom right corner", {{7, 3}}},
        {"every cell", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool all = std::strcmp(c.name, "every cell") == 0;
        Frame a = blank(8, 4);
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 8; ++col)
                a.set(col, row,
                      Cell{kUpperHalf, rgb(static_cast<uint8_t>(col), 0, 0), rgb(0, static_cast<uint8_t>(row), 0)});
        Frame b = a;
        size_t n_changed = 0;
        for (Cell& cell : b.cells) {
            if (!all) break;
            cell = Cell{U'x', indexed_colour(200), indexed_colour(17)};
            ++n_changed;
        }
        for (auto [col, row] : c.changed) {
            b.set(col, row, Cell{U' ', kDefaultColour, rgb(200, 0, static_cast<uint8_t>(col))});
            ++n_changed;
        }
        // The terminal shows `a`, with its cursor and colours anywhere.
        ansi::Screen s = screen_showing(a);
        s.row = 3;
        s.col = 5;
        Frame front = a;
        std::string out;
        EXPECT_EQ(emit_changes(front, b, out), static_cast<int>(n_changed));
        EXPECT_EQ(s.apply(out), "");
        EXPECT_EQ(s.cells, seen(b));
        EXPECT_EQ(s.printed, static_cast<int>(n_changed));
        if (n_changed == 0) {
            EXPECT_EQ(out, "");
        }
        // Nothing more to do afterwards.
        std::string again;
        EXPECT_EQ(emit_changes(front, b, again), 0);
        EXPECT_EQ(again, "");
    }
}

TEST(EmitChanges, ANewSizeClearsTheScreen) {
    Frame front = blank(8, 4);
    Frame back = blank(5, 2);
    back.set(4, 1, Cell{U'z', rgb(1, 1, 1), rgb(2, 2, 2)});
    std::string out;
    EXPECT_EQ(emit_changes(front, back, out), 1);
    ansi::Screen s = screen_showing(garbage(5, 2));
    EXPECT_EQ(s.apply(out), "");
    EXPECT_EQ(s.cells, seen(back));
}

TEST(EmitChanges, OnlyTheAreaIsDrawnAndTheRestClearedOnce) {
    Frame back;
    back.reset(10, 6, Layout{3, 2, 4, 2});
    back.set(3, 2, Cell{U'a', rgb(1, 1, 1), rgb(2, 2, 2)});
    back.set(6, 3, Cell{U'b', indexed_colour(40), rgb(2, 2, 2)});
    back.set(0, 0, Cell{U'x', rgb(1, 1, 1), rgb(2, 2, 2)});  // outside: not held
    Frame front;
    std::string out;
    EXPECT_EQ(emit_changes(front, back, out), 2);
    ansi::Screen s = screen_showing(garbage(10, 6));
    EXPECT_EQ(s.apply(out), "");
    EXPECT_EQ(s.cells, seen(back));
    EXPECT_EQ(s.at(0, 0), ansi::Cell{});

    // The same area: only what changed.
    Frame next = back;
    next.set(4, 2, Cell{U'c', rgb(1, 1, 1), rgb(3, 3, 3)});
    out.clear();
    EXPECT_EQ(emit_changes(front, next, out), 1);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(s.apply(out), "");
    EXPECT_EQ(s.cells, seen(next));

    // Another area of the same terminal: cleared, and drawn anew.
    Frame moved;
    moved.reset(10, 6, Layout{8, 5, 2, 1});
    moved.set(9, 5, Cell{U'd', rgb(1, 1, 1), rgb(2, 2, 2)});
    out.clear();
    EXPECT_EQ(emit_changes(front, moved, out), 1);
    EXPECT_EQ(s.apply(out), "");
    EXPECT_EQ(s.cells, seen(moved));
    EXPECT_EQ(front.area, moved.area);
}

// ---------------------------------------------------------------------------
// The picture kept on a terminal

// A run of pictures handed on by the monitor, each changing a little, with
// captions that come, go, move and change colour, and new palettes: after
// each, a CellScreen must have written exactly what a whole new render and
// emit_changes write. At every size that matters: a picture narrower than a
// caption, a usual terminal, the largest picture, square pixels.
TEST(CellScreen, WritesWhatAWholeRenderWritesWhateverChanged) {
    struct Case {
        int cols, rows, aspect_w, aspect_h;
        bool truecolor;
    };
    const Case cases[] = {
        {24, 8, 4, 3, true},        {120, 40, 4, 3, true},    {120, 40, 4, 3, false},
        {320, 100, 320, 200, true}, {83, 31, 320, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << " " << c.aspect_w << ":" << c.aspect_h);
        const Layout layout = fit(c.cols, c.rows, c.aspect_w, c.aspect_h);
        TestPicture p;
        for (int i = 0; i < 256; ++i) p.set_dac(i, static_cast<uint8_t>(i % 64), static_cast<uint8_t>(i / 4), 9);
        uint32_t seed = 3;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
        for (auto& v : p.pixels) v = static_cast<uint8_t>(next() % 8);
        pc::Monitor monitor;
        CellScreen screen;
        screen.resize(layout, c.cols, c.rows);
        Frame front, back;
        for (int step = 0; step < 60; ++step) {
            SCOPED_TRACE(step);
            if (step > 0) {
                // A block of new pixels, 1 to 24 by 1 to 16, anywhere.
                const int x = static_cast<int>(next() % 320), y = static_cast<int>(next() % 200);
                const int w = 1 + static_cast<int>(next() % 24), h = 1 + static_cast<int>(next() % 16);
                for (int j = y; j < std::min(200, y + h); ++j)
                    for (int i = x; i < std::min(320, x + w); ++i)
                        p.pixels[static_cast<size_t>(j * 320 + i)] = static_cast<uint8_t>(next() % 8);
            }
            switch (step % 12) {
                case 2: p.caption(0, 0, "Sprite version rotation", 15); break;
                case 4: p.caption(12, 30, "0123456789", 14); break;  // to the last text column
                case 5: p.text[0][3] = pc::TextCell{}; break;        // a glyph painted over
                case 7: p.caption(0, 0, "Sprite version rotation", 12); break;
                case 8: std::memset(p.text, 0, sizeof p.text); break;
                case 10: p.set_dac(3, 63, 63, 0); break;
                default: break;
            }
            if (step % 12 == 9) p.caption(static_cast<int>(next() % 25), static_cast<int>(next() % 30), "ab c", 2);
            if (!monitor.scan(p.pixels.data(), p.dac)) continue;
            const pc::Picture picture = monitor.picture(p.text);
            std::string kept, whole;
            const int written = screen.update(picture, c.truecolor, kept);
            render(picture, layout, c.cols, c.rows, c.truecolor, back);
            EXPECT_EQ(written, emit_changes(front, back, whole));
            ASSERT_EQ(kept, whole);
        }
        // A new size: cleared, and all drawn again.
        const Layout moved = fit(c.cols + 3, c.rows, c.aspect_w, c.aspect_h);
        screen.resize(moved, c.cols + 3, c.rows);
        std::string kept, whole;
        screen.update(monitor.picture(p.text), c.truecolor, kept);
        render(monitor.picture(p.text), moved, c.cols + 3, c.rows, c.truecolor, back);
        front = Frame{};
        emit_changes(front, back, whole);
        EXPECT_EQ(kept, whole);
    }
}

}  // namespace
