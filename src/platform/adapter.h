// The VGA adapter's own hardware as the demo reaches it: the screen memory at
// segment A000h and the palette DAC behind ports 3C8h and 3C9h. What the BIOS
// does with them is in video_bios.h; what the monitor shows, in monitor.h.
#pragma once

#include <cstdint>

namespace pc {

// Screen memory: the 64 KiB window at segment A000h.
extern uint8_t vga_memory[65536];

// The palette DAC: 256 entries of 6-bit red, green, blue, programmed through
// the write-index port 3C8h and the data port 3C9h.
class Dac {
public:
    void write_index(uint8_t index) {
        index_ = index;
        component_ = 0;
    }
    void write_data(uint8_t value) {
        ++writes_;
        entries_[index_][component_] = value & 0x3F;
        if (++component_ == 3) {
            component_ = 0;
            ++index_;  // wraps at 256
        }
    }
    // The palette a mode set loads: the 16 classic colours, a 16-step grey
    // ramp, a 6 x 6 x 6 colour cube, black for the last 8 entries.
    void load_default();
    const uint8_t (*entries() const)[3] { return entries_; }
    // Counts the writes that may have changed an entry: while it stands
    // still, the entries do too.
    uint64_t writes() const { return writes_; }

private:
    uint8_t entries_[256][3] = {};
    uint8_t index_ = 0;
    uint8_t component_ = 0;
    uint64_t writes_ = 0;
};

}  // namespace pc
