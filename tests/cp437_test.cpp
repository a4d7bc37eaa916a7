// Code page 437, the PC's character set: each code's glyph, its UTF-8, and
// what the console shows for every byte, its own controls kept.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "models/ansi_terminal.h"

namespace {

TEST(Cp437, EveryByteBecomesAPrintableGlyphButLineBreaks) {
    const std::pair<uint8_t, const char*> cases[] = {
        {0x01, "\u263A"}, {0x1B, "\u2190"}, {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0x9B, "\u00A2"}, {0xB0, "\u2591"},
        {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"}, {'A', "A"},       {'\n', "\n"},
    };
    for (auto [code, text] : cases) EXPECT_STREQ(pc::cp437_utf8(code), text) << int(code);
    for (int code = 0; code < 256; ++code) {
        const std::string text = pc::cp437_utf8(static_cast<uint8_t>(code));
        // These five come back as the raw control byte, below 20h, so the check that follows would
        // fail on them.
        if (code == '\n' || code == '\r' || code == '\b' || code == '\t' || code == '\a') continue;
        // Lead and continuation bytes of multi-byte UTF-8 are all 80h or above, so testing single
        // bytes is enough. A raw NUL would read as an empty string and pass here; the last test
        // catches it by comparing 00h with a space.
        for (unsigned char c : text) ASSERT_TRUE(c >= 0x20 && c != 0x7F) << code << " can reach the terminal raw";
    }
}

TEST(Cp437, EveryCodeHasItsPcGlyphControlsIncluded) {
    // From the code page's table: the controls' glyphs as the PC draws them.
    const std::pair<uint8_t, char32_t> cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x08, U'\u25D8'}, {0x09, U'\u25CB'},
        {0x0A, U'\u25D9'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {' ', U' '},
        {'A', U'A'},       {'~', U'~'},       {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9F, U'\u0192'},
        {0xB0, U'\u2591'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (auto [code, glyph] : cases) EXPECT_EQ(pc::cp437_glyph(code), glyph) << int(code);
    // All printable, and apart from 00h (blank, like the space) all different.
    std::set<char32_t> seen_glyphs;
    // Starts at 1 because 00h and 20h share the blank, which would count as a repeat.
    for (int code = 1; code < 256; ++code) {
        const char32_t g = pc::cp437_glyph(static_cast<uint8_t>(code));
        // Rules out U+0000-U+001F and U+007F-U+009F, the control ranges; U+00A0, the glyph of FFh,
        // is the first one allowed above them.
        EXPECT_TRUE(g >= 0x20 && !(g >= 0x7F && g < 0xA0)) << code;
        EXPECT_TRUE(seen_glyphs.insert(g).second) << code << " repeats a glyph";
    }
}

TEST(Cp437, Utf8AtEveryLengthBoundary) {
    // The encoded length grows at 80h, 800h and 10000h, so the values on both sides of each are
    // here. For example, 7FFh is 11111 111111 in binary, giving C0h+1Fh = DFh and 80h+3Fh = BFh.
    const std::pair<char32_t, std::string> cases[] = {
        {U'\0', std::string(1, '\0')},
        {U'A', "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xA0, "\xC2\xA0"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x2580, "\xE2\x96\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [c, want] : cases) {
        std::string out = "x";  // appended, not replaced
        pc::append_utf8(out, c);
        EXPECT_EQ(out, "x" + want) << std::hex << static_cast<uint32_t>(c);
    }
}

TEST(Cp437, TheConsoleShowsTheGlyphsButKeepsItsOwnControls) {
    std::string all_bytes, want_all;
    for (int code = 0; code < 256; ++code) {
        all_bytes += static_cast<char>(code);
        std::string want;
        // The glyph table has a picture for these too (0Ah is U+25D9), but on the console they
        // must stay controls.
        if (code == '\n' || code == '\r' || code == '\b' || code == '\t' || code == '\a')
            want = std::string(1, char(code));
        else
            want = ansi::utf8(pc::cp437_glyph(static_cast<uint8_t>(code)));
        EXPECT_EQ(pc::cp437_utf8(static_cast<uint8_t>(code)), want) << code;
        want_all += want;
    }
    std::string out = "x";
    // The length is passed because the first byte is 00h, where a C string would end.
    pc::append_cp437(out, all_bytes.data(), all_bytes.size());
    EXPECT_EQ(out, "x" + want_all);
    EXPECT_TRUE(ansi::well_formed(out));
}

}  // namespace
