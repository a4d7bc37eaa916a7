// The keys a terminal sends, without I/O.
// Owns the decoder that turns a terminal's bytes (characters, escape
// sequences of several terminal families, Ctrl+C) into PC key words.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"

namespace frontend::term {

// What a terminal's bytes mean: a PC key, Ctrl+C (the user asks to quit), or
// the keys the emulator keeps for itself, as a terminal cannot send Print
// Screen or Pause: Ctrl+P saves a screenshot, Ctrl+R starts or stops a
// recording, Ctrl+S pauses or resumes the PC (the key that stops a terminal's
// output). The PC never sees them.
struct KeyEvent {
    enum class Kind { key, interrupt, screenshot, record, pause };
    Kind kind = Kind::key;
    pc::KeyWord word = 0;
    bool operator==(const KeyEvent&) const = default;
};

// Turns the bytes a terminal sends into key events. Escape sequences may
// arrive split over several reads; a lone Esc is told from the start of a
// sequence by the time that passes without another byte. Sequences it does
// not know are dropped whole.
class KeyDecoder {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kEscTimeout{50};

    void feed(std::string_view bytes, Time now, std::vector<KeyEvent>& out);

    // What waits for more bytes is taken as typed once the timeout has passed.
    void expire(Time now, std::vector<KeyEvent>& out);

    // When expire() should be called if no byte comes first.
    std::optional<Time> deadline() const;

private:
    enum class State { ground, escape, csi, ss3, linux_function };

    void ground(uint8_t b, std::vector<KeyEvent>& out);
    void byte(uint8_t b, std::vector<KeyEvent>& out);
    std::optional<int> number() const;
    void csi_final(char final, std::vector<KeyEvent>& out);
    void ss3_final(char final, std::vector<KeyEvent>& out);

    State state_ = State::ground;
    std::string params_;
    Time since_{};
};

}  // namespace frontend::term
