// Parts of the program kept in shared modules beside it and opened only when
// chosen (the window, the recorders whose libraries pull in many others), so
// that a run loads only the libraries it uses. A part can also be linked
// into a program; it is then used as it is and no module is opened.
//
// Where the modules are: the build's own directory for the program the
// build made, lib/spritedemo beside the bin directory of an installed one.
#pragma once

#include <string>

namespace pc {

// The entry `symbol` of module `name` (the file spritedemo-NAME.so), opened
// once and kept: null with `error` saying why when the module is missing,
// cannot be loaded (a library it needs is missing) or is another version's.
void* module_entry(const char* name, const char* symbol, std::string& error);

// The entry of module `name`, a function `symbol` returning a `const
// Entry*`, called; null with `error` saying why.
template <class Entry>
const Entry* module_entry_of(const char* name, const char* symbol, std::string& error) {
    auto entry = reinterpret_cast<const Entry* (*)()>(module_entry(name, symbol, error));
    return entry != nullptr ? entry() : nullptr;
}

// The directory this program's modules are looked for in.
std::string module_directory();

}  // namespace pc

// Each module defines this, its version, for the program to check.
#define SPRITEDEMO_MODULE_VERSION_SYMBOL "spritedemo_module_version"
