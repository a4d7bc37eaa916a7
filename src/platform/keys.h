// The PC's keys and key scripts.
// Owns the named keys as values (their BIOS key words), shared by every host,
// and the parser of key scripts into timed key events.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace pc {

// The keys that do not type a printable character, as BIOS key words: scan
// code << 8 | character. Extended keys have character 0, so the DOS console
// delivers 0 and then the scan code.
enum class Key : KeyWord {
    space = 0x3920,
    enter = 0x1C0D,
    esc = 0x011B,
    tab = 0x0F09,
    backspace = 0x0E08,
    up = 0x4800,
    down = 0x5000,
    left = 0x4B00,
    right = 0x4D00,
    home = 0x4700,
    end = 0x4F00,
    pgup = 0x4900,
    pgdn = 0x5100,
    ins = 0x5200,
    del = 0x5300,
    f1 = 0x3B00,
    f2 = 0x3C00,
    f3 = 0x3D00,
    f4 = 0x3E00,
    f5 = 0x3F00,
    f6 = 0x4000,
    f7 = 0x4100,
    f8 = 0x4200,
    f9 = 0x4300,
    f10 = 0x4400,
    f11 = 0x8500,
    f12 = 0x8600,
};

constexpr KeyWord key_word(Key key) { return static_cast<KeyWord>(key); }

// The key word typing a printable ASCII character (0x20-0x7E).
constexpr KeyWord char_key(char c) { return static_cast<KeyWord>(static_cast<uint8_t>(c)); }

// Function key F1-F12 by number.
std::optional<Key> function_key(int number);

// The key a script names ("esc", "up", "f1"...), if the name is known.
std::optional<Key> named_key(std::string_view name);

// One scripted key: typed when refresh `at` begins.
struct ScriptedKey {
    uint64_t at;
    KeyWord key;
};

// A parsed key script, as the machine plays it: the keys in the order they
// are typed, each with its refresh. A script may hold tens of millions of
// keys, so they are kept compactly: 2 bytes a key, and 12 for each point
// where the time moves on, never much more than the script's own text.
class KeyScript {
public:
    class Iterator;

    KeyScript() = default;
    KeyScript(std::initializer_list<ScriptedKey> keys);

    // Adds `key` typed at refresh `at`, which is never before the last key's.
    void add(uint64_t at, KeyWord key);
    void reserve(size_t keys) { keys_.reserve(keys); }
    void shrink_to_fit();

    size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    // The key at `index` (below size()), with its refresh.
    ScriptedKey operator[](size_t index) const;
    ScriptedKey back() const { return {at_.back(), keys_.back()}; }
    Iterator begin() const;
    Iterator end() const;

private:
    std::vector<KeyWord> keys_;
    // The time moves on at these keys: from keys_[first_[i]] on, keys are
    // typed at refresh at_[i] (the first entry, when there is one, is key 0).
    std::vector<uint32_t> first_;
    std::vector<uint64_t> at_;
};

// The keys in order, each as a ScriptedKey value.
class KeyScript::Iterator {
public:
    Iterator(const KeyScript& script, size_t index, size_t step) : script_(&script), index_(index), step_(step) {}
    ScriptedKey operator*() const { return {script_->at_[step_], script_->keys_[index_]}; }
    Iterator& operator++() {
        ++index_;
        if (step_ + 1 < script_->first_.size() && script_->first_[step_ + 1] == index_) ++step_;
        return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

private:
    const KeyScript* script_;
    size_t index_, step_;
};

// Parses a script: tokens separated by spaces; one printable character types
// that key, a name types a named key, "+N" waits N refreshes before the next
// token. Returns nullopt and sets `error` on a malformed script.
std::optional<KeyScript> parse_key_script(std::string_view script, std::string& error);

// `text` as a message shows it: cut to about `limit` characters shown, and every byte
// that is not printable ASCII written as \xNN, so nothing in it can act on
// the terminal the message is printed on. This is the one rule for whatever
// a message shows of outside input: a token is cut, a path shown whole.
std::string shown(std::string_view text, size_t limit = 40);
inline constexpr size_t kWhole = static_cast<size_t>(-1);  // a limit that cuts nothing

// Prints "spritedemo: MESSAGE" as one line on `to`, the message as shown()
// shows it whole: for messages made of outside input that nothing has shown yet.
void say(std::string_view message, std::FILE* to = stderr);

// What a host that cannot type keys gets without a script: each still stage
// for 70 refreshes, the animation for 256.
inline constexpr const char* kDefaultKeyScript = "+70 space +70 space +70 space +256 space";

}  // namespace pc
