// The PC character set on a UTF-8 console.
// Owns the glyph code page 437 shows for every byte, controls included, the
// one UTF-8 encoder of the program, and the console's conversion of bytes to
// UTF-8, in which no byte printed in text mode can act as a control of the host's console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

// The glyph the PC's text screen shows for `code`, as a Unicode code point:
// code page 437, the control codes 01h-1Fh and 7Fh as their PC glyphs (the
// smiley, the note, the arrows...), 00h as a space.
char32_t cp437_glyph(uint8_t code);

// Appends the UTF-8 form of code point `c` (up to U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// UTF-8 text for `code` as the console prints it: its glyph, but line feed
// stays a line break, and carriage return, backspace, tab and bell keep
// their console meaning.
const char* cp437_utf8(uint8_t code);

// Appends the console conversion of `count` bytes to `out`.
void append_cp437(std::string& out, const char* bytes, size_t count);

}  // namespace pc
