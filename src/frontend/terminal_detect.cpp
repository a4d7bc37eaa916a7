/*
 * Separates a terminal's answers from typed input byte by byte, and picks a way to draw from what
 * was learned. feed() drives a state machine that is kept between calls, so a sequence may be
 * split over several reads. CSI bytes wait in held_ until csi_final() notes them in answers_ or
 * hands them on as typed, while string bodies gather in string_ for string_end(), which hands
 * nothing on. feed() checks no timeout itself: the caller has to call expire() once deadline() is
 * reached. choose_graphics() keeps no state and works only from its arguments.
 */
#include "frontend/terminal_detect.h"

#include <cstdint>
#include <vector>

namespace frontend::term {

namespace {

// The numbers of "N;N;...", each at most 999999; nullopt when anything else
// stands there (an empty field is 0).
std::optional<std::vector<int>> numbers(std::string_view s) {
    // Starts with one zero field, so an empty string gives {0} and "1;" gives {1, 0}; the result
    // is never empty.
    std::vector<int> out(1, 0);
    for (char c : s) {
        if (c == ';') {
            out.push_back(0);
        } else if (c >= '0' && c <= '9') {
            // Digits past the sixth significant one are dropped, which keeps the int from
            // overflowing: "1234567" reads as 123456.
            if (out.back() < 100000) out.back() = out.back() * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

void AnswerReader::feed(std::string_view bytes, Time now, std::string& typed) {
    for (char b : bytes) byte(b, typed);
    // The timeout counts from the latest feed, not from the ESC. csi_passing has already handed on
    // its bytes, so it needs no timer.
    if (state_ != State::ground && state_ != State::csi_passing) since_ = now;
}

void AnswerReader::expire(Time now, std::string& typed, Time& since) {
    switch (state_) {
        case State::escape:
        case State::csi:
            if (now - since_ < kHoldTimeout) return;
            typed += held_;
            // `since` is written only when held bytes are handed on; on every other path the
            // caller's value stays as it was.
            since = since_;
            break;
        case State::string:
        case State::string_escape:
            if (now - since_ < kStringTimeout) return;
            break;  // an unfinished answer: dropped
        case State::ground:
        case State::csi_passing: return;
    }
    held_.clear();
    string_.clear();
    state_ = State::ground;
}

std::optional<AnswerReader::Time> AnswerReader::deadline() const {
    switch (state_) {
        case State::escape:
        case State::csi: return since_ + kHoldTimeout;
        case State::string:
        case State::string_escape: return since_ + kStringTimeout;
        case State::ground:
        case State::csi_passing: break;
    }
    return std::nullopt;
}

void AnswerReader::byte(char b, std::string& typed) {
    const auto u = static_cast<uint8_t>(b);
    switch (state_) {
        case State::ground:
            if (u == 0x1B) {
                // The ESC is held with the rest so that a sequence that proves to be no answer can
                // be handed on unchanged.
                held_.assign(1, b);
                state_ = State::escape;
            } else {
                typed += b;
            }
            return;
        case State::escape:
            if (b == '[') {
                held_ += b;
                state_ = State::csi;
            } else if (b == '_' || b == ']' || b == 'P' || b == '^' || b == 'X') {
                held_.clear();
                string_.clear();
                apc_ = b == '_';
                state_ = State::string;
            } else if (u == 0x1B) {
                // Only the first Esc is typed. held_ still contains one ESC, which now stands for
                // the second, so the state stays as it is.
                typed += held_;  // Esc, then another Esc
            } else {
                typed += held_;
                typed += b;
                held_.clear();
                state_ = State::ground;
            }
            return;
        case State::csi:
            if (u >= 0x20 && u <= 0x3F) {
                if (held_.size() < kMaxHeld) {
                    held_ += b;
                } else {
                    typed += held_;
                    typed += b;
                    held_.clear();
                    // With 64 bytes held, the next parameter byte releases them all, and the rest
                    // of the sequence goes straight through up to its final byte.
                    state_ = State::csi_passing;
                }
            } else if (u >= 0x40 && u <= 0x7E) {
                csi_final(b, typed);
            } else {
                // Broken off: what came so far, then this byte on its own.
                typed += held_;
                held_.clear();
                state_ = State::ground;
                // The state is already ground, so this recurses only once; an ESC here starts a
                // new sequence.
                byte(b, typed);
            }
            return;
        case State::csi_passing:
            if (u >= 0x20 && u <= 0x7E) {
                typed += b;
                if (u >= 0x40) state_ = State::ground;
            } else {
                state_ = State::ground;
                byte(b, typed);
            }
            return;
        case State::string:
            if (u == 0x1B) {
                state_ = State::string_escape;
            } else if (u == 0x07) {
                string_end();
            } else if (u < 0x20 || string_.size() == kMaxString) {
                // No answer: a key typed (a control byte no string holds),
                // or more than any answer. This byte and the rest are typed.
                string_.clear();
                state_ = State::ground;
                byte(b, typed);
            } else {
                string_ += b;
            }
            return;
        case State::string_escape:
            // The ESC ends the string whatever follows. This must run before the state is set
            // below, because string_end() puts it back to ground.
            string_end();
            if (b != '\\') {
                // ESC ended the string and starts something else.
                held_.assign(1, '\x1b');
                state_ = State::escape;
                byte(b, typed);
            }
            return;
    }
}

void AnswerReader::csi_final(char final, std::string& typed) {
    // Skips the ESC and '['. The view points into held_, which therefore may be cleared only at
    // the end.
    const std::string_view params = std::string_view(held_).substr(2);
    bool answer = false;
    if (final == 'c' && !params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=')) {
        // Device attributes: the primary ones list the terminal's features.
        answer = true;
        if (params[0] == '?') {
            answers_.attributes = true;
            // Index 0 is not a feature, so the search starts at 1: "?62;4" gives {62, 4} and sets
            // sixel, while "?4" alone does not.
            if (auto n = numbers(params.substr(1)))
                for (size_t i = 1; i < n->size(); ++i) answers_.sixel = answers_.sixel || (*n)[i] == 4;
        }
    } else if (final == 't') {
        // 4;height;width: the text area; 6;height;width: a cell.
        if (auto n = numbers(params); n && n->size() == 3 && ((*n)[0] == 4 || (*n)[0] == 6 || (*n)[0] == 8)) {
            answer = true;
            // Height comes before width: "4;600;800" means 800 wide and 600 tall. A report
            // starting with 8 is taken out but stores nothing.
            if ((*n)[0] == 4) {
                answers_.text_height = (*n)[1];
                answers_.text_width = (*n)[2];
            } else if ((*n)[0] == 6) {
                answers_.cell_height = (*n)[1];
                answers_.cell_width = (*n)[2];
            }
        }
    } else if (final == 'S' && !params.empty() && params[0] == '?') {
        // XTSMGRAPHICS: item;status;values, status 0 when it is known.
        if (auto n = numbers(params.substr(1)); n && n->size() >= 2) {
            answer = true;
            const std::vector<int>& v = *n;
            // A failed status is still taken out as an answer but leaves the fields alone.
            // "?1;0;256" stores 256 registers.
            if (v[0] == 1 && v[1] == 0 && v.size() == 3) answers_.colour_registers = v[2];
            // Here width comes first, unlike in the 't' reports.
            if (v[0] == 2 && v[1] == 0 && v.size() == 4) {
                answers_.sixel_width = v[2];
                answers_.sixel_height = v[3];
            }
        }
    }
    if (!answer) {
        typed += held_;
        typed += final;
    }
    held_.clear();
    state_ = State::ground;
}

void AnswerReader::string_end() {
    // The kitty answer: G, its keys, then ';' and OK or an error.
    std::string whole;
    // Empties string_ before any of the early returns, while `whole` keeps the bytes alive for the
    // views below.
    whole.swap(string_);
    std::string_view body = whole;
    state_ = State::ground;
    if (!apc_ || body.empty() || body[0] != 'G') return;
    body.remove_prefix(1);
    const size_t semi = body.find(';');
    if (semi == std::string_view::npos) return;
    const std::string_view keys = body.substr(0, semi), message = body.substr(semi + 1);
    const std::string id = "i=" + std::to_string(kKittyQueryId);
    bool ours = false;
    // Compares whole fields, so "i=31" is found at any position but "i=310" does not match. The
    // last field moves `at` past the end, which stops the loop.
    for (size_t at = 0; at <= keys.size();) {
        size_t comma = keys.find(',', at);
        if (comma == std::string_view::npos) comma = keys.size();
        ours = ours || keys.substr(at, comma - at) == id;
        at = comma + 1;
    }
    if (ours && message == "OK") answers_.kitty = true;
}

Graphics choose_graphics(Graphics wanted, const TerminalAnswers& answers, bool pixel_size_known) {
    // An explicit choice is returned before the pixel size or the answers are looked at; only the
    // automatic one falls back to blocks.
    if (wanted != Graphics::automatic) return wanted;
    if (!pixel_size_known) return Graphics::blocks;
    if (answers.kitty) return Graphics::kitty;
    if (answers.sixel) return Graphics::sixel;
    return Graphics::blocks;
}

}  // namespace frontend::term
