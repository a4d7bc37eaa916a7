// The demo driver: graphics mode, the picture, the three still stages, the
// swinging rotation, then the pixel dump and the credits in text mode.
#pragma once

namespace spritedemo {

// Runs the demo once the buffers exist. Returns the process exit status:
// 0 after a full run, 1 when the picture cannot be loaded.
int main();

// The animation's cosine table: CosTable[i] = cos(i * pi / 128).
void build_cos_table(float CosTable[256]);
// The rotation angle of a frame whose table entry is `cosine`: 2 pi cosine.
float frame_angle(float cosine);

}  // namespace spritedemo
