// One run of the demo on the emulated PC, the same for every program that
// shows it (the command line's, the web page's, the tool that makes the
// README's pictures): the machine started on a host, the demo run, the
// recordings completed and the host left as it was found.
#pragma once

#include "platform/host.h"
#include "platform/pc.h"

namespace app {

// Whether the system's start-up found room for its screen buffers; when not,
// says so on standard error. Nothing may be drawn without them.
bool buffers_ready();

// Runs the demo on `host` with `config` and returns the exit status: the
// demo's (0, or 1 when the picture cannot be loaded), 1 without the screen
// buffers, 2 when the machine cannot enter its directory, kOutputErrorStatus
// when output could not be written. A run the machine ends itself (a signal,
// the user closing the host, a script without the key awaited) exits the
// process from within, with its own status, after the same completion.
int run(pc::Host& host, pc::MachineConfig config);

}  // namespace app
