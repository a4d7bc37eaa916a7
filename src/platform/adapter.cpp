// The VGA adapter's screen memory and palette DAC.
#include "platform/adapter.h"

#include <cstring>

namespace pc {

uint8_t vga_memory[65536];

void Dac::load_default() {
    static constexpr uint8_t kClassic[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
        {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
    };
    std::memset(entries_, 0, sizeof entries_);
    std::memcpy(entries_, kClassic, sizeof kClassic);
    for (int i = 0; i < 16; ++i)
        entries_[16 + i][0] = entries_[16 + i][1] = entries_[16 + i][2] = static_cast<uint8_t>(i * 63 / 15);
    // Red changes slowest and blue fastest, and the integer division gives the levels 0, 12, 25,
    // 37, 50 and 63. At i = 100 the digits are 2, 4 and 4, so entry 132 becomes (25, 50, 50).
    for (int i = 0; i < 216; ++i) {
        entries_[32 + i][0] = static_cast<uint8_t>(i / 36 * 63 / 5);
        entries_[32 + i][1] = static_cast<uint8_t>(i / 6 % 6 * 63 / 5);
        entries_[32 + i][2] = static_cast<uint8_t>(i % 6 * 63 / 5);
    }
    index_ = 0;
    component_ = 0;
    // One step covers the whole load, since a reader only compares the count.
    ++writes_;
}

}  // namespace pc
