// The recorders: the animated GIF, checked by decoding it with giflib and
// composing its frames by the format's own rules, and screenshots. Pictures
// are made up here and handed over as the machine hands them; the program's
// own runs (and the README's pictures) are checked the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "demo/demo.h"
#include "display/display.h"
#include "platform/monitor.h"
#include "record/output_file.h"
#include "record/screenshot.h"
#include "recorder_fixtures.h"
#include "run.h"
#include "sprite/sprite.h"
#include "support.h"

#ifdef SPRITEDEMO_HAVE_GIF
#include <gif_lib.h>

#include "models/gif_composer.h"
#include "record/gif.h"
#endif

namespace {

namespace fs = std::filesystem;
using test::distinct_dac;
using test::ended_in;
using test::FileSizeLimit;
using test::fill_noise;
using test::kNoText;
using test::names_in;
using test::Pic;
using test::read_all;

// The monitor's 8-bit component for a 6-bit one: 0 -> 0, 63 -> 255, the top
// bits repeated below.
int eight_bits(int v) { return v * 4 + v / 16; }

using test::slurp;

#ifdef SPRITEDEMO_HAVE_GIF

// The ship's palette as the DAC holds it: each 8-bit component cut to 6 bits.
void ship_dac(uint8_t dac[256][3]) {
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) dac[i][c] = static_cast<uint8_t>(test::ship_drawing().palette[i][c] >> 2);
}

// The true start of refresh `refresh` after `first`, in hundredths, rounded.
long true_hundredths(uint64_t refresh, uint64_t first) {
    return std::lround(100.0 * static_cast<double>(refresh - first) / pc::kRefreshHz);
}

// The animation's frame n as the screen holds it: the ship turned by
// 2 pi cos(2 pi n / 256) drawn at (160, 100) in the back buffer, shown 8 rows lower.
std::vector<uint8_t> swing_frame(int n) {
    float table[256];
    spritedemo::build_cos_table(table);
    std::vector<unsigned char> ship(test::ship_drawing().pixels.begin(), test::ship_drawing().pixels.end());
    spritedemo::tsprite sprite{ship.data(), 16, 16};
    std::memset(spritedemo::virtuel, 0, 64000);
    spritedemo::putspriteR(160, 100, spritedemo::frame_angle(table[n % 256]), &sprite);
    std::vector<uint8_t> screen(pc::kScreenBytes, 0);
    std::memcpy(screen.data() + 8 * 320, spritedemo::virtuel, 192 * 320);
    return screen;
}

// 640 x 480 rows: each source row is repeated in the pattern 2, 2, 3, 2, 3
// (12 rows for 5), so source row r starts at output row 12 r / 5, rounded down.
std::vector<int> source_rows_of_480() {
    static const int kPattern[5] = {2, 2, 3, 2, 3};
    std::vector<int> rows;
    for (int r = 0; r < 200; ++r)
        for (int i = 0; i < kPattern[r % 5]; ++i) rows.push_back(r);
    return rows;
}

std::vector<uint8_t> scale_to_640x480(const std::vector<uint8_t>& screen) {
    const std::vector<int> rows = source_rows_of_480();
    std::vector<uint8_t> out(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) out[y * 640 + x] = screen[rows[y] * 320 + x / 2];
    return out;
}

using gif::Frame;
using gif::Gif;
using gif::read_gif;

