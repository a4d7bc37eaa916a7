/*
 * Runs the demo on the emulated PC and turns each way it can end into an exit status.
 */
#include "app/run.h"

#include <cstdio>
#include <string>
#include <utility>

#include "demo/demo.h"
#include "display/display.h"
#include "platform/keys.h"

namespace app {

bool buffers_ready() {
    if (spritedemo::virtuel != nullptr && spritedemo::bitmap != nullptr) return true;
    std::fprintf(stderr, "spritedemo: not enough memory for the screen buffers\n");
    return false;
}

int run(pc::Host& host, pc::MachineConfig config) {
    // Tested first, so that without buffers the run ends before signal handlers are installed or
    // the machine is started.
    if (!buffers_ready()) return 1;
    pc::install_signal_handlers();
    std::string error;
    if (!pc::machine().start(host, std::move(config), error)) {
        pc::machine().finish();
        pc::say("cannot run in " + error);
        return 2;
    }
    return pc::machine().finish(spritedemo::main());
}

}  // namespace app
