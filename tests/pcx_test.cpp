// Picture loading: run-length decoding, palette cut to 6 bits, files that
// are not whole pictures, and the demo's own picture file.
#include "image/pcx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "display/display.h"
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

// A large picture is read in pieces; it must load exactly as a small one:
// every run wherever the pieces fall, the palette from the file's end, and
// a stream that ends short still refused with nothing changed.
TEST_F(Loader, LargeFilesLoadLikeSmallOnes) {
    constexpr uint32_t kSize = 300000;
    Bytes stream, expected;
    for (uint32_t i = 0; expected.size() < kSize; ++i) {
        const uint8_t count = static_cast<uint8_t>(i % 63 + 1);
        const uint8_t value = static_cast<uint8_t>(i * 37);
        stream.push_back(0xC0 | count);
        stream.push_back(value);
        expected.insert(expected.end(), count, value);
    }
    expected.resize(kSize);
    Bytes image;
    ASSERT_EQ(load(pcx_file(stream), kSize, image), 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin())) << "pixels differ";
    EXPECT_EQ(Bytes(image.begin() + kSize, image.end()), Bytes(16, 0xEE)) << "wrote past the size";
    for (int i : {0, 100, 255}) EXPECT_EQ(dac()[i][1], (255 - i) >> 2) << i;

    uint8_t before[256][3];
    std::memcpy(before, dac(), sizeof before);
    const char* why = nullptr;
    EXPECT_EQ(load(pcx_file(stream), kSize * 2, image, &why), 0);
    EXPECT_STREQ(why, "pixel data ends before the picture is complete");
    EXPECT_EQ(image, Bytes(kSize * 2 + 16, 0xEE));
    EXPECT_EQ(std::memcmp(before, dac(), sizeof before), 0) << "DAC changed";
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
    spritedemo::RleState etat;
    Bytes image(256);
    size_t used = spritedemo::decode_rle(etat, file.data() + 128, file.size() - 128, image.data(), 256);
    EXPECT_EQ(used, 256u);
    EXPECT_TRUE(spritedemo::rle_complete(etat, 256));
    EXPECT_EQ(image, stream);
}

// ---------------------------------------------------------------------------
// Resuming the decoder between blocks

// What decoding a stream gives: the image (with guard bytes after it), the
// input bytes used, and where the state ended.
struct Decoded {
    Bytes image;
    size_t used = 0;
    bool done = false;
    uint32_t index = 0;
    bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& d, std::ostream* os) {
    *os << "used " << d.used << (d.done ? ", done" : ", not done") << ", index " << d.index << ", image";
    for (uint8_t b : d.image) *os << ' ' << std::hex << int{b} << std::dec;
}

// Decodes `stream` into `size` bytes, fed in the pieces that `cuts` (rising
// offsets into the stream) mark, as a reader going block by block does:
// it stops once the picture is done or a piece is not used up.
Decoded decode_in_pieces(const Bytes& stream, const std::vector<size_t>& cuts, uint32_t size) {
    Decoded d;
    d.image.assign(size + 16, 0xEE);
    spritedemo::RleState etat;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (size_t to : ends) {
        if (spritedemo::rle_complete(etat, size)) break;
        const size_t used = spritedemo::decode_rle(etat, stream.data() + from, to - from, d.image.data(), size);
        d.used += used;
        if (used < to - from) {
            EXPECT_TRUE(spritedemo::rle_complete(etat, size)) << "a piece was left unused before the picture was done";
            break;
        }
        from = to;
    }
    d.done = spritedemo::rle_complete(etat, size);
    d.index = etat.index;
    return d;
}

// Cuts every `step` bytes, from `first` on.
std::vector<size_t> every(size_t step, size_t first, size_t length) {
    std::vector<size_t> cuts;
    for (size_t at = first; at < length; at += step) cuts.push_back(at);
    return cuts;
}

// Checks that `stream` decodes the same whatever its pieces: every single cut,
// every pair of cuts when `pairs`, and runs of even pieces.
void expect_same_in_any_pieces(const Bytes& stream, uint32_t size, const Decoded& whole, bool pairs) {
    ASSERT_EQ(decode_in_pieces(stream, {}, size), whole) << "in one piece";
    for (size_t cut = 0; cut <= stream.size(); ++cut)
        ASSERT_EQ(decode_in_pieces(stream, {cut}, size), whole) << "cut at " << cut;
    if (pairs) {
        for (size_t a = 0; a <= stream.size(); ++a)
            for (size_t b = a; b <= stream.size(); ++b)
                ASSERT_EQ(decode_in_pieces(stream, {a, b}, size), whole) << "cuts at " << a << " and " << b;
    }
    for (size_t step : {1, 2, 3, 7})
        for (size_t first = 0; first < step; ++first)
            ASSERT_EQ(decode_in_pieces(stream, every(step, first == 0 ? step : first, stream.size()), size), whole)
                << "pieces of " << step << " from " << first;
}

TEST(Decoder, RunsCrossingBlockEndsDecodeAsInOneBlock) {
    // A literal, a run of 3, a count-0 run, C5h stored as a run of one, a
    // run of 63 then a literal, and a run of 20 cut to the 11 bytes left of
    // the 80; the two bytes after it are never read. Cutting between a run
    // marker and its value byte leaves the marker pending in the state.
    const Bytes stream = {0x01, 0xC3, 0x07, 0xC0, 0x55, 0xC1, 0xC5, 0xFF, 0x04, 0x02, 0xD4, 0x0A, 0x33, 0x44};
    Decoded whole;
    whole.image = joined(joined(joined({0x01, 0x07, 0x07, 0x07, 0xC5}, Bytes(63, 0x04)), {0x02}), Bytes(11, 0x0A));
    whole.image = joined(whole.image, Bytes(16, 0xEE));
    whole.used = 12;
    whole.done = true;
    whole.index = 80;
    ASSERT_EQ(whole.image.size(), 80u + 16u);
    expect_same_in_any_pieces(stream, 80, whole, /*pairs=*/true);

    // Size 0 is done after its first packet, a run whose count is 0 included.
    Decoded empty;
    empty.image = Bytes(16, 0xEE);
    empty.used = 2;
    empty.done = true;
    expect_same_in_any_pieces({0xC0, 0x55, 0x01}, 0, empty, /*pairs=*/true);
}

TEST(Decoder, TheShipsPixelDataDecodesAsInOneBlockWhereverItIsCut) {
    std::ifstream in(test::assets_dir() + "/vaisseau.pcx", std::ios::binary);
    ASSERT_TRUE(in);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(file.size(), 128u + 769u);
    // The pixel data, up to the palette marker and palette.
    const Bytes stream(file.begin() + 128, file.end() - 769);
    ASSERT_EQ(file[file.size() - 769], 0x0C);

    Decoded whole;
    whole.image = joined(test::ship_drawing().pixels, Bytes(16, 0xEE));
    whole.used = stream.size();
    whole.done = true;
    whole.index = 256;
    // The picture uses runs, so some cuts fall between a marker and its value.
    ASSERT_TRUE(std::any_of(stream.begin(), stream.end(), [](uint8_t b) { return b > 0xC1; }));
    expect_same_in_any_pieces(stream, 256, whole, /*pairs=*/true);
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