// The composed frame shows `pixels` (at the GIF's size) in `dac`'s colours.
::testing::AssertionResult shows(const Frame& f, const std::vector<uint8_t>& pixels, const uint8_t (*dac)[3]) {
    if (f.indices.size() != pixels.size()) return ::testing::AssertionFailure() << "size " << f.indices.size();
    for (size_t p = 0; p < pixels.size(); ++p) {
        if (f.indices[p] != pixels[p])
            return ::testing::AssertionFailure()
                   << "pixel " << p << " is index " << int{f.indices[p]} << ", not " << int{pixels[p]};
        for (int c = 0; c < 3; ++c)
            if (f.rgb[p * 3 + c] != eight_bits(dac[pixels[p]][c]))
                return ::testing::AssertionFailure()
                       << "pixel " << p << " component " << c << " is " << int{f.rgb[p * 3 + c]};
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult table_is(const std::vector<uint8_t>& table, const uint8_t (*dac)[3]) {
    if (table.size() != 768) return ::testing::AssertionFailure() << table.size() << " bytes";
    for (int i = 0; i < 768; ++i)
        if (table[i] != eight_bits(dac[i / 3][i % 3]))
            return ::testing::AssertionFailure() << "entry " << i / 3 << " component " << i % 3;
    return ::testing::AssertionSuccess();
}

// Pictures handed to a recorder: each from its refresh on; then the return to
// text mode at `text_at` (or, when it is 0, the end of the run at `end_at`).
struct Showing {
    std::vector<std::pair<uint64_t, const Pic*>> pictures;
    uint64_t text_at = 0;
    uint64_t end_at = 0;
};

::testing::AssertionResult record(const std::string& path, const record::GifOptions& options, const Showing& run) {
    std::string error;
    auto gif = record::GifRecorder::open(path, options, error);
    if (!gif) return ::testing::AssertionFailure() << "open: " << error;
    if (!gif->mode_changed(0, 0x13, error)) return ::testing::AssertionFailure() << error;
    for (const auto& [refresh, pic] : run.pictures)
        if (!gif->show(refresh, pic->view(), error)) return ::testing::AssertionFailure() << error;
    if (run.text_at != 0 && !gif->mode_changed(run.text_at, 3, error)) return ::testing::AssertionFailure() << error;
    const uint64_t end = run.text_at != 0 ? run.text_at + 5 : run.end_at;
    if (!gif->finish(ended_in(end), error)) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// Every frame, with the default options, is one picture: shown from its
// true start rounded to the hundredth, until the next one's, the last until
// the refresh after the one text mode came in (or the run ended) in.
void expect_one_frame_a_picture(const Gif& gif, const Showing& run) {
    ASSERT_EQ(gif.frames.size(), run.pictures.size());
    const uint64_t first = run.pictures.front().first;
    const uint64_t end = (run.text_at != 0 ? run.text_at : run.end_at) + 1;
    long shown = 0;
    for (size_t k = 0; k < gif.frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(shown, true_hundredths(run.pictures[k].first, first));
        const uint64_t next = k + 1 < run.pictures.size() ? run.pictures[k + 1].first : end;
        EXPECT_EQ(gif.frames[k].delay, true_hundredths(next, first) - shown);
        shown += gif.frames[k].delay;
        const Pic& pic = *run.pictures[k].second;
        ASSERT_TRUE(shows(gif.frames[k], pic.pixels, pic.dac));
        EXPECT_TRUE(table_is(gif.frames[k].table, pic.dac));
    }
    EXPECT_EQ(shown, true_hundredths(end, first));
}

TEST(GifTime, RefreshesInWholeHundredths) {
    // 100 / 70.086 Hz = 1.4268 hundredths a refresh, rounded to the nearest.
    const std::pair<uint64_t, uint64_t> cases[] = {
        {0, 0},          {1, 1}, {2, 3}, {3, 4}, {7, 10},  // 9.988
        {70, 100},                                         // a still stage: 99.877, one second
        {256, 365},                                        // the swing: 365.26
        {466, 665},                                        // the default run: 664.89
        {70086, 100000},                                   // 99999.6
    };
    for (const auto& [refreshes, hundredths] : cases) EXPECT_EQ(record::refresh_hundredths(refreshes), hundredths);
    for (uint64_t n = 0; n < 2000000; n += 7)
        ASSERT_EQ(static_cast<long>(record::refresh_hundredths(n)), true_hundredths(n, 0)) << n;
}

TEST(GifRecorder, EachPictureIsAFrameFromItsTrueTimeToTheNext) {
    test::TempDir dir;
    std::vector<Pic> pics(10);
    for (int i = 0; i < 10; ++i) {
        if (i > 0) pics[i].pixels = pics[i - 1].pixels;
        distinct_dac(pics[i].dac);
        pics[i].at(i * 7, i * 3) = static_cast<uint8_t>(i + 1);
    }
    // Refreshes close together, far apart, and one after another.
    const uint64_t at[10] = {3, 4, 5, 73, 74, 200, 201, 202, 203, 5000};
    Showing run;
    for (int i = 0; i < 10; ++i) run.pictures.push_back({at[i], &pics[i]});
    run.text_at = 5010;
    ASSERT_TRUE(record(dir.file("a.gif"), {}, run));
    Gif gif;
    ASSERT_TRUE(read_gif(dir.file("a.gif"), gif));
    EXPECT_EQ(gif.width, 320);
    EXPECT_EQ(gif.height, 200);
    EXPECT_TRUE(gif.loops_for_ever);
    expect_one_frame_a_picture(gif, run);
    // Worked by hand, at 1.4268 hundredths a refresh from refresh 3:
    EXPECT_EQ(gif.frames[0].delay, 1);   // 0 to 1.43 (rounded 0 to 1)
    EXPECT_EQ(gif.frames[1].delay, 2);   // 1.43 to 2.85 (1 to 3)
    EXPECT_EQ(gif.frames[2].delay, 97);  // 2.85 to 99.88 (3 to 100)
    // Refresh 5000 to the refresh after 5010: 7129.8 to 7145.5 (7130 to 7145).
    EXPECT_EQ(gif.frames[9].delay, 15);
}

TEST(GifRecorder, AStillStageShownSeventyRefreshesLastsOneSecond) {
    test::TempDir dir;
    Pic one, two;
    ship_dac(one.dac);
    ship_dac(two.dac);
    one.pixels = test::still_stage(1);
    two.pixels = test::still_stage(2);
    // Shown from refresh 1 and 71; text mode comes in during refresh 140.
    Showing run{{{1, &one}, {71, &two}}, 140, 0};
    ASSERT_TRUE(record(dir.file("a.gif"), {}, run));
    Gif gif;
    ASSERT_TRUE(read_gif(dir.file("a.gif"), gif));
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.frames[0].delay, 100);
    EXPECT_EQ(gif.frames[1].delay, 100);
    EXPECT_TRUE(shows(gif.frames[0], one.pixels, one.dac));
    EXPECT_TRUE(shows(gif.frames[1], two.pixels, two.dac));
}

TEST(GifRecorder, AFrameStoresOnlyTheRectangleThatChanged) {
    test::TempDir dir;
    Pic p[4];
    distinct_dac(p[0].dac);
    std::fill(p[0].pixels.begin(), p[0].pixels.end(), 2);
    p[1] = p[0];
    p[1].at(10, 20) = 5;
    p[1].at(30, 25) = 6;
    p[2] = p[1];
    p[2].at(319, 199) = 7;
    p[3] = p[2];
    p[3].dac[200][1] ^= 1;  // a colour no pixel shows
    Showing run{{{0, &p[0]}, {1, &p[1]}, {2, &p[2]}, {3, &p[3]}}, 0, 10};
    ASSERT_TRUE(record(dir.file("a.gif"), {}, run));
    Gif gif;
    ASSERT_TRUE(read_gif(dir.file("a.gif"), gif));
    expect_one_frame_a_picture(gif, run);
    ASSERT_EQ(gif.frames.size(), 4u);
    struct Box {
        int left, top, width, height;
    };
    const Box boxes[4] = {
        {0, 0, 320, 200},  // the first: everything
        {10, 20, 21, 6},   // (10, 20) to (30, 25)
        {319, 199, 1, 1},  // the last pixel
        {0, 0, 1, 1},      // nothing seen changed: one pixel carries the new table
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(gif.frames[i].left, boxes[i].left);
        EXPECT_EQ(gif.frames[i].top, boxes[i].top);
        EXPECT_EQ(gif.frames[i].width, boxes[i].width);
        EXPECT_EQ(gif.frames[i].height, boxes[i].height);
    }
    EXPECT_TRUE(gif.frames[3].local);
}

TEST(GifRecorder, ATransparentIndexWhereItIsCheaperNeverOneTheChangedPixelsUse) {
    test::TempDir dir;
    Pic p[5];
    distinct_dac(p[0].dac);
    fill_noise(p[0], 7);
    // Pixels about to change are first set apart from what they become.
    std::vector<uint8_t> all_but_77;
    for (int v = 0; v < 256; ++v)
        if (v != 77) all_but_77.push_back(static_cast<uint8_t>(v));
    // Points 4 pixels apart on a 16 x 16 grid, over a 61 x 61 box.
    auto point_x = [](int i) { return i % 16 * 4; };
    auto point_y = [](int i) { return i / 16 * 4; };
    for (int i = 0; i < 255; ++i) p[0].at(100 + point_x(i), 100 + point_y(i)) = static_cast<uint8_t>(all_but_77[i] + 1);
    for (int i = 0; i < 256; ++i) p[0].at(200 + point_x(i), point_y(i)) = static_cast<uint8_t>(i + 1);

    // Two pixels at the corners of a 100 x 100 box of noise: the unchanged
    // noise, made transparent, costs next to nothing.
    p[1] = p[0];
    p[1].at(50, 50) ^= 0x55;
    p[1].at(149, 149) ^= 0x55;
    // Changed pixels of every index but 77, spread over a box of noise.
    p[2] = p[1];
    for (int i = 0; i < 255; ++i) p[2].at(100 + point_x(i), 100 + point_y(i)) = all_but_77[i];
    // Changed pixels of every index: no index is left for transparency.
    p[3] = p[2];
    for (int i = 0; i < 256; ++i) p[3].at(200 + point_x(i), point_y(i)) = static_cast<uint8_t>(i);
    // A pattern of period 4 over a box, changed at scattered points: as it
    // is, the box repeats itself; with its unchanged pixels transparent it
    // would be noise.
    Pic before = p[3];
    uint32_t seed = 99;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            seed = seed * 1103515245u + 12345u;
            const bool changes = (seed >> 16) % 3 == 0 || (x == 0 && y == 0) || (x == 99 && y == 99);
            before.at(x, 100 + y) = changes ? 100 : static_cast<uint8_t>(x % 4);
        }
    p[4] = before;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) p[4].at(x, 100 + y) = static_cast<uint8_t>(x % 4);
    for (auto& pic : p) std::memcpy(pic.dac, p[0].dac, sizeof pic.dac);

    Showing run{{{0, &p[0]}, {1, &p[1]}, {2, &p[2]}, {3, &p[3]}, {4, &before}, {5, &p[4]}}, 0, 9};
    ASSERT_TRUE(record(dir.file("a.gif"), {}, run));
    Gif gif;
    ASSERT_TRUE(read_gif(dir.file("a.gif"), gif));
    expect_one_frame_a_picture(gif, run);
    ASSERT_EQ(gif.frames.size(), 6u);
    EXPECT_EQ(gif.frames[0].transparent, NO_TRANSPARENT_COLOR);
    EXPECT_EQ(gif.frames[1].width, 100);
    EXPECT_NE(gif.frames[1].transparent, NO_TRANSPARENT_COLOR);
    EXPECT_NE(gif.frames[1].transparent, p[1].at(50, 50));
    EXPECT_NE(gif.frames[1].transparent, p[1].at(149, 149));
    EXPECT_EQ(gif.frames[2].width, 61);
    EXPECT_EQ(gif.frames[2].transparent, 77);
    EXPECT_EQ(gif.frames[3].width, 61);
    EXPECT_EQ(gif.frames[3].transparent, NO_TRANSPARENT_COLOR);
    EXPECT_EQ(gif.frames[5].width, 100);
    EXPECT_EQ(gif.frames[5].transparent, NO_TRANSPARENT_COLOR);
}

