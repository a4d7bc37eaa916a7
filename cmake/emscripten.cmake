# Toolchain file for the `web` preset: Emscripten's own, found beside the emcc
# on the PATH (emcmake does the same from its own directory).
find_program(SPRITEDEMO_EMCC emcc REQUIRED)
file(REAL_PATH "${SPRITEDEMO_EMCC}" spritedemo_emcc_path)
get_filename_component(spritedemo_emscripten_root "${spritedemo_emcc_path}" DIRECTORY)
include("${spritedemo_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
