/*
 * Turns the command line into an Options and an Action that tells the caller what to do next.
 * Arguments are taken from left to right, each one checked and stored as it is met, so a repeated
 * option keeps its last value. The first --help, --version or mistake ends the parse there,
 * leaving in Options whatever earlier arguments had set. The key script is only remembered in the
 * loop and parsed after it.
 */
#include "platform/options.h"

#include <charconv>
#include <string_view>

namespace pc {

const char* const kVersion = SPRITEDEMO_VERSION;

// The names and values listed here are matched by hand in parse_options, so a change to one needs
// the same change in the other.
const char* const kUsage =
    "usage: spritedemo [options]\n"
    "  --frontend auto|headless|window|terminal   where the emulated monitor is shown\n"
    "  --keys SCRIPT     keys to type: a character, a key name (space enter esc tab\n"
    "                    backspace up down left right home end pgup pgdn ins del\n"
    "                    f1..f12) or +N to wait N refreshes, separated by spaces\n"
    "  --frames DIR      write each new mode 13h picture as DIR/NNNNNN.png\n"
    "  --aspect 4:3|1:1  picture shape in a window or terminal (default 4:3)\n"
    "  --scale N         window size as N times 320 x 240 (320 x 200 for 1:1)\n"
    "  --fullscreen      start the window full screen (Alt+Enter toggles)\n"
    "  --help            show this help\n"
    "  --version         show the version\n";

Action parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    std::string script = kDefaultKeyScript;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool has_value = false;
        // Split at the first '=' only, so --frames=a=b gives the value a=b.
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        // Without an inline value the next argument is consumed by advancing `i`, whatever it
        // looks like: --frames --help names a directory --help.
        auto take_value = [&]() -> bool {
            if (has_value) return true;
            if (i + 1 >= argc) {
                error = "option " + std::string(arg) + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto bad_value = [&]() {
            error = "bad value '" + std::string(value) + "' for option " + std::string(arg);
            return Action::error;
        };

        if (arg == "--help" && !has_value) return Action::help;
        if (arg == "--version" && !has_value) return Action::version;
        if (arg == "--fullscreen" && !has_value) {
            options.fullscreen = true;
        } else if (arg == "--frontend") {
            if (!take_value()) return Action::error;
            if (value != "auto" && value != "headless" && value != "window" && value != "terminal")
                return bad_value();
            options.frontend = std::string(value);
        } else if (arg == "--keys") {
            if (!take_value()) return Action::error;
            script = std::string(value);
            options.keys_given = true;
        } else if (arg == "--frames") {
            if (!take_value()) return Action::error;
            // frames_dir starts out empty, so an empty value could not be told from the option
            // being absent.
            if (value.empty()) return bad_value();
            options.frames_dir = std::string(value);
        } else if (arg == "--aspect") {
            if (!take_value()) return Action::error;
            if (value != "4:3" && value != "1:1") return bad_value();
            options.aspect_square = value == "1:1";
        } else if (arg == "--scale") {
            if (!take_value()) return Action::error;
            int n = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // from_chars stops at the first character that is no digit, so 2x leaves `p` short of
            // the end and is refused. Zero is refused too, as Options::scale uses it for the
            // automatic size.
            if (ec != std::errc() || p != value.data() + value.size() || n < 1 || n > 16) return bad_value();
            options.scale = n;
        } else {
            error = "unknown option '" + std::string(argv[i]) + "'";
            return Action::error;
        }
    }
    // Only the script that stands after the loop is parsed: a malformed --keys replaced by a later
    // one goes unreported.
    std::string script_error;
    auto keys = parse_key_script(script, script_error);
    if (!keys) {
        error = "bad value for option --keys: " + script_error;
        return Action::error;
    }
    options.keys = std::move(*keys);
    return Action::run;
}

}  // namespace pc
