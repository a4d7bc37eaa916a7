// The command line, checked against the frontend table.
#include "app/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace app {
namespace {

using pc::shown;

// Words are matched exactly, case included, and the usage text shows them in this order:
// auto|console|file.
constexpr frontend::Choice<StdoutMode> kStdoutModes[] = {
    {"auto", StdoutMode::automatic}, {"console", StdoutMode::console}, {"file", StdoutMode::file}};
constexpr frontend::Choice<record::Aspect> kRecordAspects[] = {{"4:3", record::Aspect::four_three},
                                                               {"1:1", record::Aspect::square}};
constexpr frontend::Choice<record::Timing> kRecordTimings[] = {{"browser", record::Timing::browser},
                                                               {"exact", record::Timing::exact}};

// Reads a key script from `path` (standard input for "-"), at most kMaxScript
// bytes: a script is text a person or a program wrote, not a stream without end.
bool read_script(const std::string& path, std::string& script, std::string& error) {
    // 64 << 20 is 67108864 bytes, and a script of exactly that size is still accepted. The refusal
    // in the read loop spells the limit out as 64 MiB, so the two must change together.
    constexpr size_t kMaxScript = 64 << 20;
    const bool from_stdin = path == "-";
    // O_NOCTTY keeps a terminal named as the file from becoming the process's controlling
    // terminal, and O_CLOEXEC keeps the descriptor out of any program started by exec.
    const int fd = from_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    // Every failure leaves through here, so the descriptor is closed once and the caller can
    // return the result directly. Standard input is left open, as it was not opened here. The
    // reason arrives as a finished string, so the close cannot change the errno it was made from.
    auto refuse = [&](const std::string& why) {
        error = "cannot read the key script " +
                (from_stdin ? "from standard input" : "'" + shown(path, pc::kWhole) + "'") + ": " + why;
        if (fd >= 0 && !from_stdin) close(fd);
        return false;
    };
    if (fd < 0) return refuse(std::strerror(errno));
    struct stat st {};
    // A directory opens without error for reading, so it is told apart here to give a clear
    // reason. If fstat fails, st stays zeroed, the size is not used and reading goes on without
    // reserved room.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return refuse("it is a directory");
    script.clear();
    // A file says how long it is: the script is read into room of that size.
    if (S_ISREG(st.st_mode) && st.st_size > 0)
        script.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), kMaxScript));
    char block[65536];
    for (;;) {
        // A read may bring fewer bytes than asked for, as from a pipe or a terminal; only 0 means
        // the end.
        const ssize_t n = read(fd, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            // A signal arrived before any byte was read: nothing is lost, so the read is tried
            // again.
            if (errno == EINTR) continue;
            return refuse(std::strerror(errno));
        }
        // The limit counts the bytes really read, since a pipe tells no size and a file can grow
        // after fstat. Testing before the append keeps the script from ever passing the limit.
        if (script.size() + static_cast<size_t>(n) > kMaxScript) return refuse("longer than 64 MiB");
        script.append(block, static_cast<size_t>(n));
    }
    if (!from_stdin) close(fd);
    // Line breaks and tabs separate tokens as spaces do.
    for (char& c : script)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return true;
}

// "auto" is no row of the table, so it is put in front by hand. The usage text and the error for a
// bad --frontend both take their list from here.
std::string frontend_names() {
    std::string names = "auto";
    for (const frontend::Frontend* f : frontend::frontends()) names += "|" + std::string(f->name);
    return names;
}

