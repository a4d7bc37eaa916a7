// Fuzzes the command line together with the key scripts it carries. The
// input is a key-script file's bytes, a double NUL, then the arguments
// separated by NULs; every --keys-file names that file (never standard input
// or another path). Checks that an error always says something short (values
// and tokens are cut), and that a script that parses is keys in time order.
// The whole input is also parsed as one key script.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "platform/keys.h"

namespace {

void check(bool ok, const char* what, const std::string& detail = "") {
    if (!ok) {
        std::fprintf(stderr, "fuzz_options: %s %s\n", what, detail.c_str());
        std::abort();
    }
}

// Longer than any message that cuts what the user typed to 40 characters.
constexpr size_t kLongestMessage = 200;

void check_script(const pc::KeyScript& keys) {
    uint64_t last = 0;
    for (const pc::ScriptedKey& k : keys) {
        check(k.at >= last, "keys out of time order");
        last = k.at;
        const uint8_t c = k.key & 0xFF;
        check((c > 0x20 && c < 0x7F && k.key >> 8 == 0) || k.key >> 8 != 0, "a key word no token types");
    }
}

// A memory file, named by a path as --keys-file needs, that leaves nothing
// behind.
int script_file() {
    static const int fd = memfd_create("keys", 0);
    check(fd >= 0, "memfd_create failed");
    return fd;
}

const std::string& script_path() {
    static const std::string path = "/proc/self/fd/" + std::to_string(script_file());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::string error;
    if (auto keys = pc::parse_key_script(input, error)) {
        check_script(*keys);
    } else {
        check(!error.empty() && error.size() <= kLongestMessage, "key script error", error);
    }

    std::string_view script, rest = input;
    if (size_t split = input.find(std::string_view("\0\0", 2)); split != std::string_view::npos) {
        script = input.substr(0, split);
        rest = input.substr(split + 2);
    }
    std::vector<std::string> words = {"spritedemo"};
    for (size_t start = 0; start <= rest.size() && words.size() < 64;) {
        size_t end = rest.find('\0', start);
        if (end == std::string_view::npos) end = rest.size();
        words.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    // Every file a --keys-file could name is the script file.
    bool reads_script = false;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i].starts_with("--keys-file=")) {
            words[i] = "--keys-file=" + script_path();
            reads_script = true;
        } else if (words[i] == "--keys-file" && i + 1 < words.size()) {
            words[++i] = script_path();
            reads_script = true;
        }
    }
    if (reads_script)
        check(ftruncate(script_file(), 0) == 0 &&
                  pwrite(script_file(), script.data(), script.size(), 0) == static_cast<ssize_t>(script.size()),
              "cannot write the script file");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);

    app::Options options;
    error.clear();
    switch (app::parse_options(static_cast<int>(words.size()), argv.data(), options, error)) {
        case app::Action::error: check(!error.empty() && error.size() <= kLongestMessage, "option error", error); break;
        case app::Action::run:
            if (options.keys) check_script(*options.keys);
            break;
        case app::Action::help:
        case app::Action::version: break;
    }
    return 0;
}
