// Window frontend (not yet available).
#include "frontend/frontends.h"

namespace frontend {
bool window_built() { return false; }
std::unique_ptr<pc::Host> make_window(const pc::Options&, std::string& error) {
    error = "the window frontend was not built";
    return nullptr;
}
}  // namespace frontend
