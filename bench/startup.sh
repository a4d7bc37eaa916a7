#!/usr/bin/env bash
# Start-up of the program beside a build without its optional libraries
# (SDL2, giflib, FFmpeg's): `spritedemo --version` and a default headless run,
# the two builds taking turns, pinned to one processor when taskset is there.
#
#   bench/startup.sh [BUILD_DIR [RUNS]]
#
# BUILD_DIR (default build) holds the program as built with every optional
# library; the lean build is made beside it, in BUILD_DIR-lean. The table's
# ratio is A / B: the full build over the lean one, the medians of each
# run's processor time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-201}
lean=$build-lean

cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target spritedemo spritedemo_startup >/dev/null
cmake -S . -B "$lean" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON -DCMAKE_DISABLE_FIND_PACKAGE_GIF=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON >/dev/null
cmake --build "$lean" --target spritedemo >/dev/null

pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(($(nproc) - 1))")
echo "A: $build/spritedemo (every optional library), B: $lean/spritedemo (none); $runs runs each"
"${pin[@]}" "$build/bench/spritedemo_startup" "$runs" "$build/spritedemo" "$lean/spritedemo" \
    -- --version -- --frontend headless
