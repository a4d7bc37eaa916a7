// Code page 437: the glyph of every byte, and UTF-8.
#include "platform/cp437.h"

namespace pc {
namespace {

// Code page 437, 32 codes a line; every glyph is in the Basic Multilingual
// Plane, so one UTF-16 unit each.
constexpr char16_t kGlyphs[] =
    u" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"        // 00-1F
    u" !\"#$%&'()*+,-./0123456789:;<=>?"       // 20-3F
    u"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"       // 40-5F
    u"`abcdefghijklmnopqrstuvwxyz{|}~⌂"        // 60-7F
    u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"        // 80-9F
    u"áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"        // A0-BF
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"        // C0-DF
    u"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";  // E0-FF
static_assert(sizeof kGlyphs / sizeof kGlyphs[0] == 256 + 1);

// The console's text for every code, made once from the glyphs.
struct ConsoleText {
    char text[256][4];  // at most three UTF-8 bytes and the terminating NUL
    ConsoleText() {
        for (int code = 0; code < 256; ++code) {
            std::string s;
            switch (code) {
                case '\n':
                case '\r':
                case '\b':
                case '\t':
                case '\a': s = static_cast<char>(code); break;
                default: append_utf8(s, cp437_glyph(static_cast<uint8_t>(code))); break;
            }
            s.copy(text[code], sizeof text[code] - 1);
            text[code][s.size()] = '\0';
        }
    }
};

const ConsoleText& console_text() {
    static const ConsoleText table;
    return table;
}

}  // namespace

char32_t cp437_glyph(uint8_t code) { return kGlyphs[code]; }

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

const char* cp437_utf8(uint8_t code) { return console_text().text[code]; }

void append_cp437(std::string& out, const char* bytes, size_t count) {
    const ConsoleText& table = console_text();
    for (size_t i = 0; i < count; ++i) out += table.text[static_cast<uint8_t>(bytes[i])];
}

}  // namespace pc
