// Picture loading: run-length decoding, palette cut to 6 bits, files that
// are not whole pictures, and the demo's own picture file.
#include <gtest/gtest.h>

#include <cstring>

#include "display/display.h"
#include "image/pcx.h"
#include "platform/pc.h"
#include "support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using spritedemo::loadpcx;

// A PCX file: a 128-byte header (never examined), the pixel stream, the
// 12 marker and a palette whose entry i is (i, 255 - i, 3).
Bytes pcx_file(const Bytes& stream) {
    Bytes file(128, 0xAA);
    file.insert(file.end(), stream.begin(), stream.end());
    file.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
        file.push_back(static_cast<uint8_t>(i));
        file.push_back(static_cast<uint8_t>(255 - i));
        file.push_back(3);
    }
    return file;
}

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Loader : public ::testing::Test {
protected:
    void SetUp() override { pc::machine().start(host_, {}); }
    // Loads `file` as vaisseau.pcx into a buffer of `size` bytes followed by
    // guard bytes that must never change.
    int load(const Bytes& file, uint32_t size, Bytes& image, const char** why = nullptr) {
        dir_.write("p.pcx", file);
        image.assign(size + 16, 0xEE);
        return loadpcx(dir_.file("p.pcx").c_str(), size, image.data(), why);
    }
    const uint8_t (*dac())[3] { return pc::machine().dac().entries(); }

    test::RecordingHost host_;
    test::TempDir dir_;
};

TEST_F(Loader, DecodesPacketsAsTheRunLengthSchemeSays) {
    struct Case {
        const char* what;
        Bytes stream;
        uint32_t size;
        Bytes expected;  // the first `size` bytes of the image
    };
    const Case cases[] = {
        {"literals", {0x01, 0x02, 0xBF}, 3, {0x01, 0x02, 0xBF}},
        {"a run", {0xC3, 0x07, 0x09}, 4, {0x07, 0x07, 0x07, 0x09}},
        {"count 0 consumes its value byte", {0xC0, 0x55, 0x01, 0x02}, 2, {0x01, 0x02}},
        {"C0h or more stored as a run of one", {0xC1, 0xC5, 0xC1, 0xFF}, 2, {0xC5, 0xFF}},
        {"a run crossing the line end", {0xFF, 0x04, 0xC2, 0x05}, 65, joined(Bytes(63, 0x04), {0x05, 0x05})},
        {"a run cut at the size", {0xC5, 0x09}, 3, {0x09, 0x09, 0x09}},
        {"one packet even for size 0", {0x01}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image;
        ASSERT_EQ(load(pcx_file(c.stream), c.size, image), 1);
        EXPECT_EQ(Bytes(image.begin(), image.begin() + c.size), c.expected);
        EXPECT_EQ(Bytes(image.begin() + c.size, image.end()), Bytes(16, 0xEE)) << "wrote past the size";
    }
}

TEST_F(Loader, PaletteComponentsAreCutToSixBits) {
    Bytes image;
    ASSERT_EQ(load(pcx_file({0x01}), 1, image), 1);
    for (int i : {0, 1, 3, 4, 127, 255}) {
        EXPECT_EQ(dac()[i][0], i >> 2) << i;
        EXPECT_EQ(dac()[i][1], (255 - i) >> 2) << i;
        EXPECT_EQ(dac()[i][2], 0) << "3 becomes 0";
    }
    EXPECT_EQ(dac()[0][1], 63) << "255 becomes 63";
}

TEST_F(Loader, StopsAtTheSizeLeavingTheRestUnread) {
    // 256 literal bytes then the marker and palette: the decoder stops before them.
    Bytes stream;
    for (int i = 0; i < 256; ++i) stream.push_back(static_cast<uint8_t>(i % 0xC0));
    Bytes file = pcx_file(stream);
    spritedemo::EtatRle etat;
    Bytes image(256);
    size_t used = spritedemo::decoderle(etat, file.data() + 128, file.size() - 128, image.data(), 256);
    EXPECT_EQ(used, 256u);
    EXPECT_TRUE(spritedemo::rlefini(etat, 256));
    EXPECT_EQ(image, stream);
}

TEST_F(Loader, FilesThatAreNotWholePicturesFailAndChangeNothing) {
    Bytes all_markers(128, 0);
    all_markers.insert(all_markers.end(), 768, 0xC0);  // count-0 runs only: no pixel at all
    // One pixel, count-0 runs, then a run marker whose value byte is missing.
    Bytes ends_in_marker = joined(joined(Bytes(128, 0), {0x01}), joined(Bytes(766, 0xC0), {0xC5}));
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"empty file", {}},
        {"header only", Bytes(128, 0)},
        {"one byte short of header and palette", Bytes(128 + 767, 0x01)},
        {"pixel data ends before the size", all_markers},
        {"last packet cut off", ends_in_marker},
    };
    pc::machine().start(host_, {});
    uint8_t before[256][3];
    std::memcpy(before, dac(), sizeof before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image;
        const char* why = nullptr;
        EXPECT_EQ(load(c.file, 256, image, &why), 0);
        EXPECT_NE(why, nullptr);
        EXPECT_EQ(image, Bytes(256 + 16, 0xEE));
        EXPECT_EQ(std::memcmp(before, dac(), sizeof before), 0) << "DAC changed";
    }
}

TEST_F(Loader, MissingFileReturnsZeroAndLeavesTheDacAlone) {
    uint8_t before[256][3];
    std::memcpy(before, dac(), sizeof before);
    Bytes image(8, 0xEE);
    EXPECT_EQ(loadpcx(dir_.file("absent.pcx").c_str(), 8, image.data()), 0);
    EXPECT_EQ(image, Bytes(8, 0xEE));
    EXPECT_EQ(std::memcmp(before, dac(), sizeof before), 0);
}

TEST_F(Loader, TheShipFileHoldsTheDrawing) {
    const test::Drawing& drawing = test::ship_drawing();
    Bytes image(256);
    ASSERT_EQ(loadpcx((test::assets_dir() + "/vaisseau.pcx").c_str(), 256, image.data()), 1);
    EXPECT_EQ(image, drawing.pixels);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(dac()[i][c], drawing.palette[i][c] >> 2) << i;
    // What the picture must show off: a transparent surround, runs, a value
    // of C0h or more.
    EXPECT_EQ(drawing.pixels[0], 0);
    EXPECT_TRUE(std::any_of(image.begin(), image.end(), [](uint8_t v) { return v >= 0xC0; }));
}

}  // namespace
