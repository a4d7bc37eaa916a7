// Named keys and key scripts.
#include "platform/keys.h"

#include <algorithm>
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

// Checks the limit before each byte, so a last escape may run up to three characters past it, and
// the dots come on top: with a limit of 40, 39 letters, a line feed and more text give 43
// characters and the dots.
std::string shown(std::string_view text, size_t limit) {
    std::string out;
    size_t i = 0;
    // The limit counts what is shown, escapes included.
    for (; i < text.size() && out.size() < limit; ++i) {
        // Unsigned, so that bytes from 80h up also give digit indices of 0 to 15: E9h becomes
        // \xe9.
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

void say(std::string_view message, std::FILE* to) {
    std::fprintf(to, "spritedemo: %s\n", shown(message, kWhole).c_str());
    std::fflush(to);
}

// A table rather than arithmetic, because the key words leave a gap: F10 is 4400h but F11 is
// 8500h.
std::optional<Key> function_key(int number) {
    if (number < 1 || number > 12) return std::nullopt;
    return kFunctionKeys[number - 1];
}

std::optional<Key> named_key(std::string_view name) {
    for (const NamedKey& k : kNamedKeys)
        if (k.name == name) return k.key;
    return std::nullopt;
}

KeyScript::KeyScript(std::initializer_list<ScriptedKey> keys) {
    for (const ScriptedKey& k : keys) add(k.at, k.key);
}

// Opens a new step only when the time differs from the last one. Keys at 70, 70 and 140 leave
// first_ as {0, 2} and at_ as {70, 140}; the lookup by index needs first_ ascending and starting
// at 0.
void KeyScript::add(uint64_t at, KeyWord key) {
    if (at_.empty() || at != at_.back()) {
        first_.push_back(static_cast<uint32_t>(keys_.size()));
        at_.push_back(at);
    }
    keys_.push_back(key);
}

void KeyScript::shrink_to_fit() {
    // The keys are given back their room only when much of it is unused: a
    // copy of tens of megabytes costs more than a little room left over.
    if (keys_.capacity() / 2 > keys_.size()) keys_.shrink_to_fit();
    first_.shrink_to_fit();
    at_.shrink_to_fit();
}

// Binary search over the steps: with first_ {0, 2}, index 1 finds step 0 and index 2 finds step 1.
ScriptedKey KeyScript::operator[](size_t index) const {
    // The last point where the time moved at or before this key.
    const auto step = std::upper_bound(first_.begin(), first_.end(), index) - first_.begin() - 1;
    return {at_[static_cast<size_t>(step)], keys_[index]};
}

KeyScript::Iterator KeyScript::begin() const { return Iterator(*this, 0, 0); }
// Step 0 will do here, since iterators compare by index alone and the end is not dereferenced.
KeyScript::Iterator KeyScript::end() const { return Iterator(*this, keys_.size(), 0); }

std::optional<KeyScript> parse_key_script(std::string_view script, std::string& error) {
    KeyScript keys;
    // A key takes two bytes of the script at least (itself and a space).
    keys.reserve(script.size() / 2 + 1);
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

        // A lone "+" is no wait: it falls through to the next branch and types the plus key.
        if (token.size() > 1 && token[0] == '+') {
            uint64_t n = 0;
            // Overflow sets `ec`, and stopping short of the token's end catches trailing
            // characters, as in "+70x".
            auto [p, ec] = std::from_chars(token.data() + 1, token.data() + token.size(), n);
            if (ec != std::errc() || p != token.data() + token.size() || n > 100000000) {
                error = "bad wait '" + shown(token) + "' in key script";
                return std::nullopt;
            }
            // Waits add up, so "+70 +30 a" types the key at refresh 100. A wait after the last key
            // leaves no trace in the script.
            at += n;
        } else if (token.size() == 1 && token[0] > 0x20 && token[0] < 0x7F) {
            keys.add(at, char_key(token[0]));
        } else if (auto key = named_key(token)) {
            keys.add(at, key_word(*key));
        } else {
            error = "unknown key '" + shown(token) + "' in key script";
            return std::nullopt;
        }
    }
    // The reservation assumed the shortest tokens; long names and waits can leave most of it
    // unused.
    keys.shrink_to_fit();
    return keys;
}

}  // namespace pc
