// Fuzzes the terminal key decoder. The input is chunks: a length byte, a
// byte of milliseconds to let pass before the chunk, then the chunk. Checks
// that feeding each chunk whole or byte by byte at the same moment gives the
// same keys, that only keys carry key words, and that once the Esc timeout
// has passed nothing is left waiting.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "frontend/terminal_keys.h"

namespace {

using frontend::term::KeyDecoder;
using frontend::term::KeyEvent;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_terminal_keys: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KeyDecoder whole, bytes;
    std::vector<KeyEvent> a, b;
    KeyDecoder::Time now{};
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>(data[at], size - at - 2);
        now += std::chrono::milliseconds(data[at + 1]);
        const std::string_view chunk(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        whole.feed(chunk, now, a);
        if (chunk.empty()) bytes.feed(chunk, now, b);
        for (char c : chunk) bytes.feed(std::string_view(&c, 1), now, b);
        check(a == b, "whole and byte-by-byte chunks decode differently");
        check(whole.deadline() == bytes.deadline(), "deadlines differ");
        if (auto due = whole.deadline()) check(*due > now, "a deadline already past");
    }
    now += KeyDecoder::kEscTimeout;
    whole.expire(now, a);
    bytes.expire(now, b);
    check(a == b, "expiry decodes differently");
    check(!whole.deadline() && !bytes.deadline(), "something still waits after the timeout");
    // Keys carry their key word; requests meant for the emulator (Ctrl+C,
    // the screenshot key) carry none.
    for (const KeyEvent& e : a) {
        if (e.kind == KeyEvent::Kind::key)
            check(e.word != 0, "a key with no key word");
        else
            check(e.word == 0, "a request to the emulator with a key word");
    }
    return 0;
}
