// The web page's program: the demo on the emulated PC, shown by the web
// frontend. The console is the screen, the picture is the one built into the
// page (at /vaisseau.pcx), and nothing is recorded. The page passes one
// option, --stats, when its address asks for it (?stats).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/stats.h"
#include "demo/demo.h"
#include "display/display.h"
#include "frontend/frontends.h"
#include "platform/pc.h"

int main(int argc, char** argv) {
    bool stats = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stats") != 0) {
            std::fprintf(stderr, "spritedemo: unknown option '%s' (the page takes only --stats)\n", argv[i]);
            return 2;
        }
        stats = true;
    }
    if (spritedemo::virtuel == nullptr || spritedemo::bitmap == nullptr) {
        std::fprintf(stderr, "spritedemo: not enough memory for the screen buffers\n");
        return 1;
    }
    std::string error;
    const frontend::Frontend* web = frontend::find("web");
    std::unique_ptr<pc::Host> host = web != nullptr ? web->open(frontend::Settings{}, error) : nullptr;
    if (!host) {
        std::fprintf(stderr, "spritedemo: %s\n", web != nullptr ? error.c_str() : "no web frontend");
        return 2;
    }
    pc::MachineConfig config;
    config.console = true;
    config.directory = "/";
    app::StatsReporter reporter;
    if (stats) config.observers.push_back(&reporter);
    if (!pc::machine().start(*host, std::move(config), error)) {
        pc::machine().finish();
        std::fprintf(stderr, "spritedemo: cannot run in %s\n", error.c_str());
        return 2;
    }
    const int status = spritedemo::main();
    return pc::machine().finish(status);
}
