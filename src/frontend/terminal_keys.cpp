// The terminal key decoder: bytes a terminal sends to PC keys.
#include "frontend/terminal_keys.h"

namespace frontend::term {
namespace {

// Longest run of parameter bytes kept; it bounds params_ whatever the terminal sends.
constexpr size_t kMaxParams = 16;

void key(std::vector<KeyEvent>& out, pc::Key k) { out.push_back({KeyEvent::Kind::key, pc::key_word(k)}); }

// The keys named by a final letter, shared by the CSI and SS3 forms: ESC [ A and ESC O A are both
// the up arrow. Other letters give no key.
std::optional<pc::Key> letter_key(char final) {
    switch (final) {
        case 'A': return pc::Key::up;
        case 'B': return pc::Key::down;
        case 'C': return pc::Key::right;
        case 'D': return pc::Key::left;
        case 'H': return pc::Key::home;
        case 'F': return pc::Key::end;
        case 'P': return pc::Key::f1;
        case 'Q': return pc::Key::f2;
        case 'R': return pc::Key::f3;
        case 'S': return pc::Key::f4;
        default: return std::nullopt;
    }
}

}  // namespace

// Expiring first keeps an Esc that has waited too long from joining up with the new bytes: Esc, a
// pause and then '[' are two keys, not the start of a sequence.
void KeyDecoder::feed(std::string_view bytes, Time now, std::vector<KeyEvent>& out) {
    expire(now, out);
    for (char b : bytes) byte(static_cast<uint8_t>(b), out);
    // A sequence split between reads gets the full wait again from its latest part.
    if (state_ != State::ground) since_ = now;
}

// Settles a sequence that did not go on in time. A lone ESC becomes the Esc key; one cut off after
// parameters, or after ESC [ [, is dropped without a key.
void KeyDecoder::expire(Time now, std::vector<KeyEvent>& out) {
    if (state_ == State::ground || now - since_ < kEscTimeout) return;
    if (state_ == State::escape) {
        key(out, pc::Key::esc);
    } else if ((state_ == State::csi || state_ == State::ss3) && params_.empty()) {
        // Esc, then '[' or 'O' typed on their own.
        key(out, pc::Key::esc);
        out.push_back({KeyEvent::Kind::key, pc::char_key(state_ == State::csi ? '[' : 'O')});
    }
    state_ = State::ground;
    params_.clear();
}

std::optional<KeyDecoder::Time> KeyDecoder::deadline() const {
    if (state_ == State::ground) return std::nullopt;
    return since_ + kEscTimeout;
}

void KeyDecoder::ground(uint8_t b, std::vector<KeyEvent>& out) {
    switch (b) {
        case 0x1B: state_ = State::escape; return;
        // Ctrl+C arrives as this byte and is reported as an event of its own, not as a key.
        case 0x03: out.push_back({KeyEvent::Kind::interrupt, 0}); return;
        case 0x10: out.push_back({KeyEvent::Kind::screenshot, 0}); return;  // Ctrl+P
        case 0x12: out.push_back({KeyEvent::Kind::record, 0}); return;      // Ctrl+R
        case 0x13: out.push_back({KeyEvent::Kind::pause, 0}); return;       // Ctrl+S
        // Carriage return and line feed both count as Enter, just as 0x7F and 0x08 below both
        // count as Backspace.
        case '\r':
        case '\n': key(out, pc::Key::enter); return;
        case 0x7F:
        case 0x08: key(out, pc::Key::backspace); return;
        case '\t': key(out, pc::Key::tab); return;
        case ' ': key(out, pc::Key::space); return;
        default: break;
    }
    if (b > 0x20 && b < 0x7F) out.push_back({KeyEvent::Kind::key, pc::char_key(static_cast<char>(b))});
    // Other control bytes and non-ASCII characters have no PC key here.
}

void KeyDecoder::byte(uint8_t b, std::vector<KeyEvent>& out) {
    switch (state_) {
        case State::ground: ground(b, out); return;
        case State::escape:
            if (b == '[' || b == 'O') {
                state_ = b == '[' ? State::csi : State::ss3;
                params_.clear();
                return;
            }
            // Esc, then another key (or another Esc) right after it.
            key(out, pc::Key::esc);
            state_ = State::ground;
            // The byte is run again from the ground state, so a second ESC opens a new sequence
            // and a letter gives its own key after Esc.
            ground(b, out);
            return;
        case State::linux_function:
            state_ = State::ground;
            // 'A' to 'E' give 1 to 5, so ESC [ [ C is F3. Another final byte is swallowed with the
            // sequence, and a byte outside that range counts on its own.
            if (b >= 'A' && b <= 'E')
                key(out, *pc::function_key(1 + (b - 'A')));
            else if (b < 0x40 || b > 0x7E)
                ground(b, out);
            return;
        case State::csi:
        case State::ss3:
            // Only a '[' directly after ESC [ has this meaning; after parameters it falls in the
            // range of final bytes below.
            if (state_ == State::csi && b == '[' && params_.empty()) {
                state_ = State::linux_function;  // the Linux console's F1-F5
                return;
            }
            if (b >= 0x20 && b <= 0x3F) {
                // Parameters and intermediates; an overlong sequence is marked
                // so that it matches nothing.
                if (params_.size() < kMaxParams)
                    params_ += static_cast<char>(b);
                else
                    params_[0] = '!';
                return;
            }
            if (b >= 0x40 && b <= 0x7E) {
                if (state_ == State::csi)
                    csi_final(static_cast<char>(b), out);
                else
                    ss3_final(static_cast<char>(b), out);
                // The final handlers read params_ and the state chooses between them, so both are
                // reset only after the call.
                state_ = State::ground;
                params_.clear();
                return;
            }
            // Any other byte breaks the sequence off; it counts on its own.
            state_ = State::ground;
            params_.clear();
            ground(b, out);
            return;
    }
}

// The parameters as "N" or "N;M" (M, a modifier, is not told apart); 0 when
// there is no number; nullopt when they are anything else.
std::optional<int> KeyDecoder::number() const {
    std::string_view p = params_;
    // "1;5" gives 1 and ";5" gives 0. A second ';' ends up in the modifier, where it is not a
    // digit, so the whole is refused.
    if (size_t semi = p.find(';'); semi != std::string_view::npos) {
        std::string_view mod = p.substr(semi + 1);
        if (mod.empty() || mod.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        p = p.substr(0, semi);
    }
    // At most three digits are let through, so the sum below cannot overflow.
    if (p.find_first_not_of("0123456789") != std::string_view::npos || p.size() > 3) return std::nullopt;
    int n = 0;
    for (char c : p) n = n * 10 + (c - '0');
    return n;
}

void KeyDecoder::csi_final(char final, std::vector<KeyEvent>& out) {
    const std::optional<int> n = number();
    // Private or marked parameters, such as those with '?' or the '!' of an overlong sequence, are
    // no key; byte() still consumes the sequence.
    if (!n) return;
    if (final == '~') {
        using pc::Key;
        static constexpr struct {
            int n;
            Key key;
        } kTilde[] = {{1, Key::home}, {2, Key::ins},  {3, Key::del},  {4, Key::end},  {5, Key::pgup},
                      {6, Key::pgdn}, {7, Key::home}, {8, Key::end},  {11, Key::f1},  {12, Key::f2},
                      {13, Key::f3},  {14, Key::f4},  {15, Key::f5},  {17, Key::f6},  {18, Key::f7},
                      {19, Key::f8},  {20, Key::f9},  {21, Key::f10}, {23, Key::f11}, {24, Key::f12}};
        // ESC [ 15 ~ gives F5. Numbers not listed, such as 16 or 22, give nothing; 1 and 7 are
        // both Home, 4 and 8 both End.
        for (const auto& t : kTilde)
            if (t.n == *n) key(out, t.key);
        return;
    }
    // Letter keys come bare, which reads as 0, or with 1 before a modifier: ESC [ 1 ; 5 A is still
    // the up arrow. A larger number means something else and is ignored.
    if (*n > 1) return;
    if (auto k = letter_key(final)) key(out, *k);
}

void KeyDecoder::ss3_final(char final, std::vector<KeyEvent>& out) {
    const std::optional<int> n = number();
    // The same limit as for CSI letters, but there is no '~' form here: letter_key does not know
    // that byte, so it gives no key.
    if (!n || *n > 1) return;
    if (auto k = letter_key(final)) key(out, *k);
}

}  // namespace frontend::term
