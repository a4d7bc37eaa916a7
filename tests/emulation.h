// Whether the tests run under an emulator: a cross build's tests under
// qemu-user (SPRITEDEMO_EMULATED_TESTS, set by tests/CMakeLists.txt), which
// runs them 5 to 20 times slower. Random samples are then smaller; named,
// worked and margin cases stay the same.
#pragma once

namespace test {

#if defined(SPRITEDEMO_EMULATED_TESTS)
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// A random sample's size: `native`, or a `divisor`-th of it under emulation.
constexpr int sample_size(int native, int divisor = 10) { return kEmulated ? native / divisor : native; }

}  // namespace test
