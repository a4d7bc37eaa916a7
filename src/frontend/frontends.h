// The table of frontends: the hosts the emulated PC can be shown on, each
// with the options it brings. Each frontend lives in a file of its own and
// gives one row (a Frontend); those whose libraries were missing at build
// time say so when asked to open. The command line, the usage text and
// `--frontend auto` are all driven by this table. A new frontend is one file
// (headless.cpp is the one to copy) and its row in the table in
// frontends.cpp.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/settings.h"
#include "platform/host.h"

namespace frontend {

// One option a frontend takes.
struct Option {
    std::string_view name;  // "--scale"
    std::string value;      // its value in the usage ("N"); empty for a flag
    std::string_view help;  // its usage text; lines after the first start with '\n'
    // Sets the option from `value` (empty for a flag); false with `error`
    // set when the value is not one the option takes.
    bool (*set)(Settings& settings, std::string_view value, std::string& error);
};

// A word an option takes, and the value it stands for. Every option whose
// value is one of a few words is read through a table of these, so that its
// usage, its check and its error all name the same words.
template <class T>
struct Choice {
    std::string_view word;
    T value;
};

// The words as the usage shows them: "auto|gpu|cpu".
template <class T, size_t N>
std::string choice_words(const Choice<T> (&choices)[N]) {
    std::string words;
    for (const Choice<T>& c : choices) words += (words.empty() ? "" : "|") + std::string(c.word);
    return words;
}

// Sets `value` to what `word` stands for; false with `error` listing the
// words ("auto, gpu or cpu") when it is none of them.
template <class T, size_t N>
bool choose(const Choice<T> (&choices)[N], std::string_view word, T& value, std::string& error) {
    for (const Choice<T>& c : choices)
        if (c.word == word) {
            value = c.value;
            return true;
        }
    error.clear();
    for (size_t i = 0; i < N; ++i) error += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(choices[i].word);
    return false;
}

// A frontend option whose value is one of the words of `Choices`, setting
// the member `Member` of Settings.
template <auto Member, const auto& Choices>
Option choice_option(std::string_view name, std::string_view help) {
    return Option{name, choice_words(Choices), help, [](Settings& settings, std::string_view word, std::string& error) {
                      return choose(Choices, word, settings.*Member, error);
                  }};
}

// One key a frontend keeps for itself (the PC never sees it).
struct HostKey {
    std::string_view key;     // as the keyboard says it: "Alt+Enter"
    std::string_view action;  // what it does, for the usage text's keys
    std::string_view hint;    // a word or two for the window's title; empty: not there
};

struct Frontend {
    std::string_view name;
    std::string_view summary;  // one line for the usage text
    bool built;                // its libraries were there at build time
    std::vector<const Option*> options;
    std::span<const HostKey> keys;  // its own keys, in the order the usage lists them
    // Opens it; null with `error` saying why it cannot.
    std::unique_ptr<pc::Host> (*open)(const Settings& settings, std::string& error);
    // Whether `--frontend auto` tries it here (for instance: a display is
    // set); auto takes the first one tried that opens.
    bool (*worth_trying)();
};

// Every frontend, in the order `auto` tries them.
std::span<const Frontend* const> frontends();
const Frontend* find(std::string_view name);

// Options more than one frontend takes.
extern const Option kAspectOption;

}  // namespace frontend
