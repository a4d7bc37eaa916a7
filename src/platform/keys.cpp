#include "platform/keys.h"

#include <charconv>

namespace pc {
namespace {

struct NamedKey {
    std::string_view name;
    KeyWord word;
};

// BIOS key words: scan code << 8 | character. Extended keys have character 0,
// so the DOS console delivers 0 and then the scan code.
constexpr NamedKey kNamedKeys[] = {
    {"space", 0x3920},     {"enter", 0x1C0D}, {"esc", 0x011B},  {"tab", 0x0F09},
    {"backspace", 0x0E08}, {"up", 0x4800},    {"down", 0x5000}, {"left", 0x4B00},
    {"right", 0x4D00},     {"home", 0x4700},  {"end", 0x4F00},  {"pgup", 0x4900},
    {"pgdn", 0x5100},      {"ins", 0x5200},   {"del", 0x5300},  {"f1", 0x3B00},
    {"f2", 0x3C00},        {"f3", 0x3D00},    {"f4", 0x3E00},   {"f5", 0x3F00},
    {"f6", 0x4000},        {"f7", 0x4100},    {"f8", 0x4200},   {"f9", 0x4300},
    {"f10", 0x4400},       {"f11", 0x8500},   {"f12", 0x8600},
};

}  // namespace

std::optional<KeyWord> named_key(std::string_view name) {
    for (const NamedKey& k : kNamedKeys)
        if (k.name == name) return k.word;
    return std::nullopt;
}

KeyWord char_key(char c) { return static_cast<KeyWord>(static_cast<uint8_t>(c)); }

std::optional<std::vector<ScriptedKey>> parse_key_script(std::string_view script, std::string& error) {
    std::vector<ScriptedKey> keys;
    uint64_t at = 0;
    size_t pos = 0;
    while (pos < script.size()) {
        if (script[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = script.find(' ', pos);
        if (end == std::string_view::npos) end = script.size();
        std::string_view token = script.substr(pos, end - pos);
        pos = end;

        if (token.size() > 1 && token[0] == '+') {
            uint64_t n = 0;
            auto [p, ec] = std::from_chars(token.data() + 1, token.data() + token.size(), n);
            if (ec != std::errc() || p != token.data() + token.size() || n > 100000000) {
                error = "bad wait '" + std::string(token) + "' in key script";
                return std::nullopt;
            }
            at += n;
        } else if (token.size() == 1 && token[0] > 0x20 && token[0] < 0x7F) {
            keys.push_back({at, char_key(token[0])});
        } else if (auto word = named_key(token)) {
            keys.push_back({at, *word});
        } else {
            error = "unknown key '" + std::string(token) + "' in key script";
            return std::nullopt;
        }
    }
    return keys;
}

}  // namespace pc
