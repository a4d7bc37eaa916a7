// The frontend table: one row per frontend, in the order `auto` tries them.
#include "frontend/frontends.h"

namespace frontend {

namespace {

bool set_aspect(Settings& settings, std::string_view value, std::string& error) {
    if (value != "4:3" && value != "1:1") {
        error = "the aspect is 4:3 or 1:1";
        return false;
    }
    settings.aspect_square = value == "1:1";
    return true;
}

}  // namespace

const Option kAspectOption{"--aspect", "4:3|1:1", "picture shape (default 4:3, the monitor's)", set_aspect};

std::span<const Frontend* const> frontends() {
    static const Frontend* const table[] = {
#ifdef __EMSCRIPTEN__
        // In a browser there is neither a display server nor a terminal.
        &web_frontend(),
#else
        &window_frontend(),
        &terminal_frontend(),
#endif
        &headless_frontend(),
    };
    return table;
}

const Frontend* find(std::string_view name) {
    for (const Frontend* f : frontends())
        if (f->name == name) return f;
    return nullptr;
}

}  // namespace frontend
