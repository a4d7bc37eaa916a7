// Key names and key scripts.
// Owns the table of named PC keys (their BIOS key words) shared by every
// frontend, and the parser of `--keys` scripts into timed key events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace pc {

// The key word of a named key ("esc", "up", "f1"...), if the name is known.
std::optional<KeyWord> named_key(std::string_view name);

// The key word typing a printable ASCII character (0x20-0x7E).
KeyWord char_key(char c);

// One scripted key: typed when refresh `at` begins.
struct ScriptedKey {
    uint64_t at;
    KeyWord key;
};

// Parses a script: tokens separated by spaces; one printable character types
// that key, a name types a named key, "+N" waits N refreshes before the next
// token. Returns nullopt and sets `error` on a malformed script.
std::optional<std::vector<ScriptedKey>> parse_key_script(std::string_view script, std::string& error);

// Shows each still stage for 70 refreshes and animates for 256.
inline constexpr const char* kDefaultKeyScript = "+70 space +70 space +70 space +256 space";

}  // namespace pc