TEST(GifRecorder, AColourTableOfItsOwnExactlyWhenTheDacIsNotTheFirstPictures) {
    test::TempDir dir;
    uint8_t a[256][3], b[256][3], c[256][3];
    distinct_dac(a);
    std::memcpy(b, a, sizeof a);
    std::memcpy(c, a, sizeof a);
    b[5][0] = 63;   // a colour on screen
    c[200][2] = 0;  // a colour no pixel has
    Pic p[6];
    std::fill(p[0].pixels.begin(), p[0].pixels.end(), 2);
    for (int y = 100; y < 102; ++y)
        for (int x = 100; x < 104; ++x) p[0].at(x, y) = 5;
    p[1] = p[0];
    p[1].at(0, 0) = 9;
    p[2] = p[1];
    p[3] = p[2];
    p[3].at(300, 150) = 3;
    p[4] = p[3];
    p[5] = p[4];
    const uint8_t(*dacs[6])[3] = {a, a, b, b, a, c};
    for (int i = 0; i < 6; ++i) std::memcpy(p[i].dac, dacs[i], sizeof p[i].dac);

    Showing run{{{0, &p[0]}, {1, &p[1]}, {2, &p[2]}, {3, &p[3]}, {4, &p[4]}, {5, &p[5]}}, 0, 20};
    ASSERT_TRUE(record(dir.file("a.gif"), {}, run));
    Gif gif;
    ASSERT_TRUE(read_gif(dir.file("a.gif"), gif));
    EXPECT_TRUE(table_is(gif.global, a));
    expect_one_frame_a_picture(gif, run);  // pixels and colours, frame by frame
    ASSERT_EQ(gif.frames.size(), 6u);
    const bool local[6] = {false, false, true, true, false, true};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(gif.frames[i].local, local[i]) << "frame " << i;
    // Where only a colour changed, the frame holds the pixels showing it.
    for (int i : {2, 4}) {
        EXPECT_EQ(gif.frames[i].left, 100) << i;
        EXPECT_EQ(gif.frames[i].top, 100) << i;
        EXPECT_EQ(gif.frames[i].width, 4) << i;
        EXPECT_EQ(gif.frames[i].height, 2) << i;
    }
}

// Frames as the merging rule makes them, from a plain model: frames start at
// pictures' rounded times; a picture starts a new frame when it comes at
// least `min` after the current frame's start, else it replaces the
// frame's picture; a last frame shorter than `min` is one with the frame
// before. A frame shows the last picture it took.
struct Merged {
    long start;
    size_t picture;
};
std::vector<Merged> merged_frames(const std::vector<uint64_t>& refreshes, uint64_t end, long min) {
    std::vector<Merged> frames;
    for (size_t k = 0; k < refreshes.size(); ++k) {
        const long t = true_hundredths(refreshes[k], refreshes[0]);
        if (frames.empty() || t >= frames.back().start + min)
            frames.push_back({t, k});
        else
            frames.back().picture = k;
    }
    const long last = true_hundredths(end, refreshes[0]);
    if (frames.size() > 1 && last - frames.back().start < min) {
        frames[frames.size() - 2].picture = frames.back().picture;
        frames.pop_back();
    }
    return frames;
}

TEST(GifRecorder, AMinimumDelayMergesShorterPicturesIntoTheNext) {
    test::TempDir dir;
    std::vector<Pic> pics(10);
    for (int i = 0; i < 10; ++i) {
        distinct_dac(pics[i].dac);
        pics[i].at(i, i) = static_cast<uint8_t>(10 + i);
    }
    Showing run;
    for (int i = 0; i < 10; ++i) run.pictures.push_back({static_cast<uint64_t>(i), &pics[i]});
    run.text_at = 9;  // seen until refresh 10
    record::GifOptions options;
    options.min_delay = 2;
    ASSERT_TRUE(record(dir.file("a.gif"), options, run));
    Gif gif;
    ASSERT_TRUE(read_gif(dir.file("a.gif"), gif));
    // Refreshes 0 to 10 start at 0, 1, 3, 4, 6, 7, 9, 10, 11, 13, 14
    // hundredths. Picture 0 would last 1: picture 1 takes its place from 0,
    // to 3; so on, until picture 8 (11 to 13) and 9 (13 to 14): the last
    // would last 1 and is merged into the frame before.
    const std::pair<int, int> expected[] = {{1, 3}, {3, 3}, {5, 3}, {7, 2}, {9, 3}};
    ASSERT_EQ(gif.frames.size(), std::size(expected));
    for (size_t f = 0; f < gif.frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_EQ(gif.frames[f].delay, expected[f].second);
        EXPECT_TRUE(shows(gif.frames[f], pics[expected[f].first].pixels, pics[expected[f].first].dac));
    }
    EXPECT_EQ(gif.duration(), 14);
}

TEST(GifRecorder, MergedFramesStayWithinAHundredthOfTrueTime) {
    // Gaps of every kind, two and three hundredths at least.
    std::vector<Pic> pics(300);
    std::vector<uint64_t> refreshes;
    uint64_t refresh = 10;
    uint32_t seed = 5;
    static const int kGaps[] = {1, 1, 1, 2, 3, 70, 1, 2};
    for (int i = 0; i < 300; ++i) {
        distinct_dac(pics[i].dac);
        pics[i].at(i % 320, i / 320 + 50) = static_cast<uint8_t>(i % 255 + 1);
        refreshes.push_back(refresh);
        seed = seed * 1103515245u + 12345u;
        refresh += kGaps[(seed >> 16) % 8];
    }
    for (long min : {2L, 3L}) {
        SCOPED_TRACE("min_delay " + std::to_string(min));
        for (uint64_t end_gap : {0u, 1u, 5u}) {
            test::TempDir dir;
            Showing run;
            for (int i = 0; i < 300; ++i) run.pictures.push_back({refreshes[i], &pics[i]});
            run.text_at = refreshes.back() + end_gap;
            record::GifOptions options;
            options.min_delay = static_cast<int>(min);
            ASSERT_TRUE(record(dir.file("a.gif"), options, run));
            Gif gif;
            ASSERT_TRUE(read_gif(dir.file("a.gif"), gif));
            const auto model = merged_frames(refreshes, run.text_at + 1, min);
            ASSERT_EQ(gif.frames.size(), model.size());
            long shown = 0;
            for (size_t f = 0; f < model.size(); ++f) {
                SCOPED_TRACE("frame " + std::to_string(f));
                EXPECT_GE(gif.frames[f].delay, min);
                EXPECT_EQ(shown, model[f].start);
                ASSERT_TRUE(shows(gif.frames[f], pics[model[f].picture].pixels, pics[model[f].picture].dac));
                shown += gif.frames[f].delay;
            }
            EXPECT_EQ(shown, true_hundredths(run.text_at + 1, refreshes[0]));
        }
    }
}