// The frontends' own keys, each key and action once with the frontends
// that take it, as the frontend options are listed.
std::string keys_usage() {
    struct Line {
        frontend::HostKey key;
        std::string takers;
    };
    std::vector<Line> lines;
    for (const frontend::Frontend* f : frontend::frontends())
        for (const frontend::HostKey& k : f->keys) {
            Line* same = nullptr;
            // Keys merge when key and action are both equal; the hint is not compared, so the
            // first frontend's row stands for the others.
            for (Line& line : lines)
                if (line.key.key == k.key && line.key.action == k.action) same = &line;
            // The pointer holds only until the next emplace_back, which may move the lines; it is
            // therefore looked up anew for each key.
            if (same == nullptr) same = &lines.emplace_back(Line{k, ""});
            same->takers += (same->takers.empty() ? "" : ", ") + std::string(f->name);
        }
    std::string text = "keys: every key the PC has is typed to the demo, except the frontends' own:\n";
    for (const Line& line : lines) {
        std::string head = "  " + std::string(line.key.key);
        // Actions start at column 20: "  Alt+Enter" has 11 characters and gets 9 spaces. A head of
        // 20 or more gets one space, which also keeps the unsigned subtraction from wrapping.
        head += std::string(head.size() < 20 ? 20 - head.size() : 1, ' ');
        text += head + std::string(line.key.action) + " (" + line.takers + ")\n";
    }
    return text;
}

}  // namespace

// Joins the program's own options, written out by hand, with the frontends' options and keys,
// gathered from the table. An option added to parse_options itself therefore needs its lines here,
// while one added to a frontend's row appears without a change.
std::string usage() {
    std::string text =
        "usage: spritedemo [options]\n"
        "  --frontend " +
        frontend_names() +
        "\n"
        "                    where the emulated monitor is shown; auto takes the window\n"
        "                    when a display opens, else the terminal, else headless\n"
        "  --keys SCRIPT     keys to type: a character, a key name (space enter esc tab\n"
        "                    backspace up down left right home end pgup pgdn ins del\n"
        "                    f1..f12) or +N to wait N refreshes, separated by spaces\n"
        "  --keys-file FILE  the same, read from FILE (- for standard input)\n"
        "  --frames DIR      write each new mode 13h picture as DIR/NNNNNN.png\n"
        "  --record FILE     record everything the monitor shows in mode 13h, in the\n"
        "                    format FILE's extension names: .gif, .png or .apng\n"
        "                    (animated PNG, lossless), .mp4 (H.264) or .webm (VP9)\n"
        "  --record-aspect " +
        frontend::choice_words(kRecordAspects) +
        "\n"
        "                    the recording's shape (default: 1:1 for .png and .apng,\n"
        "                    else 4:3), scaled by whole repeats of each pixel\n"
        "  --record-timing " +
        frontend::choice_words(kRecordTimings) +
        "\n"
        "                    browser: no GIF delay under 2 hundredths, as browsers\n"
        "                    need (default); exact: every picture a GIF frame\n"
        "  --screenshot-dir DIR\n"
        "                    where Print Screen (the window) or Ctrl+P (the terminal)\n"
        "                    saves spritedemo-NNNN.png, and Ctrl+R its recordings\n"
        "                    (default: the current directory)\n"
        "  --dir DIR         run in DIR, where the demo reads vaisseau.pcx; by default the\n"
        "                    current directory if it holds one, else the installed picture's\n"
        "  --stdout " +
        frontend::choice_words(kStdoutModes) +
        "\n"
        "                    console: text shown as on the PC's screen; file: every byte\n"
        "                    written unchanged; auto: file for a regular file or a pipe\n"
        "  --stats           at the end, print on standard error the refreshes, pictures\n"
        "                    shown and skipped, refresh intervals and CPU time\n"
        "  -h, --help        show this help\n"
        "  --version         show the version\n";
    // Each frontend option once, with the frontends that take it.
    std::vector<const frontend::Option*> seen;
    // Options are told apart by address, not by name: rows that point to one shared object, such
    // as kAspectOption, give one entry. Two objects with the same name would give two.
    for (const frontend::Frontend* f : frontend::frontends())
        for (const frontend::Option* o : f->options) {
            bool known = false;
            for (const frontend::Option* s : seen) known = known || s == o;
            if (known) continue;
            seen.push_back(o);
        }
    if (!seen.empty()) text += "frontend options:\n";
    for (const frontend::Option* o : seen) {
        std::string head = "  " + std::string(o->name) + (o->value.empty() ? "" : " " + std::string(o->value));
        std::string takers;
        for (const frontend::Frontend* f : frontend::frontends())
            for (const frontend::Option* mine : f->options)
                if (mine == o) takers += (takers.empty() ? "" : ", ") + std::string(f->name);
        std::string help = std::string(o->help) + " (" + takers + ")";
        std::string indent(20, ' ');
        // The help starts at column 20 with at least two spaces before it: "  --aspect 4:3|1:1"
        // has 18 characters and gets 2. From 19 characters on, the head keeps a line to itself and
        // the help starts on the next.
        if (head.size() < 19) {
            text += head + std::string(20 - head.size(), ' ');
        } else {
            text += head + "\n" + indent;
        }
        // The help's own line breaks carry no indent, so each one is followed by 20 spaces to stay
        // in the column.
        for (char c : help) {
            text += c;
            if (c == '\n') text += indent;
        }
        text += "\n";
    }
    text += keys_usage();
    return text;
}

