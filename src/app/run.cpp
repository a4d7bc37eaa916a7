#include "app/run.h"

#include <cstdio>
#include <string>
#include <utility>

#include "demo/demo.h"
#include "display/display.h"

namespace app {

bool buffers_ready() {
    if (spritedemo::virtuel != nullptr && spritedemo::bitmap != nullptr) return true;
    std::fprintf(stderr, "spritedemo: not enough memory for the screen buffers\n");
    return false;
}

int run(pc::Host& host, pc::MachineConfig config) {
    if (!buffers_ready()) return 1;
    pc::install_signal_handlers();
    std::string error;
    if (!pc::machine().start(host, std::move(config), error)) {
        pc::machine().finish();
        std::fprintf(stderr, "spritedemo: cannot run in %s\n", error.c_str());
        return 2;
    }
    return pc::machine().finish(spritedemo::main());
}

}  // namespace app
