// The demo driver: graphics mode, the picture, the three still stages, the
// swinging rotation, then the pixel dump and the credits in text mode.
#pragma once

namespace spritedemo {

// Runs the demo once the buffers exist. Returns the process exit status:
// 0 after a full run, 1 when the picture cannot be loaded.
int main();

}  // namespace spritedemo
