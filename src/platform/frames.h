// Pictures as files: 8-bit indexed PNG of the emulated screen.
// Pixel values are the screen bytes; the palette is the DAC's 256 entries
// with each 6-bit component widened to 8 bits.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// 6-bit DAC component to 8 bits, full scale to full scale (63 -> 255).
constexpr uint8_t widen_dac(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

bool write_indexed_png(const std::string& path, const uint8_t* pixels, const uint8_t (*dac)[3],
                       std::string& error);

}  // namespace pc
