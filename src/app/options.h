// The program's command line: which frontend shows the emulated PC and with
// which of its options, the keys to type, what to record, where standard
// output goes. The demo itself reads none of it. Frontend options come from
// the frontend table, so the check, the usage text and `auto` follow it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontend/frontends.h"
#include "platform/keys.h"
#include "record/recording.h"

namespace app {

// Where the DOS program's standard output goes: `console` shows it as the
// PC's screen would, `file` writes every byte unchanged, as DOS writes to a
// redirected file; `automatic` takes a regular file or a pipe as redirected
// and anything else (a terminal, /dev/null, a socket) as the console.
enum class StdoutMode { automatic, console, file };

struct Options {
    std::string frontend = "auto";  // "auto" or a name from the frontend table
    frontend::Settings settings;
    std::vector<std::string> frontend_options;  // the frontend options given, by name
    std::optional<pc::KeyScript> keys;          // --keys or --keys-file
    std::string frames_dir;
    std::string record_path;
    record::Format record_format = record::Format::gif;  // from record_path's extension
    record::RecordOptions record;                        // --record-aspect, --record-timing
    std::string screenshot_dir;
    StdoutMode stdout_mode = StdoutMode::automatic;
    std::string directory;  // --dir: the program's current directory
    bool stats = false;     // --stats
};

enum class Action { run, help, version, error };

Action parse_options(int argc, const char* const* argv, Options& options, std::string& error);

// The usage text, from the options and the frontend table.
std::string usage();

// The directory the program runs in when --dir is not given: the host's
// current directory when it has an entry named vaisseau.pcx (of any kind: a
// broken one still gives the load error), otherwise the directory of the
// installed picture (`installed`, then `built`, when they hold one),
// otherwise the current directory.
std::string picture_directory(const std::string& installed, const std::string& built);

}  // namespace app
