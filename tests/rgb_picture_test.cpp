// The frontends' 32-bit copy of the picture, fed by the monitor itself: after
// every picture it holds what a conversion of the whole picture gives.
#include "frontend/rgb_picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/monitor.h"

namespace {

// The colour of `index` in `layout`, from the DAC entry widened as the
// monitor shows it: the 6 bits, then their top 2 again, so 63 is 255.
uint32_t expected_colour(const uint8_t (*dac)[3], uint8_t index, const frontend::PixelLayout& layout) {
    auto widen = [](uint8_t v) { return uint32_t{v} << 2 | uint32_t{v} >> 4; };
    const uint8_t* c = dac[index];
    return layout.opaque | widen(c[0]) << layout.red_shift | widen(c[1]) << layout.green_shift |
           widen(c[2]) << layout.blue_shift;
}

TEST(RgbPicture, HoldsTheWholePictureConvertingOnlyWhatChanged) {
    const frontend::PixelLayout layouts[] = {
        {},                       // a window's texture: 0xAARRGGBB
        {0, 8, 16, 0xFF000000u},  // a page's canvas: R, G, B, A in memory order
        {16, 8, 0, 0},            // a terminal's pixel image: 0x00rrggbb
    };
    for (const frontend::PixelLayout& layout : layouts) {
        SCOPED_TRACE(layout.red_shift);
        std::mt19937 random(7);
        std::vector<uint8_t> screen(pc::kScreenBytes, 3);
        uint8_t dac[256][3] = {};
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) dac[i][c] = static_cast<uint8_t>((i * 7 + c * 13) & 63);
        pc::Monitor monitor;
        frontend::RgbPicture copy(layout);
        std::vector<uint32_t> before(pc::kScreenBytes);
        for (int step = 0; step < 60; ++step) {
            // A block of new pixels somewhere; every tenth step a new colour too.
            const int x = static_cast<int>(random() % 320), y = static_cast<int>(random() % 200);
            const int w = 1 + static_cast<int>(random() % 40), h = 1 + static_cast<int>(random() % 30);
            for (int j = y; j < std::min(200, y + h); ++j)
                for (int i = x; i < std::min(320, x + w); ++i)
                    screen[static_cast<size_t>(j * 320 + i)] = static_cast<uint8_t>(random());
            if (step % 10 == 9) dac[random() % 256][random() % 3] = static_cast<uint8_t>(random() % 64);
            if (!monitor.scan(screen.data(), dac)) continue;
            const pc::Picture picture = monitor.picture(nullptr);
            const frontend::PixelRect converted = copy.update(picture);
            // What may have changed: the whole the first time, the pixels
            // the monitor found changed, and with a new palette the pixels
            // whose colour changed.
            pc::Rect recoloured;
            for (int i = 0; i < pc::kScreenBytes; ++i) {
                const uint32_t want = expected_colour(dac, screen[static_cast<size_t>(i)], layout);
                ASSERT_EQ(copy.pixels()[i], want) << "step " << step << " pixel " << i;
                if (want != before[static_cast<size_t>(i)])
                    recoloured = pc::united(recoloured, {i % 320, i / 320, 1, 1});
                before[static_cast<size_t>(i)] = want;
            }
            const pc::Rect expected = step == 0                 ? pc::kWholeScreen
                                      : picture.palette_changed ? recoloured
                                                                : picture.changed;
            EXPECT_EQ(converted, expected) << step;
        }
    }
}

TEST(RgbPicture, NeverWritesOutsideTheScreen) {
    std::vector<uint8_t> pixels(pc::kScreenBytes, 1);
    pc::Rgb colours[256] = {};
    colours[1] = pc::Rgb{10, 20, 30};
    frontend::RgbPicture copy;
    pc::Picture picture{pixels.data(), colours, nullptr, pc::kWholeScreen, false};
    copy.update(picture);
    struct Case {
        pc::Rect changed, converted;
    };
    const Case cases[] = {
        {{300, 190, 100, 100}, {300, 190, 20, 10}},
        {{-5, -5, 10, 10}, {0, 0, 5, 5}},
        {{320, 0, 5, 5}, {}},
        {{10, 10, -3, 4}, {}},
    };
    for (const Case& c : cases) {
        picture.changed = c.changed;
        EXPECT_EQ(copy.update(picture), c.converted);
    }
}

}  // namespace
