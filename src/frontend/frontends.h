// The hosts the emulated PC can be shown on. Each frontend file implements
// one; those whose libraries were missing at build time say so when asked.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"
#include "platform/options.h"

namespace frontend {

// Deterministic: a virtual refresh clock, no display, no keyboard.
std::unique_ptr<pc::Host> make_headless();

// An SDL2 window; null with `error` set when it was not built or no display
// can be opened.
bool window_built();
std::unique_ptr<pc::Host> make_window(const pc::Options& options, std::string& error);

// The controlling terminal; null with `error` set when there is none.
std::unique_ptr<pc::Host> make_terminal(const pc::Options& options, std::string& error);

}  // namespace frontend