std::string picture_directory(const std::string& installed, const std::string& built) {
    struct stat st {};
    // lstat does not follow links, so even a dangling link named vaisseau.pcx keeps the program in
    // the current directory.
    if (lstat("vaisseau.pcx", &st) == 0) return "";
    // Here stat follows links, so a directory whose picture is a broken link is passed over. An
    // empty name is skipped because it would make the path "/vaisseau.pcx", in the root directory.
    for (const std::string& dir : {installed, built})
        if (!dir.empty() && stat((dir + "/vaisseau.pcx").c_str(), &st) == 0) return dir;
    return "";
}

// Walks the arguments once, from left to right, and stops at the first error or at --help or
// --version, leaving later arguments unchecked. Checks that need the whole line, the frontend's
// options and the key script, come after the loop. A repeated option overwrites the earlier value.
// On an error, options may already hold the values read before it.
Action parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    // Kept as text until the loop ends, so of several --keys and --keys-file only the last is
    // parsed: "--keys a --keys b" types b. A file that cannot be read is still an error at once.
    std::optional<std::string> script;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool has_value = false;
        // The first '=' splits the argument, so "--dir=a=b" gives the value "a=b". Arguments with
        // a single dash are not split.
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            // The value must be cut out before arg is shortened: afterwards eq + 1 lies past the
            // end of arg and substr would throw.
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        // A value after '=' counts even when empty, as in "--frames=". Otherwise the next argument
        // is taken whatever it looks like: "--frames --stats" names a directory "--stats". That
        // moves i, so each option calls this at most once.
        auto take_value = [&]() -> bool {
            if (has_value) return true;
            if (i + 1 >= argc) {
                error = "option " + std::string(arg) + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        // Returns Action::error so that a branch can fill in the message and leave in one
        // statement.
        auto bad_value = [&](const std::string& why = "") {
            error = "bad value '" + shown(value) + "' for option " + std::string(arg) + (why.empty() ? "" : ": " + why);
            return Action::error;
        };

        // With a value attached, as in "--help=x", none of these three flags matches and the
        // argument goes on to the frontend lookup at the end of the chain.
        if ((arg == "--help" || arg == "-h") && !has_value) return Action::help;
        if (arg == "--version" && !has_value) return Action::version;
        if (arg == "--stats" && !has_value) {
            options.stats = true;
        } else if (arg == "--frontend") {
            if (!take_value()) return Action::error;
            if (value != "auto" && frontend::find(value) == nullptr) return bad_value("one of " + frontend_names());
            options.frontend = std::string(value);
        } else if (arg == "--keys" || arg == "--keys-file") {
            if (!take_value()) return Action::error;
            std::string text;
            if (arg == "--keys-file") {
                // read_script has already written a whole message, so it is passed on without the
                // bad_value wording.
                if (!read_script(std::string(value), text, error)) return Action::error;
            } else {
                text = value;
            }
            script = std::move(text);
        } else if (arg == "--frames") {
            if (!take_value()) return Action::error;
            if (value.empty()) return bad_value();
            options.frames_dir = std::string(value);
        } else if (arg == "--dir") {
            if (!take_value()) return Action::error;
            // With an error code, a path that cannot be examined counts as no directory instead of
            // throwing.
            std::error_code ec;
            if (value.empty() || !std::filesystem::is_directory(std::string(value), ec))
                return bad_value("not a directory");
            options.directory = std::string(value);
        } else if (arg == "--record") {
            if (!take_value()) return Action::error;
            if (value.empty()) return bad_value();
            // The format is settled together with the path, so the two fields always belong to the
            // same --record.
            const auto format = record::format_of(value);
            if (!format) return bad_value("the name must end in " + record::known_extensions());
            options.record_path = std::string(value);
            options.record_format = *format;
        } else if (arg == "--record-aspect") {
            if (!take_value()) return Action::error;
            std::string why;
            // On an unknown word choose leaves the setting as it was and fills why with the words,
            // here "4:3 or 1:1".
            if (!frontend::choose(kRecordAspects, value, options.record.aspect, why)) return bad_value(why);
        } else if (arg == "--record-timing") {
            if (!take_value()) return Action::error;
            std::string why;
            if (!frontend::choose(kRecordTimings, value, options.record.timing, why)) return bad_value(why);
        } else if (arg == "--screenshot-dir") {
            if (!take_value()) return Action::error;
            if (value.empty()) return bad_value();
            options.screenshot_dir = std::string(value);
        } else if (arg == "--stdout") {
            if (!take_value()) return Action::error;
            std::string why;
            if (!frontend::choose(kStdoutModes, value, options.stdout_mode, why)) return bad_value(why);
        } else {
            // A frontend's option: the first row that takes it knows how.
            const frontend::Option* option = nullptr;
            // The program's own options were compared first, so a frontend option of the same name
            // would never be reached.
            for (const frontend::Frontend* f : frontend::frontends())
                for (const frontend::Option* o : f->options)
                    if (o->name == arg && option == nullptr) option = o;
            if (option == nullptr) {
                // Shows the argument as typed, with any "=value" part that was cut from arg.
                error = "unknown option '" + shown(argv[i]) + "'";
                return Action::error;
            }
            // An empty value text in the row marks a flag: it refuses "=value", and its setter
            // gets an empty value.
            if (option->value.empty()) {
                if (has_value) return bad_value("it takes no value");
            } else if (!take_value()) {
                return Action::error;
            }
            std::string why;
            if (!option->set(options.settings, value, why)) return bad_value(why);
            options.frontend_options.emplace_back(arg);
        }
    }
    // A frontend asked for by name takes only its own options.
    if (const frontend::Frontend* chosen = frontend::find(options.frontend)) {
        // This waits for the end of the line because --frontend may come after the options it has
        // to accept.
        for (const std::string& given : options.frontend_options) {
            bool takes = false;
            // Compared by name, as the lookup in the loop was, so a frontend with an option object
            // of its own under that name accepts it too.
            for (const frontend::Option* o : chosen->options) takes = takes || o->name == given;
            if (takes) continue;
            std::string takers;
            for (const frontend::Frontend* f : frontend::frontends())
                for (const frontend::Option* o : f->options)
                    if (o->name == given) takers += (takers.empty() ? "" : ", ") + std::string(f->name);
            error = "option " + given + " is not one of the " + options.frontend + " frontend's (it is for: " + takers +
                    ")";
            return Action::error;
        }
    }
    // An empty script that was given still goes to the parser; only without either option does
    // options.keys stay unset.
    if (script) {
        std::string script_error;
        auto keys = pc::parse_key_script(*script, script_error);
        if (!keys) {
            error = "bad value for option --keys: " + script_error;
            return Action::error;
        }
        options.keys = std::move(*keys);
    }
    return Action::run;
}

}  // namespace app
