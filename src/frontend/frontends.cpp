// The frontend table: one row per frontend, in the order `auto` tries them.
// A new frontend is one file (copy headless.cpp) and one row here.
#include "frontend/frontends.h"

namespace frontend {

// The picture's shape: the monitor's 4:3, or square pixels.
constexpr Choice<bool> kAspects[] = {{"4:3", false}, {"1:1", true}};
const Option kAspectOption =
    choice_option<&Settings::aspect_square, kAspects>("--aspect", "picture shape (default 4:3, the monitor's)");

// Each frontend's file defines its row.
const Frontend& window_frontend();
const Frontend& terminal_frontend();
const Frontend& headless_frontend();
const Frontend& web_frontend();  // the web page's build only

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