TEST(GifRecorder, AStillLongerThanADelayHoldsIsSplit) {
    test::TempDir dir;
    Pic still;
    distinct_dac(still.dac);
    still.at(3, 3) = 1;
    // Refresh 0 to the refresh after 100000: 142682.7 hundredths.
    Showing run{{{0, &still}}, 100000, 0};
    ASSERT_TRUE(record(dir.file("a.gif"), {}, run));
    Gif gif;
    ASSERT_TRUE(read_gif(dir.file("a.gif"), gif));
    ASSERT_EQ(gif.frames.size(), 3u);
    EXPECT_EQ(gif.frames[0].delay, 65535);
    EXPECT_EQ(gif.frames[1].delay, 65535);
    EXPECT_EQ(gif.frames[2].delay, 142683 - 2 * 65535);
    for (const Frame& f : gif.frames) EXPECT_TRUE(shows(f, still.pixels, still.dac));
}

// What the pictures say changed saves the recorder looking; it changes
// nothing in the file. The same run is recorded from pictures as the monitor
// hands them on (each saying what changed since the one before) and from
// pictures that all say they are new: the files are the same, byte for byte.
// The run has merged pictures, a palette change, a picture recoloured back,
// a still split into pieces, and changes at the screen's edges.
TEST(GifRecorder, WhatThePicturesSayChangedChangesNothingInTheFile) {
    std::vector<Pic> pics(40);
    distinct_dac(pics[0].dac);
    fill_noise(pics[0], 5);
    uint32_t seed = 9;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (size_t i = 1; i < pics.size(); ++i) {
        pics[i] = pics[i - 1];
        const int x = static_cast<int>(next() % 300), y = static_cast<int>(next() % 190);
        for (int dy = 0; dy < 1 + static_cast<int>(next() % 10); ++dy)
            for (int dx = 0; dx < 1 + static_cast<int>(next() % 20); ++dx)
                pics[i].at(std::min(319, x + dx), std::min(199, y + dy)) = static_cast<uint8_t>(next());
        if (i == 9) pics[i].at(319, 199) ^= 1;
        if (i == 10) pics[i].at(0, 0) ^= 1;
        if (i == 15) pics[i].dac[pics[i].pixels[500]][1] ^= 7;
        if (i == 16) pics[i].dac[pics[i].pixels[500]][1] ^= 7;  // back as it was
        if (i == 25) pics[i].dac[255][2] ^= 1;
    }
    for (const bool scaled : {false, true})
        for (const int min_delay : {1, 2})
            for (const uint64_t last_for : {0, 1, 3}) {  // refreshes the last picture stays after its own
                SCOPED_TRACE(testing::Message()
                             << "4:3 " << scaled << ", shortest " << min_delay << ", last " << last_for);
                const record::GifOptions options{min_delay, scaled};
                test::TempDir dir;
                std::string error;
                auto told = record::GifRecorder::open(dir.file("told.gif"), options, error);
                auto new_each = record::GifRecorder::open(dir.file("new.gif"), options, error);
                ASSERT_TRUE(told && new_each) << error;
                ASSERT_TRUE(told->mode_changed(0, 0x13, error) && new_each->mode_changed(0, 0x13, error));
                pc::Monitor monitor;
                uint64_t refresh = 0;
                for (size_t i = 0; i < pics.size(); ++i) {
                    // Refreshes apart: one (merged at the shortest of 2), two, and a long still.
                    refresh += i == 30 ? 100000 : 1 + i % 2;
                    ASSERT_TRUE(monitor.scan(pics[i].pixels.data(), pics[i].dac)) << i;
                    ASSERT_TRUE(told->show(refresh, monitor.picture(kNoText), error)) << error;
                    ASSERT_TRUE(new_each->show(refresh, pics[i].view(), error)) << error;
                }
                const pc::RunSummary end = ended_in(refresh + last_for);
                ASSERT_TRUE(told->finish(end, error) && new_each->finish(end, error));
                const std::string a = slurp(dir.file("told.gif")), b = slurp(dir.file("new.gif"));
                EXPECT_GT(a.size(), 1000u);
                EXPECT_TRUE(a == b) << a.size() << " and " << b.size() << " bytes";
            }
}

TEST(GifRecorder, At640x480ColumnsAreDoubledAndRowsRepeatTwoTwoThreeTwoThree) {
    EXPECT_EQ(source_rows_of_480().size(), 480u);
    for (int r = 0; r <= 200; ++r) {
        const auto rows = source_rows_of_480();
        const int first = static_cast<int>(std::find(rows.begin(), rows.end(), r) - rows.begin());
        ASSERT_EQ(record::scaled_row(r), first) << r;
    }
    test::TempDir dir;
    Pic p[2];
    distinct_dac(p[0].dac);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) p[0].at(x, y) = static_cast<uint8_t>(x + 3 * y);
    p[1] = p[0];
    for (int y = 3; y < 5; ++y)
        for (int x = 10; x < 13; ++x) p[1].at(x, y) = 200;
    Showing run{{{0, &p[0]}, {1, &p[1]}}, 2, 0};
    record::GifOptions options;
    options.scale_4_3 = true;
    ASSERT_TRUE(record(dir.file("a.gif"), options, run));
    Gif gif;
    ASSERT_TRUE(read_gif(dir.file("a.gif"), gif));
    EXPECT_EQ(gif.width, 640);
    EXPECT_EQ(gif.height, 480);
    ASSERT_EQ(gif.frames.size(), 2u);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(shows(gif.frames[i], scale_to_640x480(p[i].pixels), p[i].dac)) << i;
    // Columns 10-12 are 20-25; rows 3 and 4 are rows 7-8 and 9-11.
    EXPECT_EQ(gif.frames[1].left, 20);
    EXPECT_EQ(gif.frames[1].width, 6);
    EXPECT_EQ(gif.frames[1].top, 7);
    EXPECT_EQ(gif.frames[1].height, 5);
}

