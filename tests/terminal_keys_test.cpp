// The terminal frontend's key decoder: bytes, escape sequences of several
// terminal families, split reads and the Esc timeout.
#include "frontend/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keys.h"

namespace {

using namespace frontend::term;

using Time = KeyDecoder::Time;
// Offsets a default-constructed time point, so the tests run on made-up times and never sleep;
// only differences between these times matter, such as 150 - 100 = 50 ms.
Time at_ms(int ms) { return Time{} + std::chrono::milliseconds(ms); }

// An unknown name fails the test but still returns an event with word 0, so the empty optional is
// never dereferenced and the other cases go on.
KeyEvent K(const char* name) {
    auto key = pc::named_key(name);
    EXPECT_TRUE(key.has_value()) << name;
    return {KeyEvent::Kind::key, key ? pc::key_word(*key) : pc::KeyWord{0}};
}
// The cast goes through uint8_t first because char may be signed: a byte above 0x7f would
// otherwise be sign-extended on its way to the key word.
KeyEvent C(char c) { return {KeyEvent::Kind::key, static_cast<pc::KeyWord>(static_cast<uint8_t>(c))}; }
const KeyEvent kInterrupt{KeyEvent::Kind::interrupt, 0};
const KeyEvent kScreenshot{KeyEvent::Kind::screenshot, 0};
const KeyEvent kRecord{KeyEvent::Kind::record, 0};
const KeyEvent kPause{KeyEvent::Kind::pause, 0};

struct Chunk {
    int at_ms;
    std::string bytes;
};

// Feeds the chunks at their times, then lets `end_ms` pass.
std::vector<KeyEvent> decode(const std::vector<Chunk>& chunks, int end_ms) {
    // A new decoder for each call, so a sequence left half read by one case cannot leak into the
    // next.
    KeyDecoder d;
    std::vector<KeyEvent> out;
    for (const Chunk& c : chunks) d.feed(c.bytes, at_ms(c.at_ms), out);
    // The clock is only run out here, after the last chunk. A wait that ends between two chunks
    // has to be noticed by feed itself, from the time of the later chunk.
    d.expire(at_ms(end_ms), out);
    return out;
}

TEST(KeyDecoder, SingleBytes) {
    struct Case {
        std::string bytes;
        std::vector<KeyEvent> want;
    };
    const Case cases[] = {
        {"a", {C('a')}},
        {"Z~!", {C('Z'), C('~'), C('!')}},
        {" ", {K("space")}},
        {"\r", {K("enter")}},
        {"\n", {K("enter")}},
        {"\x7f", {K("backspace")}},
        {"\x08", {K("backspace")}},
        {"\t", {K("tab")}},
        {"\x03", {kInterrupt}},
        {"x\x03y", {C('x'), kInterrupt, C('y')}},
        {"\x10", {kScreenshot}},  // Ctrl+P: never typed to the PC
        {"p\x10P", {C('p'), kScreenshot, C('P')}},
        {"\x12", {kRecord}},  // Ctrl+R: never typed to the PC
        {"r\x12\x10", {C('r'), kRecord, kScreenshot}},
        {"s\x13\x13S", {C('s'), kPause, kPause, C('S')}},  // Ctrl+S: never typed to the PC
        {"\x01\x1a\x00", {}},                              // other control bytes
        {"\xc3\xa9", {}},                                  // a non-ASCII character
    };
    // Feeding and expiring both happen at 0 ms, so no timeout can help: each event wanted here has
    // to come straight out of feed.
    for (const Case& c : cases) EXPECT_EQ(decode({{0, c.bytes}}, 0), c.want) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, EscapeSequences) {
    struct Case {
        std::string bytes;
        std::vector<KeyEvent> want;
    };
    // Several spellings lead to one key: home is H after either prefix, or number 1 or 7. The
    // function key numbers have gaps: 15 is f5 but 17 is f6, and 21 is f10 but 23 is f11. The
    // gaps, 16 and 22, must give no key, which the next test checks.
    const Case cases[] = {
        {"\x1b[A", {K("up")}},
        {"\x1b[B", {K("down")}},
        {"\x1b[C", {K("right")}},
        {"\x1b[D", {K("left")}},
        {"\x1bOA", {K("up")}},
        {"\x1bOB", {K("down")}},
        {"\x1bOC", {K("right")}},
        {"\x1bOD", {K("left")}},
        {"\x1b[H", {K("home")}},
        {"\x1b[F", {K("end")}},
        {"\x1bOH", {K("home")}},
        {"\x1bOF", {K("end")}},
        {"\x1b[1~", {K("home")}},
        {"\x1b[4~", {K("end")}},
        {"\x1b[7~", {K("home")}},
        {"\x1b[8~", {K("end")}},
        {"\x1b[5~", {K("pgup")}},
        {"\x1b[6~", {K("pgdn")}},
        {"\x1b[2~", {K("ins")}},
        {"\x1b[3~", {K("del")}},
        {"\x1bOP", {K("f1")}},
        {"\x1bOQ", {K("f2")}},
        {"\x1bOR", {K("f3")}},
        {"\x1bOS", {K("f4")}},
        {"\x1b[11~", {K("f1")}},
        {"\x1b[12~", {K("f2")}},
        {"\x1b[13~", {K("f3")}},
        {"\x1b[14~", {K("f4")}},
        {"\x1b[15~", {K("f5")}},
        {"\x1b[17~", {K("f6")}},
        {"\x1b[18~", {K("f7")}},
        {"\x1b[19~", {K("f8")}},
        {"\x1b[20~", {K("f9")}},
        {"\x1b[21~", {K("f10")}},
        {"\x1b[23~", {K("f11")}},
        {"\x1b[24~", {K("f12")}},
        {"\x1b[[A", {K("f1")}},
        {"\x1b[[E", {K("f5")}},  // Linux console
        // With a modifier (Ctrl+Up, Shift+F5): the key itself.
        {"\x1b[1;5A", {K("up")}},
        {"\x1b[15;2~", {K("f5")}},
        {"\x1b[1;2P", {K("f1")}},
        // Several in one read.
        {"\x1b[Aq\x1b[6~\r", {K("up"), C('q'), K("pgdn"), K("enter")}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode({{0, c.bytes}}, 0), c.want) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
    // A known final byte is not enough: 1;5A is up, but 5A and 1;A are dropped. The overlong case
    // must be swallowed up to its ~ as well, or the leftover digits would be typed as keys.
    const std::string cases[] = {
        "\x1b[99~", "\x1b[16~", "\x1b[22~", "\x1b[Z", "\x1b[?1;2c",  "\x1b[200~",
        "\x1b[5A",  "\x1b[1;A", "\x1bOx",   "\x1b[I", "\x1b[1;2;3~", "\x1b[" + std::string(40, '1') + "~",  // overlong
    };
    // The k appended to each sequence shows where the decoder stopped: if it gave up early, stray
    // characters would come before the k, and if it read too far, the k would be lost.
    for (const std::string& bytes : cases)
        EXPECT_EQ(decode({{0, bytes + "k"}}, 0), (std::vector<KeyEvent>{C('k')})) << testing::PrintToString(bytes);
}

TEST(KeyDecoder, SplitSequencesAndTheEscTimeout) {
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        int end_ms;
        std::vector<KeyEvent> want;
    };
    // The wait is 50 ms and the limit counts as expired: 50 gives esc, 49 gives nothing. On
    // expiry, Esc alone or with just [ or O after it becomes typed keys, but once a digit has
    // followed, the whole sequence is dropped.
    const Case cases[] = {
        {"split over three reads", {{0, "\x1b"}, {10, "["}, {20, "A"}}, 100, {K("up")}},
        {"split inside the number", {{0, "\x1b[1"}, {30, "5~"}}, 100, {K("f5")}},
        {"split SS3", {{0, "\x1bO"}, {40, "S"}}, 100, {K("f4")}},
        {"lone Esc after the timeout", {{0, "\x1b"}}, 50, {K("esc")}},
        {"lone Esc before the timeout", {{0, "\x1b"}}, 49, {}},
        {"Esc, then a key at once", {{0, "\x1bx"}}, 100, {K("esc"), C('x')}},
        {"Esc twice", {{0, "\x1b\x1b"}}, 100, {K("esc"), K("esc")}},
        {"Esc, then Ctrl+C", {{0, "\x1b\x03"}}, 100, {K("esc"), kInterrupt}},
        {"Esc, then the rest too late", {{0, "\x1b"}, {60, "[A"}}, 200, {K("esc"), C('['), C('A')}},
        {"Esc and [ typed alone", {{0, "\x1b["}}, 50, {K("esc"), C('[')}},
        {"Esc and O typed alone", {{0, "\x1bO"}}, 50, {K("esc"), C('O')}},
        {"half a sequence then silence", {{0, "\x1b[1"}}, 50, {}},
        {"half a sequence, the next key later", {{0, "\x1b[2"}, {80, "b"}}, 200, {C('b')}},
        {"Ctrl+C breaks a sequence", {{0, "\x1b[1\x03"}}, 100, {kInterrupt}},
        // Each byte that continues a sequence restarts the wait.
        {"slow but steady", {{0, "\x1b"}, {40, "["}, {80, "1"}, {120, "~"}}, 300, {K("home")}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.chunks, c.end_ms), c.want) << c.name;
}

TEST(KeyDecoder, DeadlineOnlyWhileASequenceWaits) {
    KeyDecoder d;
    std::vector<KeyEvent> out;
    EXPECT_FALSE(d.deadline().has_value());
    d.feed("\x1b", at_ms(100), out);
    // ASSERT rather than EXPECT, since the next line dereferences the optional.
    ASSERT_TRUE(d.deadline().has_value());
    EXPECT_EQ(*d.deadline(), at_ms(150));
    d.feed("[", at_ms(120), out);
    // The wait counts from the latest byte: 120 + 50 = 170, not the 150 set by the Esc.
    EXPECT_EQ(*d.deadline(), at_ms(170));
    d.feed("B", at_ms(130), out);
    // The final byte ends the wait within feed, with no call to expire.
    EXPECT_FALSE(d.deadline().has_value());
    EXPECT_EQ(out, (std::vector<KeyEvent>{K("down")}));
}

}  // namespace
