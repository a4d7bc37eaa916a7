// What the frontends' own options set: one record, filled from the command
// line before a frontend opens and read by it when it does. Each choice is one
// enum, used alike by the option, the frontend and its parts.
#pragma once

namespace frontend {

// --render: where the window scales the picture (automatic: the GPU only when
// it is really accelerated, else the CPU).
enum class Render { automatic, gpu, cpu };

// --graphics: what the terminal shows the picture with. `automatic` is the
// user's choice alone (what the terminal answers it can show, else half
// blocks); the picture is always shown in one of the other three.
enum class Graphics { automatic, blocks, sixel, kitty };

struct Settings {
    bool aspect_square = false;  // --aspect 1:1 (default 4:3)
    int scale = 0;               // --scale N; 0 picks the largest that fits
    bool fullscreen = false;     // --fullscreen
    Render render = Render::automatic;
    Graphics graphics = Graphics::automatic;
};

}  // namespace frontend