TEST(GifRecorder, OnlyTheFirstStayInMode13hIsRecorded) {
    test::TempDir dir;
    Pic p[4];
    for (int i = 0; i < 4; ++i) {
        distinct_dac(p[i].dac);
        p[i].at(i, 0) = 1;
    }
    std::string error;
    auto gif = record::GifRecorder::open(dir.file("a.gif"), {}, error);
    ASSERT_TRUE(gif) << error;
    ASSERT_TRUE(gif->mode_changed(0, 3, error));  // text mode before any picture
    ASSERT_TRUE(gif->mode_changed(1, 0x13, error));
    ASSERT_TRUE(gif->show(5, p[0].view(), error));
    ASSERT_TRUE(gif->show(10, p[1].view(), error));
    ASSERT_TRUE(gif->mode_changed(20, 3, error));
    ASSERT_TRUE(gif->show(30, p[2].view(), error));  // nothing shows in text mode, but still
    ASSERT_TRUE(gif->mode_changed(40, 0x13, error));
    ASSERT_TRUE(gif->show(50, p[3].view(), error));
    ASSERT_TRUE(gif->finish(ended_in(60), error)) << error;
    Gif decoded;
    ASSERT_TRUE(read_gif(dir.file("a.gif"), decoded));
    ASSERT_EQ(decoded.frames.size(), 2u);
    EXPECT_TRUE(shows(decoded.frames[1], p[1].pixels, p[1].dac));
    EXPECT_EQ(decoded.duration(), true_hundredths(21, 5));
}

TEST(GifRecorder, ARunWithoutPicturesWritesNoFile) {
    test::TempDir dir;
    dir.write("kept.gif", {'o', 'l', 'd'});
    for (const char* name : {"a.gif", "kept.gif"}) {
        std::string error;
        auto gif = record::GifRecorder::open(dir.file(name), {}, error);
        ASSERT_TRUE(gif) << error;
        ASSERT_TRUE(gif->mode_changed(3, 0x13, error));
        ASSERT_TRUE(gif->mode_changed(3, 3, error));
        ASSERT_TRUE(gif->finish(ended_in(12), error)) << error;
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.gif"});
    EXPECT_EQ(slurp(dir.file("kept.gif")), "old");
}

// The default run as the machine shows it, without captions: the stills
// from refreshes 1, 71 and 141, the swing's frame n from 211 + n (a frame
// equal to the one before is no new picture), text mode at 466.
struct DefaultRun {
    std::vector<Pic> pics;
    Showing run;
    DefaultRun() {
        pics.reserve(259);
        for (int stage = 1; stage <= 3; ++stage) {
            pics.emplace_back();
            pics.back().pixels = test::still_stage(stage);
        }
        std::vector<uint64_t> at = {1, 71, 141};
        for (int n = 0; n < 256; ++n) {
            std::vector<uint8_t> screen = swing_frame(n);
            if (n > 0 && screen == pics.back().pixels) continue;
            pics.emplace_back();
            pics.back().pixels = std::move(screen);
            at.push_back(211 + static_cast<uint64_t>(n));
        }
        for (size_t i = 0; i < pics.size(); ++i) {
            ship_dac(pics[i].dac);
            run.pictures.push_back({at[i], &pics[i]});
        }
        run.text_at = 466;
    }
};

TEST(GifRecorder, TheDefaultRunIsSmallAndQuick) {
    const DefaultRun d;
    ASSERT_GT(d.pics.size(), 200u);
    test::TempDir dir;
    const std::clock_t before = std::clock();
    ASSERT_TRUE(record(dir.file("run.gif"), {}, d.run));
    const double seconds = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    EXPECT_LT(seconds, 0.5) << "processor time to record " << d.pics.size() << " pictures";
    const auto bytes = fs::file_size(dir.file("run.gif"));
    EXPECT_LT(bytes, 120u * 1024) << d.pics.size() << " pictures";
    std::printf("%zu pictures: %ju bytes, %.3f s\n", d.pics.size(), static_cast<uintmax_t>(bytes), seconds);
    Gif gif;
    ASSERT_TRUE(read_gif(dir.file("run.gif"), gif));
    expect_one_frame_a_picture(gif, d.run);
}

// ---------------------------------------------------------------------------
// The file

struct Refusal {
    const char* what;
    std::string path;
    std::string reason;
};

TEST(GifRecorder, APathThatCannotBeWrittenIsRefusedAtOnce) {
    test::TempDir dir;
    fs::create_directory(dir.file("sub"));
    fs::create_directory(dir.file("locked"));
    chmod(dir.file("locked").c_str(), 0555);
    // Permissions do not stop root: there, a directory of the kernel's own
    // that refuses new files to anyone stands for one.
    const bool root = geteuid() == 0;
    const std::string locked = root ? "/sys" : dir.file("locked");
    const Refusal cases[] = {
        {"missing directory", dir.file("missing/a.gif"), std::strerror(ENOENT)},
        {"a directory", dir.file("sub"), std::strerror(EISDIR)},
        {"a directory, with a slash", dir.file("sub") + "/", std::strerror(EISDIR)},
        {"read-only directory", locked + "/a.gif", std::strerror(EACCES)},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(record::GifRecorder::open(c.path, {}, error), nullptr);
        EXPECT_EQ(error, c.reason);
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"locked", "sub"}));
    EXPECT_TRUE(names_in(dir.file("sub")).empty());
    EXPECT_TRUE(names_in(dir.file("locked")).empty());
    chmod(dir.file("locked").c_str(), 0755);
}

TEST(GifRecorder, TheFileTakesItsNameOnlyOnceComplete) {
    Pic pic;
    distinct_dac(pic.dac);
    for (const char* ending : {"finish", "abandon", "destroyed"}) {
        SCOPED_TRACE(ending);
        test::TempDir dir;
        dir.write("out.gif", {'o', 'l', 'd'});
        std::string error;
        auto gif = record::GifRecorder::open(dir.file("out.gif"), {}, error);
        ASSERT_TRUE(gif) << error;
        for (uint64_t refresh = 1; refresh < 40; ++refresh) {
            pic.at(static_cast<int>(refresh), 7) = 3;
            ASSERT_TRUE(gif->show(refresh, pic.view(), error));
        }
        ASSERT_TRUE(gif->mode_changed(40, 3, error));
        // Beside the target, until the end: one hidden file, the target as it was.
        auto names = names_in(dir.path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0].rfind(".out.gif.", 0), 0u) << names[0];
        EXPECT_EQ(names[1], "out.gif");
        EXPECT_EQ(slurp(dir.file("out.gif")), "old");
        if (std::string(ending) == "finish") {
            ASSERT_TRUE(gif->finish(ended_in(41), error)) << error;
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.gif"});
            Gif decoded;
            ASSERT_TRUE(read_gif(dir.file("out.gif"), decoded));
            EXPECT_EQ(decoded.frames.size(), 39u);
        } else {
            if (std::string(ending) == "abandon") gif->abandon({});
            gif.reset();
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.gif"});
            EXPECT_EQ(slurp(dir.file("out.gif")), "old");
        }
    }
}

