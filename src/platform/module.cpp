#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace pc {

std::string module_directory() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    const std::filesystem::path dir = exe.parent_path();
    // The build's program runs where the build made it; any other copy is
    // installed, and never looks into a build tree.
    if (dir == std::filesystem::path(SPRITEDEMO_BUILD_DIR)) return SPRITEDEMO_BUILT_MODULES;
    return (dir.parent_path() / "lib" / "spritedemo").string();
}

void* module_entry(const char* name, const char* symbol, std::string& error) {
    const std::string file = module_directory() + "/spritedemo-" + name + ".so";
    // Kept open for the rest of the run: what the module made lives on.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        std::error_code ec;
        if (!std::filesystem::exists(file, ec))
            error = "its module " + file + " is missing";
        else
            error = "its module " + file + " cannot be loaded: " + std::string(why != nullptr ? why : "unknown error");
        return nullptr;
    }
    const auto* version = static_cast<const char* const*>(dlsym(handle, SPRITEDEMO_MODULE_VERSION_SYMBOL));
    if (version == nullptr || std::strcmp(*version, SPRITEDEMO_VERSION) != 0) {
        error = "its module " + file + " is not of spritedemo " SPRITEDEMO_VERSION;
        dlclose(handle);
        return nullptr;
    }
    void* entry = dlsym(handle, symbol);
    if (entry == nullptr) {
        error = "its module " + file + " has no " + symbol;
        dlclose(handle);
    }
    return entry;
}

}  // namespace pc
