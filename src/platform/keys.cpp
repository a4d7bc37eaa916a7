// Named keys and key scripts.
#include "platform/keys.h"

#include <charconv>

namespace pc {
namespace {

struct NamedKey {
    std::string_view name;
    Key key;
};

constexpr NamedKey kNamedKeys[] = {
    {"space", Key::space},
    {"enter", Key::enter},
    {"esc", Key::esc},
    {"tab", Key::tab},
    {"backspace", Key::backspace},
    {"up", Key::up},
    {"down", Key::down},
    {"left", Key::left},
    {"right", Key::right},
    {"home", Key::home},
    {"end", Key::end},
    {"pgup", Key::pgup},
    {"pgdn", Key::pgdn},
    {"ins", Key::ins},
    {"del", Key::del},
    {"f1", Key::f1},
    {"f2", Key::f2},
    {"f3", Key::f3},
    {"f4", Key::f4},
    {"f5", Key::f5},
    {"f6", Key::f6},
    {"f7", Key::f7},
    {"f8", Key::f8},
    {"f9", Key::f9},
    {"f10", Key::f10},
    {"f11", Key::f11},
    {"f12", Key::f12},
};

constexpr Key kFunctionKeys[] = {Key::f1, Key::f2, Key::f3, Key::f4,  Key::f5,  Key::f6,
                                 Key::f7, Key::f8, Key::f9, Key::f10, Key::f11, Key::f12};

}  // namespace

std::string shown(std::string_view text, size_t limit) {
    std::string out;
    size_t i = 0;
    // The limit counts what is shown, escapes included.
    for (; i < text.size() && out.size() < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (i < text.size()) out += "...";
    return out;
}

std::optional<Key> function_key(int number) {
    if (number < 1 || number > 12) return std::nullopt;
    return kFunctionKeys[number - 1];
}

std::optional<Key> named_key(std::string_view name) {
    for (const NamedKey& k : kNamedKeys)
        if (k.name == name) return k.key;
    return std::nullopt;
}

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
                error = "bad wait '" + shown(token) + "' in key script";
                return std::nullopt;
            }
            at += n;
        } else if (token.size() == 1 && token[0] > 0x20 && token[0] < 0x7F) {
            keys.push_back({at, char_key(token[0])});
        } else if (auto key = named_key(token)) {
            keys.push_back({at, key_word(*key)});
        } else {
            error = "unknown key '" + shown(token) + "' in key script";
            return std::nullopt;
        }
    }
    return keys;
}

}  // namespace pc
