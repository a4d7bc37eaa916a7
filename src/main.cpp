// Program start-up: the emulated PC's options, the choice of frontend, then
// the demo itself on the emulated machine.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "demo/demo.h"
#include "display/display.h"
#include "frontend/frontends.h"
#include "platform/options.h"
#include "platform/pc.h"

namespace {

// Turns the command line into a running demo and an exit status. Options are parsed first, then
// the screen buffers and the frames directory are checked, stdout's buffering is set, and a host
// is chosen and handed to the machine, which is started before the demo and finished after it. Bad
// options, an unusable directory or a missing host give 2, missing buffers give 1, and otherwise
// the demo's own status is returned.
int option_error(const std::string& message) {
    std::fprintf(stderr, "spritedemo: %s\n%s", message.c_str(), pc::kUsage);
    return 2;
}

// A frontend asked for by name is returned as it comes, so null reaches main together with its
// error. Otherwise a failed window or terminal falls through to the next choice, ending at
// headless, and its message is dropped.
std::unique_ptr<pc::Host> choose_host(const pc::Options& options, std::string& error) {
    if (options.frontend == "headless") return frontend::make_headless();
    if (options.frontend == "window") return frontend::make_window(options, error);
    if (options.frontend == "terminal") return frontend::make_terminal(options, error);
    std::string ignored;
    const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (frontend::window_built() && display)
        if (auto host = frontend::make_window(options, ignored)) return host;
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        if (auto host = frontend::make_terminal(options, ignored)) return host;
    return frontend::make_headless();
}

}  // namespace

int main(int argc, char** argv) {
    pc::Options options;
    std::string error;
    switch (pc::parse_options(argc, argv, options, error)) {
    case pc::Action::help: std::fputs(pc::kUsage, stdout); return 0;
    case pc::Action::version: std::printf("spritedemo %s\n", pc::kVersion); return 0;
    case pc::Action::error: return option_error(error);
    case pc::Action::run: break;
    }

    if (spritedemo::virtuel == nullptr || spritedemo::bitmap == nullptr) {
        std::fprintf(stderr, "spritedemo: not enough memory for the screen buffers\n");
        return 1;
    }
    if (!options.frames_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.frames_dir, ec);
        // An existing directory is no error, so the test uses ec and the path's type, not the
        // call's return value.
        if (ec || !std::filesystem::is_directory(options.frames_dir))
            return option_error("cannot use '" + options.frames_dir + "' for --frames: " +
                                (ec ? ec.message() : "not a directory"));
    }

    // As on DOS: the console is unbuffered, a file is written in 512-byte blocks.
    const bool console = isatty(STDOUT_FILENO) != 0;
    // Static because stdout still uses this buffer when it is flushed at exit, after main has
    // returned.
    static char block[512];
    if (console) std::setvbuf(stdout, nullptr, _IONBF, 0);
    else std::setvbuf(stdout, block, _IOFBF, sizeof block);

    auto host = choose_host(options, error);
    if (!host) {
        std::fprintf(stderr, "spritedemo: %s\n", error.c_str());
        return 2;
    }

    pc::MachineConfig config;
    config.console = console;
    config.frames_dir = options.frames_dir;
    // An interactive host without given keys leaves the script at its default.
    if (options.keys_given || !host->interactive()) config.script = options.keys;

    pc::install_signal_handlers();
    pc::machine().start(*host, std::move(config));
    const int status = spritedemo::main();
    // Runs while host, which main owns, is still alive.
    pc::machine().finish();
    return status;
}
