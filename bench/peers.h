// The peers the benchmarks are measured beside: Allegro 4's drawing and
// picture loading on memory bitmaps, when the library was there at build
// time. Each peer goes under the name the ratio table looks for.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

namespace bench {

using Benchmarks = std::map<std::string, std::function<void(benchmark::State&)>>;

// Whether the Allegro peers were built.
bool peers_built();
// Adds every peer benchmark (none when they were not built).
void add_peers(Benchmarks& into);
// The pixels the peer's rotation writes over the animation's 256 angles for
// an n x n sprite with no transparent pixel (0 when not built).
long peer_rotated_pixels(int n);

}  // namespace bench
