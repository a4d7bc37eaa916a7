// The web page's program: the demo on the emulated PC, shown by the web
// frontend. The console is the screen, the picture is the one built into the
// page (at /vaisseau.pcx), and nothing is recorded. The page passes one
// option, --stats, when its address asks for it (?stats).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/run.h"
#include "app/stats.h"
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
    return app::run(*host, std::move(config));
}
