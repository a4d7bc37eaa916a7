// Terminal frontend (not yet available).
#include "frontend/frontends.h"

namespace frontend {
std::unique_ptr<pc::Host> make_terminal(const pc::Options&, std::string& error) {
    error = "the terminal frontend was not built";
    return nullptr;
}
}  // namespace frontend
