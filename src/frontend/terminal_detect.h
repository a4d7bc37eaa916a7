// What a terminal can show, without I/O: the questions it is asked at start,
// the reading of its answers out of what it sends (whether it speaks sixel or
// the kitty graphics protocol, its size in pixels), and the choice of what the
// picture is shown with.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/settings.h"

namespace frontend::term {

// The questions, in the order terminals answer them: the kitty protocol's
// query (an image of one pixel, not kept), the text area's size in pixels
// (CSI 14 t) and a cell's (CSI 16 t), the sixel colour registers and largest
// image (XTSMGRAPHICS), and last the primary device attributes (CSI c),
// which every terminal answers, so its answer ends the wait.
inline constexpr std::string_view kGraphicsQueries =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
    "\x1b[14t\x1b[16t\x1b[?1;1;0S\x1b[?2;1;0S\x1b[c";

// The identifier of the query, which kitty repeats in its answer.
inline constexpr int kKittyQueryId = 31;

// What a terminal said about itself (0: not said).
struct TerminalAnswers {
    bool attributes = false;                // the device attributes came: nothing more will
    bool sixel = false;                     // they list 4
    bool kitty = false;                     // it answered the kitty query with OK
    int text_width = 0, text_height = 0;    // pixels of the text area
    int cell_width = 0, cell_height = 0;    // pixels of a cell
    int colour_registers = 0;               // sixel colour registers
    int sixel_width = 0, sixel_height = 0;  // the largest sixel image
    bool operator==(const TerminalAnswers&) const = default;
};

// Reads what a terminal sends: its answers to the questions above are noted
// and taken out, and every other byte is handed on as typed, in order, at
// any time (an answer that comes late is never taken for keys). An escape
// sequence cut off at the end of a read is held until the rest comes; one
// that stays cut off is handed on once kHoldTimeout has passed (the key
// decoder then sees the bytes at the time they came). The strings a terminal
// sends (APC ESC _, the kitty answer's form; OSC ESC ]; DCS ESC P; PM ESC ^;
// SOS ESC X), ended by ST or BEL, are never typed: an unfinished one is
// dropped after kStringTimeout without a byte. A string is no answer, and
// what comes is typed again, once it passes kMaxString bytes or meets a
// control byte no string holds (Ctrl+C, Ctrl+Z, Enter...), which is typed.
class AnswerReader {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kHoldTimeout{50};
    static constexpr std::chrono::milliseconds kStringTimeout{500};

    void feed(std::string_view bytes, Time now, std::string& typed);
    // Hands on what was held past its time; `since` is when it came.
    void expire(Time now, std::string& typed, Time& since);
    // When expire() should be called if no byte comes first.
    std::optional<Time> deadline() const;

    const TerminalAnswers& answers() const { return answers_; }

private:
    enum class State { ground, escape, csi, csi_passing, string, string_escape };
    static constexpr size_t kMaxHeld = 64;      // a longer CSI is not an answer
    static constexpr size_t kMaxString = 4096;  // the longest string taken out

    void byte(char b, std::string& typed);
    void csi_final(char final, std::string& typed);
    void string_end();

    State state_ = State::ground;
    std::string held_;    // the escape sequence so far
    std::string string_;  // the string's body
    bool apc_ = false;    // the string is an APC, which may be the kitty answer
    Time since_{};
    TerminalAnswers answers_;
};

// What the picture is shown with: `wanted` unless it is automatic, else
// kitty when the terminal answered its query, else sixel when it lists it,
// else half blocks; and half blocks unless the terminal's pixel size is known.
// Never Graphics::automatic.
Graphics choose_graphics(Graphics wanted, const TerminalAnswers& answers, bool pixel_size_known);

}  // namespace frontend::term
