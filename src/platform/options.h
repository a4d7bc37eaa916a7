// The emulated PC's command line: which frontend shows the machine, scripted
// keys, picture recording and window geometry. The demo itself reads none.
#pragma once

#include <string>
#include <vector>

#include "platform/keys.h"

namespace pc {

struct Options {
    std::string frontend = "auto";  // auto, headless, window, terminal
    bool keys_given = false;
    std::vector<ScriptedKey> keys;  // the default script unless --keys is given
    std::string frames_dir;
    bool aspect_square = false;     // --aspect 1:1 (default 4:3)
    int scale = 0;                  // --scale N; 0 picks the largest that fits
    bool fullscreen = false;
};

enum class Action { run, help, version, error };

Action parse_options(int argc, const char* const* argv, Options& options, std::string& error);

extern const char* const kUsage;
extern const char* const kVersion;

}  // namespace pc
