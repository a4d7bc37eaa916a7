// The screen geometry of mode 13h, the one source of its numbers: 320 x 200
// pixels, one palette index a byte, row-major with a stride of 320, so pixel
// (x, y) is byte y * 320 + x of the 64000; and the video BIOS's text on it in
// 40 x 25 cells of 8 x 8 pixels. Text mode (mode 3) as the monitor shows it:
// 720 x 400 pixels, 80 x 25 cells of 9 x 16 (text_mode.h).
#pragma once

namespace pc {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr int kScreenBytes = kScreenWidth * kScreenHeight;
constexpr int kTextColumns = 40;
constexpr int kTextRows = 25;
constexpr int kTextScreenWidth = 720;
constexpr int kTextScreenHeight = 400;

}  // namespace pc
