// The PC character set on a UTF-8 terminal.
// Maps every byte to the glyph the PC's text screen shows for it (code page
// 437), so no byte printed in text mode can act as a terminal control.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// UTF-8 text for `code` as code page 437 shows it. Line feed stays a line
// break; carriage return, backspace, tab and bell keep their console meaning.
const char* cp437_utf8(uint8_t code);

// Appends the conversion of `count` bytes to `out`.
void append_cp437(std::string& out, const char* bytes, size_t count);

}  // namespace pc
