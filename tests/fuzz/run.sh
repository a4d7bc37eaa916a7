#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (the libraries instrumented too) in a build
# directory of their own, then fuzzes each target for a bounded time from its
# seed corpus. Fails on any crash, sanitizer report, leak or time-out.
#
# usage: tests/fuzz/run.sh [SECONDS per target, default 60] [BUILD_DIR, default build-fuzz]
# Inputs that crash are kept as BUILD_DIR/artifacts/TARGET-crash-*; new
# inputs found go to a scratch corpus, never into the committed one.
set -euo pipefail

seconds=${1:-60}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$source_dir/build-fuzz}
targets=(pcx sprite options terminal_keys)

cmake -S "$source_dir" -B "$build" \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSPRITEDEMO_SANITIZE=ON \
  -DSPRITEDEMO_FUZZ=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target "${targets[@]/#/fuzz_}" -j "$(nproc)"

mkdir -p "$build/artifacts"
status=0
for name in "${targets[@]}"; do
  corpus=$(mktemp -d)
  cp "$source_dir/tests/fuzz/corpus/$name/"* "$corpus/"
  log="$build/artifacts/$name.log"
  echo "== fuzz_$name for ${seconds}s"
  if "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" "$corpus" > "$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$log" || true
  else
    echo "fuzz_$name FAILED: see $log"
    tail -40 "$log"
    status=1
  fi
  rm -rf "$corpus"
done
exit $status