TEST(GifRecorder, AFailedWriteIsReportedAndLeavesNothing) {
    const std::string too_large = std::strerror(EFBIG);
    {
        // Noise does not compress: the file passes the limit while pictures come.
        test::TempDir dir;
        Pic p[4];
        for (int i = 0; i < 4; ++i) fill_noise(p[i], static_cast<uint32_t>(i));
        std::string error;
        auto gif = record::GifRecorder::open(dir.file("a.gif"), {}, error);
        ASSERT_TRUE(gif) << error;
        FileSizeLimit limit(20000);
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i) ok = gif->show(static_cast<uint64_t>(i), p[i].view(), error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "cannot write " + dir.file("a.gif") + ": " + too_large);
        std::string again;
        EXPECT_FALSE(gif->finish(ended_in(9), again));
        EXPECT_EQ(again, error);
        gif->abandon({});
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
    {
        // A small animation is written when it completes.
        test::TempDir dir;
        Pic pic;
        std::string error;
        auto gif = record::GifRecorder::open(dir.file("a.gif"), {}, error);
        ASSERT_TRUE(gif) << error;
        FileSizeLimit limit(100);
        for (uint64_t i = 0; i < 5; ++i) {
            pic.at(static_cast<int>(i), 0) = 1;
            ASSERT_TRUE(gif->show(i, pic.view(), error)) << error;
        }
        EXPECT_FALSE(gif->finish(ended_in(9), error));
        EXPECT_EQ(error, "cannot write " + dir.file("a.gif") + ": " + too_large);
        gif->abandon({});
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

// ---------------------------------------------------------------------------
// The program's own runs

std::vector<std::pair<uint64_t, std::string>> frame_files(const std::string& dir) {
    std::vector<std::pair<uint64_t, std::string>> frames;
    for (auto& entry : fs::directory_iterator(dir))
        frames.push_back({std::stoull(entry.path().stem().string()), entry.path().string()});
    std::sort(frames.begin(), frames.end());
    return frames;
}

TEST(GifRecorder, TheProgramRecordsItsRun) {
    test::TempDir dir;
    if (test::run_program(dir.path(), {"--help"}).out.find("--record") == std::string::npos)
        GTEST_SKIP() << "the program has no --record option yet";
    std::filesystem::copy_file(test::assets_dir() + "/vaisseau.pcx", dir.file("vaisseau.pcx"));
    // Square pixels and every picture a frame: the exact record.
    auto r =
        test::run_program(dir.path(), {"--frontend", "headless", "--record", dir.file("run.gif"), "--record-aspect",
                                       "1:1", "--record-timing", "exact", "--frames", dir.file("frames")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(fs::file_size(dir.file("run.gif")), 120u * 1024);
    Gif gif;
    ASSERT_TRUE(read_gif(dir.file("run.gif"), gif));
    // The same pictures as the frames written beside it, each at its refresh;
    // the default script returns to text mode during refresh 466.
    const auto files = frame_files(dir.file("frames"));
    std::vector<Pic> pics(files.size());
    Showing run;
    for (size_t i = 0; i < files.size(); ++i) {
        test::Png png;
        ASSERT_TRUE(test::read_png(files[i].second, png));
        pics[i].pixels = png.pixels;
        for (int e = 0; e < 256; ++e)
            for (int c = 0; c < 3; ++c) pics[i].dac[e][c] = static_cast<uint8_t>(png.palette[e * 3 + c] >> 2);
        run.pictures.push_back({files[i].first, &pics[i]});
    }
    run.text_at = 466;
    expect_one_frame_a_picture(gif, run);
}

TEST(GifRecorder, TheProgramsGifIsForBrowsersByDefault) {
    test::TempDir dir;
    std::filesystem::copy_file(test::assets_dir() + "/vaisseau.pcx", dir.file("vaisseau.pcx"));
    auto r = test::run_program(
        dir.path(), {"--frontend", "headless", "--record", dir.file("run.gif"), "--frames", dir.file("frames")});
    ASSERT_EQ(r.status, 0) << r.err;
    Gif gif;
    ASSERT_TRUE(read_gif(dir.file("run.gif"), gif));
    EXPECT_EQ(gif.width, 640);
    EXPECT_EQ(gif.height, 480);
    const auto files = frame_files(dir.file("frames"));
    ASSERT_GT(files.size(), 200u);
    const uint64_t first = files.front().first;
    EXPECT_EQ(gif.duration(), true_hundredths(467, first)) << "the run shows its last picture through refresh 466";
    // No delay a browser would stretch; each frame starts when one of the
    // pictures it stands for does, to the hundredth, and shows the last of them.
    long start = 0;
    size_t next = 0;  // the first picture not yet shown
    for (size_t k = 0; k < gif.frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_GE(gif.frames[k].delay, 2);
        ASSERT_LT(next, files.size());
        EXPECT_EQ(true_hundredths(files[next].first, first), start);
        const long end = start + gif.frames[k].delay;
        while (next + 1 < files.size() && true_hundredths(files[next + 1].first, first) < end) ++next;
        test::Png png;
        ASSERT_TRUE(test::read_png(files[next].second, png));
        uint8_t dac[256][3];
        for (int e = 0; e < 256; ++e)
            for (int c = 0; c < 3; ++c) dac[e][c] = static_cast<uint8_t>(png.palette[e * 3 + c] >> 2);
        ASSERT_TRUE(shows(gif.frames[k], scale_to_640x480(png.pixels), dac));
        ++next;
        start = end;
    }
    EXPECT_EQ(next, files.size()) << "every picture had its place";
}

// ---------------------------------------------------------------------------
// The README's pictures

// Rows 0-7 hold the caption; 640 x 480 row 19 is source row 8.
constexpr int kBelowCaption = 19;

bool same_below_caption(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin() + kBelowCaption * 640, a.end(), b.begin() + kBelowCaption * 640);
}

TEST(DocsPictures, TheCommittedPicturesAreWhatTheToolMakes) {
    test::TempDir dir;
    auto r = test::run_program(dir.path(), {test::assets_dir(), dir.path()}, false, SPRITEDEMO_DOCS_TOOL);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string docs = SPRITEDEMO_DOCS;

    Gif made, committed;
    ASSERT_TRUE(read_gif(dir.file("rotation.gif"), made));
    ASSERT_TRUE(read_gif(docs + "/rotation.gif", committed));
    ASSERT_EQ(made.frames.size(), committed.frames.size());
    for (size_t f = 0; f < made.frames.size(); ++f) {
        ASSERT_EQ(made.frames[f].delay, committed.frames[f].delay) << f;
        ASSERT_TRUE(made.frames[f].rgb == committed.frames[f].rgb) << "frame " << f;
    }
    // The swing at 640 x 480, one turn of the cosine: 256 refreshes, frames of
    // 2 hundredths or more, each the next frames of the swing below the caption.
    EXPECT_EQ(made.width, 640);
    EXPECT_EQ(made.height, 480);
    EXPECT_TRUE(made.loops_for_ever);
    EXPECT_EQ(made.duration(), true_hundredths(256, 0));
    uint8_t dac[256][3];
    ship_dac(dac);
    EXPECT_TRUE(table_is(made.global, dac));
    int n = 0;
    for (size_t f = 0; f < made.frames.size(); ++f) {
        EXPECT_GE(made.frames[f].delay, 2) << f;
        while (n < 256 && !same_below_caption(made.frames[f].indices, scale_to_640x480(swing_frame(n)))) ++n;
        ASSERT_LT(n, 256) << "frame " << f << " is no frame of the swing after the one before";
    }

    for (int stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE("stage " + std::to_string(stage));
        const std::string name = "/stage" + std::to_string(stage) + ".png";
        test::Png fresh, kept;
        ASSERT_TRUE(test::read_png(dir.path() + name, fresh));
        ASSERT_TRUE(test::read_png(docs + name, kept));
        EXPECT_EQ(fresh.pixels, kept.pixels);
        EXPECT_EQ(fresh.palette, kept.palette);
        EXPECT_EQ(fresh.width, 640);
        EXPECT_EQ(fresh.height, 480);
        EXPECT_TRUE(same_below_caption(fresh.pixels, scale_to_640x480(test::still_stage(stage))));
        EXPECT_TRUE(std::count(fresh.pixels.begin(), fresh.pixels.begin() + kBelowCaption * 640, 15) > 100)
            << "the caption in white";
        ASSERT_EQ(fresh.palette.size(), 768u);
        for (int i = 0; i < 256; ++i) {
            const test::Rgb want = test::shown_colour(i);
            ASSERT_EQ(fresh.palette[i * 3], want.r) << i;
            ASSERT_EQ(fresh.palette[i * 3 + 1], want.g) << i;
            ASSERT_EQ(fresh.palette[i * 3 + 2], want.b) << i;
        }
    }
}

#endif  // SPRITEDEMO_HAVE_GIF

// ---------------------------------------------------------------------------
// Screenshots

::testing::AssertionResult png_shows(const std::string& path, const Pic& pic) {
    test::Png png;
    if (!test::read_png(path, png)) return ::testing::AssertionFailure() << path << " is no indexed PNG";
    if (png.width != pic.width || png.height != pic.height)
        return ::testing::AssertionFailure() << png.width << "x" << png.height;
    if (png.pixels != pic.pixels) return ::testing::AssertionFailure() << "other pixels";
    if (png.palette.size() != 768) return ::testing::AssertionFailure() << png.palette.size() << " palette bytes";
    for (int i = 0; i < 768; ++i)
        if (png.palette[i] != eight_bits(pic.dac[i / 3][i % 3]))
            return ::testing::AssertionFailure() << "palette entry " << i / 3;
    return ::testing::AssertionSuccess();
}

struct Messages {
    std::FILE* file = std::tmpfile();
    ~Messages() { std::fclose(file); }
};

TEST(Screenshot, NumbersFromOneAndSaysWhere) {
    test::TempDir dir;
    Messages messages;
    record::Screenshot shot(dir.file("shots"), messages.file);
    fs::create_directory(dir.file("shots"));
    Pic a, b;
    distinct_dac(a.dac);
    fill_noise(a, 3);
    b = a;
    b.at(1, 1) ^= 1;
    b.dac[7][0] ^= 1;
    std::string error;
    ASSERT_TRUE(shot.snapshot(10, a.view(), error)) << error;
    ASSERT_TRUE(shot.snapshot(20, b.view(), error)) << error;
    EXPECT_EQ(names_in(dir.file("shots")), (std::vector<std::string>{"spritedemo-0001.png", "spritedemo-0002.png"}));
    EXPECT_TRUE(png_shows(dir.file("shots/spritedemo-0001.png"), a));
    EXPECT_TRUE(png_shows(dir.file("shots/spritedemo-0002.png"), b));
    EXPECT_EQ(read_all(messages.file), "spritedemo: screenshot saved as " + dir.file("shots/spritedemo-0001.png") +
                                           "\nspritedemo: screenshot saved as " +
                                           dir.file("shots/spritedemo-0002.png") + "\n");
}

// In text mode the screenshot is the text screen, at its 720 x 400.
TEST(Screenshot, ATextScreenIsSavedAtItsOwnSize) {
    test::TempDir dir;
    Messages messages;
    record::Screenshot shot(dir.path(), messages.file);
    Pic text{pc::kTextScreenWidth, pc::kTextScreenHeight};
    distinct_dac(text.dac);
    fill_noise(text, 9);
    std::string error;
    ASSERT_TRUE(shot.snapshot(3, text.view(), error)) << error;
    EXPECT_TRUE(png_shows(dir.file("spritedemo-0001.png"), text));
}

TEST(Screenshot, TakenNamesArePassedOverAndNeverWrittenThrough) {
    test::TempDir dir, elsewhere;
    elsewhere.write("victim", {'v'});
    dir.write("spritedemo-0001.png", {'k', 'e', 'e', 'p'});
    fs::create_symlink(elsewhere.file("victim"), dir.file("spritedemo-0002.png"));
    fs::create_symlink(elsewhere.file("ghost"), dir.file("spritedemo-0003.png"));  // leads nowhere
    Messages messages;
    record::Screenshot shot(dir.path(), messages.file);
    Pic pic;
    distinct_dac(pic.dac);
    std::string error;
    ASSERT_TRUE(shot.snapshot(1, pic.view(), error)) << error;
    ASSERT_TRUE(shot.snapshot(2, pic.view(), error)) << error;
    EXPECT_TRUE(png_shows(dir.file("spritedemo-0004.png"), pic));
    EXPECT_TRUE(png_shows(dir.file("spritedemo-0005.png"), pic));
    EXPECT_EQ(slurp(dir.file("spritedemo-0001.png")), "keep");
    EXPECT_EQ(slurp(elsewhere.file("victim")), "v");
    EXPECT_TRUE(fs::is_symlink(dir.file("spritedemo-0002.png")));
    EXPECT_TRUE(fs::is_symlink(dir.file("spritedemo-0003.png")));
    EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{"victim"});
    EXPECT_NE(read_all(messages.file).find("spritedemo-0004.png\n"), std::string::npos);
}

TEST(Screenshot, InTheCurrentDirectoryByDefault) {
    test::TempDir dir;
    const fs::path was = fs::current_path();
    fs::current_path(dir.path());
    Messages messages;
    record::Screenshot shot("", messages.file);
    Pic pic;
    std::string error;
    const bool saved = shot.snapshot(1, pic.view(), error);
    fs::current_path(was);
    ASSERT_TRUE(saved) << error;
    EXPECT_TRUE(png_shows(dir.file("spritedemo-0001.png"), pic));
    EXPECT_EQ(read_all(messages.file), "spritedemo: screenshot saved as spritedemo-0001.png\n");
}

TEST(Screenshot, WhatCannotBeSavedIsReported) {
    test::TempDir dir;
    Messages messages;
    record::Screenshot shot(dir.file("gone"), messages.file);
    Pic pic;
    std::string error;
    EXPECT_FALSE(shot.snapshot(1, pic.view(), error));
    EXPECT_NE(error.find(dir.file("gone/spritedemo-0001.png")), std::string::npos) << error;
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
    EXPECT_EQ(read_all(messages.file), "");

    // open() makes the directory, only its last component, and refuses a
    // file in its way.
    EXPECT_TRUE(record::Screenshot::open(dir.file("made"), error)) << error;
    EXPECT_TRUE(fs::is_directory(dir.file("made")));
    EXPECT_FALSE(record::Screenshot::open(dir.file("missing/here"), error));
    EXPECT_EQ(error, std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    dir.write("file", {'x'});
    EXPECT_FALSE(record::Screenshot::open(dir.file("file"), error));
}

// ---------------------------------------------------------------------------
// The files every recorder writes

// What may stand at a name before a recorder writes it.
enum class Entry {
    nothing,
    file,
    link_to_file,
    dangling_link,
    link_to_directory,
    directory,
    fifo,
    socket,
    device,
    link_to_fifo
};

struct EntryCase {
    const char* what;
    Entry entry;
};

constexpr EntryCase kEntries[] = {
    {"nothing", Entry::nothing},
    {"a regular file", Entry::file},
    {"a link to a file elsewhere", Entry::link_to_file},
    {"a link to nothing", Entry::dangling_link},
    {"a link to a directory", Entry::link_to_directory},
    {"a directory", Entry::directory},
    {"a FIFO", Entry::fifo},
    {"a socket", Entry::socket},
    {"a device", Entry::device},
    {"a link to a FIFO", Entry::link_to_fifo},
};

// Plants `entry` as `dir`/target; what links lead to lies in `elsewhere`.
// False when this entry cannot be made here (a device needs privilege).
bool plant(Entry entry, const test::TempDir& dir, const test::TempDir& elsewhere, int& held) {
    const std::string target = dir.file("target");
    switch (entry) {
        case Entry::nothing: return true;
        case Entry::file: dir.write("target", {'o', 'l', 'd'}); return true;
        case Entry::link_to_file:
            elsewhere.write("victim", {'v'});
            return symlink(elsewhere.file("victim").c_str(), target.c_str()) == 0;
        case Entry::dangling_link: return symlink(elsewhere.file("ghost").c_str(), target.c_str()) == 0;
        case Entry::link_to_directory: return symlink(elsewhere.path().c_str(), target.c_str()) == 0;
        case Entry::directory: return mkdir(target.c_str(), 0755) == 0;
        case Entry::fifo: return mkfifo(target.c_str(), 0644) == 0;
        case Entry::link_to_fifo:
            return mkfifo(elsewhere.file("fifo").c_str(), 0644) == 0 &&
                   symlink(elsewhere.file("fifo").c_str(), target.c_str()) == 0;
        case Entry::socket: {
            held = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (held < 0 || target.size() >= sizeof address.sun_path) return false;
            std::strcpy(address.sun_path, target.c_str());
            return bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        case Entry::device: return mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as /dev/null
    }
    return false;
}

struct Outcome {
    Entry entry;
    const char* refused;  // the reason, or null: the name then holds the new file
};

void expect_outcomes(record::Existing existing, const std::vector<Outcome>& outcomes) {
    for (const Outcome& o : outcomes) {
        const EntryCase& c = *std::find_if(std::begin(kEntries), std::end(kEntries),
                                           [&](const EntryCase& e) { return e.entry == o.entry; });
        SCOPED_TRACE(c.what);
        test::TempDir dir, elsewhere;
        int held = -1;
        if (!plant(c.entry, dir, elsewhere, held)) {
            std::printf("[  SKIPPED ] row '%s': it cannot be made here (%s)\n", c.what, std::strerror(errno));
            if (held >= 0) close(held);
            continue;
        }
        const auto before = names_in(elsewhere.path());
        std::string error;
        auto file = record::OutputFile::create(dir.file("target"), existing, error);
        if (o.refused != nullptr) {
            EXPECT_FALSE(file) << "taken, where it should be refused with: " << o.refused;
            EXPECT_EQ(error, o.refused);
        } else {
            ASSERT_TRUE(file) << error;
            ASSERT_TRUE(file->write("new", 3, error)) << error;
            ASSERT_TRUE(file->commit(error)) << error;
            struct stat st {};
            ASSERT_EQ(lstat(dir.file("target").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(slurp(dir.file("target")), "new");
        }
        // Never written through, and nothing left beside it.
        EXPECT_EQ(names_in(elsewhere.path()), before);
        if (c.entry == Entry::link_to_file) {
            EXPECT_EQ(slurp(elsewhere.file("victim")), "v");
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
        if (held >= 0) close(held);
    }
}

TEST(OutputFile, ReplaceTakesTheNameFromAnythingButADirectory) {
    using E = Entry;
    const char* is_dir = std::strerror(EISDIR);
    expect_outcomes(record::Existing::replace, {{E::nothing, nullptr},
                                                {E::file, nullptr},
                                                {E::link_to_file, nullptr},
                                                {E::dangling_link, nullptr},
                                                {E::link_to_directory, nullptr},
                                                {E::directory, is_dir},
                                                {E::fifo, nullptr},
                                                {E::socket, nullptr},
                                                {E::device, nullptr},
                                                {E::link_to_fifo, nullptr}});
}

TEST(OutputFile, FileTakesTheNameOnlyFromAFileOrALinkToOne) {
    using E = Entry;
    const char* is_dir = std::strerror(EISDIR);
    expect_outcomes(record::Existing::file, {{E::nothing, nullptr},
                                             {E::file, nullptr},
                                             {E::link_to_file, nullptr},
                                             {E::dangling_link, nullptr},
                                             {E::link_to_directory, is_dir},
                                             {E::directory, is_dir},
                                             {E::fifo, "is a FIFO, not a regular file"},
                                             {E::socket, "is a socket, not a regular file"},
                                             {E::device, "is a device, not a regular file"},
                                             {E::link_to_fifo, "is a FIFO, not a regular file"}});
}

TEST(OutputFile, KeepTakesOnlyAFreeName) {
    using E = Entry;
    const char* exists = std::strerror(EEXIST);
    expect_outcomes(record::Existing::keep, {{E::nothing, nullptr},
                                             {E::file, exists},
                                             {E::link_to_file, exists},
                                             {E::dangling_link, exists},
                                             {E::link_to_directory, exists},
                                             {E::directory, exists},
                                             {E::fifo, exists},
                                             {E::socket, exists},
                                             {E::device, exists},
                                             {E::link_to_fifo, exists}});
}

// Until commit the target is as it was and the bytes are in one hidden file
// beside it; discard, or the end of the object, leaves the target alone.
TEST(OutputFile, TheNameIsTakenOnlyAtCommit) {
    for (const char* ending : {"commit", "discard", "destroyed"}) {
        SCOPED_TRACE(ending);
        test::TempDir dir;
        dir.write("out.gif", {'o', 'l', 'd'});
        std::string error;
        auto file = record::OutputFile::create(dir.file("out.gif"), record::Existing::file, error);
        ASSERT_TRUE(file) << error;
        ASSERT_TRUE(file->write("new", 3, error)) << error;
        auto names = names_in(dir.path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0].rfind(".out.gif.", 0), 0u) << names[0];
        EXPECT_EQ(slurp(dir.file(names[0])), "new");
        EXPECT_EQ(slurp(dir.file("out.gif")), "old");
        if (std::string(ending) == "commit") {
            ASSERT_TRUE(file->commit(error)) << error;
            EXPECT_EQ(slurp(dir.file("out.gif")), "new");
        } else {
            if (std::string(ending) == "discard") file->discard();
            file.reset();
            EXPECT_EQ(slurp(dir.file("out.gif")), "old");
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.gif"});
    }
}

// Made as a file created with mode 0666 is: the user's umask applies.
TEST(OutputFile, TheFileHasTheModeTheUmaskGives) {
    for (const record::Existing existing : {record::Existing::replace, record::Existing::keep}) {
        test::TempDir dir;
        const mode_t was = umask(027);
        std::string error;
        auto file = record::OutputFile::create(dir.file("a"), existing, error);
        const bool committed = file && file->commit(error);
        umask(was);
        ASSERT_TRUE(committed) << error;
        struct stat st {};
        ASSERT_EQ(stat(dir.file("a").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}

}  // namespace
