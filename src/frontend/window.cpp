// Window frontend: the emulated monitor in an SDL2 window.
// Presentation pipeline, once per new picture:
//   paletted screen (mode 13h's 320 x 200, or text mode's 720 x 400) -> RGB
//   picture (rgb_picture.h: the monitor's colours through a table made once
//   per palette), only the rectangle the picture says changed
//   -> GPU path: streaming texture -> whole-number "nearest" prescale into a
//      render target of k times the screen -> "linear" scale down to the
//      letterboxed 4:3 (or square-pixel) rectangle of the window;
//   -> CPU path (the renderer is not really accelerated): the same two scales
//      computed on the CPU (window_scaler.h) for just the output pixels the
//      changed rectangle reaches, into the window's own surface, and just that
//      rectangle sent to the display.
// The prescale keeps every source pixel a block of identical texels, so the
// final linear pass only blends the one output pixel on each block edge: the
// picture stays crisp and its rows even at any window size.
// Both modes fill the same 4:3 frame, as on the monitor, so the window keeps
// its size when the demo returns to text mode.
// Time is the wall-time refresh clock; the renderer never waits for the host
// display's vertical sync, and waits sleep in SDL_WaitEventTimeout. Pause
// stops the clock.
#include <charconv>
#include <string_view>

#include "frontend/frontends.h"

namespace frontend {
namespace {

// The window's options, taken on every build: without SDL2 the row says it
// was not built when asked to open.
bool set_scale(Settings& settings, std::string_view value, std::string& error) {
    int n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || p != value.data() + value.size() || n < 1 || n > 16) {
        error = "the scale is a whole number from 1 to 16";
        return false;
    }
    settings.scale = n;
    return true;
}

bool set_fullscreen(Settings& settings, std::string_view, std::string&) {
    settings.fullscreen = true;
    return true;
}

const Option kScaleOption{"--scale", "N",
                          "window of N x 320 x 240 (N x 320 x 200 at 1:1), N from 1 to 16;\n"
                          "by default the largest that fits the screen",
                          set_scale};
const Option kFullscreenOption{"--fullscreen", "", "start full screen (Alt+Enter toggles)", set_fullscreen};

constexpr Choice<Render> kRenders[] = {{"auto", Render::automatic}, {"gpu", Render::gpu}, {"cpu", Render::cpu}};
const Option kRenderOption =
    choice_option<&Settings::render, kRenders>("--render",
                                               "where the picture is scaled: the GPU, or the CPU sending only what\n"
                                               "changed (default auto: the CPU unless the GPU is really accelerated)");

// The window's own keys, which the PC never sees (key_down acts on them).
constexpr HostKey kWindowKeys[] = {
    {"Alt+Enter", "full screen on and off", "full screen"},
    {"Print Screen", "save a screenshot", "screenshot"},
    {"Ctrl+R", "start or stop a recording", "record"},
    {"Pause", "pause and resume the PC", "pause"},
    {"Ctrl+C", "quit", ""},
};

}  // namespace
}  // namespace frontend

// The window itself, with SDL2 and the libraries under it, is a module
// (spritedemo-window.so) that the program opens only when the window is
// chosen: the rest of this file is built into that module alone, and the
// row here opens it.
namespace frontend {

struct WindowModule {
    std::unique_ptr<pc::Host> (*open)(const Settings& settings, std::string& error);
};

}  // namespace frontend

#if !SPRITEDEMO_WINDOW_MODULE

#include "platform/module.h"

// The module's entry; where the window is linked into a program, it is
// used as it is.
extern "C" const frontend::WindowModule* spritedemo_window_module() __attribute__((weak));

namespace frontend {
namespace {

std::unique_ptr<pc::Host> open_window_module(const Settings& settings, std::string& error) {
#if SPRITEDEMO_HAVE_SDL
    const WindowModule* module = spritedemo_window_module != nullptr ? spritedemo_window_module() : nullptr;
    std::string why;
    if (module == nullptr) module = pc::module_entry_of<WindowModule>("window", "spritedemo_window_module", why);
    if (module == nullptr) {
        error = "the window frontend is not installed (" + why + "; install spritedemo again)";
        return nullptr;
    }
    return module->open(settings, error);
#else
    (void)settings;
    error = "the window frontend was not built (SDL2 was not found at build time; install libsdl2-dev)";
    return nullptr;
#endif
}

}  // namespace

const Frontend& window_frontend() {
#if SPRITEDEMO_HAVE_SDL
    constexpr bool built = true;
    constexpr const char* summary = "an SDL2 window at the monitor's 4:3";
#else
    constexpr bool built = false;
    constexpr const char* summary = "an SDL2 window (not built: SDL2 was not found at build time)";
#endif
    static const Frontend row{
        "window",
        summary,
        built,
        {&kAspectOption, &kScaleOption, &kFullscreenOption, &kRenderOption},
        kWindowKeys,
        open_window_module,
        [] {
            // Only where a display is set: elsewhere the
            // attempt would just fail.
            return built && (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr);
        }};
    return row;
}

}  // namespace frontend

#else

#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "frontend/rgb_picture.h"
#include "frontend/window_icon.h"
#include "frontend/window_scaler.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/refresh_clock.h"

namespace frontend {
namespace {

constexpr int kInterruptStatus = 130;  // 128 + SIGINT, as for Ctrl+C in a terminal

// Keys that type something other than their text: SDL keycode -> PC key.
struct KeyMapping {
    SDL_Keycode code;
    pc::Key key;
};
constexpr KeyMapping kKeys[] = {
    {SDLK_RETURN, pc::Key::enter},  {SDLK_KP_ENTER, pc::Key::enter},
    {SDLK_ESCAPE, pc::Key::esc},    {SDLK_BACKSPACE, pc::Key::backspace},
    {SDLK_TAB, pc::Key::tab},       {SDLK_UP, pc::Key::up},
    {SDLK_DOWN, pc::Key::down},     {SDLK_LEFT, pc::Key::left},
    {SDLK_RIGHT, pc::Key::right},   {SDLK_HOME, pc::Key::home},
    {SDLK_END, pc::Key::end},       {SDLK_PAGEUP, pc::Key::pgup},
    {SDLK_PAGEDOWN, pc::Key::pgdn}, {SDLK_INSERT, pc::Key::ins},
    {SDLK_DELETE, pc::Key::del},    {SDLK_F1, pc::Key::f1},
    {SDLK_F2, pc::Key::f2},         {SDLK_F3, pc::Key::f3},
    {SDLK_F4, pc::Key::f4},         {SDLK_F5, pc::Key::f5},
    {SDLK_F6, pc::Key::f6},         {SDLK_F7, pc::Key::f7},
    {SDLK_F8, pc::Key::f8},         {SDLK_F9, pc::Key::f9},
    {SDLK_F10, pc::Key::f10},       {SDLK_F11, pc::Key::f11},
    {SDLK_F12, pc::Key::f12},
};

std::optional<pc::Key> pc_key(SDL_Keycode code) {
    for (const KeyMapping& k : kKeys)
        if (k.code == code) return k.key;
    return std::nullopt;
}

// Whether `renderer` draws in software: SDL's own software renderer, or GL
// whose rasteriser is Mesa's CPU one (as under Xvfb, in most virtual
// machines and over remote X).
bool software_renderer(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
    if ((info.flags & SDL_RENDERER_SOFTWARE) != 0) return true;
    const std::string name = info.name != nullptr ? info.name : "";
    if (name.rfind("opengl", 0) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (get_string == nullptr) return false;
    constexpr unsigned kGlRenderer = 0x1F01;
    const unsigned char* text = get_string(kGlRenderer);
    if (text == nullptr) return false;
    const std::string gl = reinterpret_cast<const char*>(text);
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SWR"})
        if (gl.find(soft) != std::string::npos) return true;
    return false;
}

// Whether a window manager looks after the X display of `window`: one that
// does names a window of its own in the root window's
// _NET_SUPPORTING_WM_CHECK, and that window names itself (a manager that
// died leaves the first behind). Without one nobody acts on a request for
// full screen, and the window must cover the screen itself. Xlib is reached
// through the library SDL has loaded; a display that is not X11's (Wayland,
// whose compositor is its window manager) has one.
bool window_manager_running(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    void* xlib = SDL_LoadObject("libX11.so.6");
    if (xlib == nullptr) return true;
    using InternAtom = Atom (*)(Display*, const char*, Bool);
    using GetProperty = int (*)(Display*, ::Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                                unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    using Sync = int (*)(Display*, Bool);
    using ErrorHandler = int (*)(Display*, XErrorEvent*);
    using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
    auto intern_atom = reinterpret_cast<InternAtom>(SDL_LoadFunction(xlib, "XInternAtom"));
    auto get_property = reinterpret_cast<GetProperty>(SDL_LoadFunction(xlib, "XGetWindowProperty"));
    auto free = reinterpret_cast<Free>(SDL_LoadFunction(xlib, "XFree"));
    auto sync = reinterpret_cast<Sync>(SDL_LoadFunction(xlib, "XSync"));
    auto set_error_handler = reinterpret_cast<SetErrorHandler>(SDL_LoadFunction(xlib, "XSetErrorHandler"));
    bool running = true;
    if (intern_atom && get_property && free && sync && set_error_handler) {
        Display* display = info.info.x11.display;
        const Atom check = intern_atom(display, "_NET_SUPPORTING_WM_CHECK", False);
        // The window a property names, or 0; a window that is gone is 0 too.
        auto named = [&](::Window w) -> ::Window {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            ::Window found = 0;
            if (get_property(display, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                    Success &&
                type == XA_WINDOW && format == 32 && count == 1)
                found = *reinterpret_cast< ::Window*>(data);
            if (data != nullptr) free(data);
            return found;
        };
        sync(display, False);
        const ErrorHandler before = set_error_handler([](Display*, XErrorEvent*) { return 0; });
        const ::Window root = DefaultRootWindow(display);
        const ::Window manager = named(root);
        running = manager != 0 && named(manager) == manager;
        sync(display, False);
        set_error_handler(before);
    }
    SDL_UnloadObject(xlib);
    return running;
}

// The shape the picture is shown at, as width:height.
struct Shape {
    int width;
    int height;
};

class Window final : public pc::Host {
public:
    explicit Window(const Settings& options)
        : square_(options.aspect_square),
          scale_(options.scale),
          fullscreen_(options.fullscreen),
          render_(options.render) {}
    ~Window() override { shutdown(); }

    // Creates the window hidden: it appears with the first picture.
    bool open(std::string& error) {
        const Shape frame = frame_shape();
        int scale = scale_ > 0 ? scale_ : default_scale(frame);
        Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        window_ = SDL_CreateWindow(title().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, frame.width * scale,
                                   frame.height * scale, flags);
        if (window_ == nullptr) {
            error = std::string("cannot open the window: ") + SDL_GetError();
            return false;
        }
        SDL_SetWindowMinimumSize(window_, frame.width, frame.height);
        set_icon();
        // No SDL_RENDERER_PRESENTVSYNC: presenting must never hold up the clock.
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_TARGETTEXTURE);
        if (renderer_ == nullptr) {
            error = std::string("cannot draw in the window: ") + SDL_GetError();
            return false;
        }
        if (render_ == Render::cpu || (render_ == Render::automatic && software_renderer(renderer_))) {
            // Drawing through a software GL costs far more than the picture
            // is worth: draw on the CPU into the window's own framebuffer,
            // which SDL must then not emulate through GL either.
            SDL_DestroyRenderer(renderer_);
            renderer_ = nullptr;
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            cpu_ = true;
        } else if (!make_textures()) {
            error = std::string("cannot make the window's textures: ") + SDL_GetError();
            return false;
        }
        SDL_StartTextInput();
        return true;
    }

    uint64_t now() override { return clock_.now(); }

    void wait_until(uint64_t n) override {
        using Clock = pc::RefreshClock::Clock;
        while (clock_.now() < n) {
            const auto left = clock_.time_of(n) - Clock::now();
            SDL_Event event;
            if (left <= Clock::duration::zero()) {
                // The refresh begins within a rounding error of the clock.
                if (SDL_PollEvent(&event)) handle(event);
                continue;
            }
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            if (SDL_WaitEventTimeout(&event, static_cast<int>(std::min<int64_t>(ms, 1000)))) {
                handle(event);
                while (SDL_PollEvent(&event)) handle(event);
            }
            if (redraw_) present();
        }
    }

    void wait_for_input(uint64_t n) override {
        using Clock = pc::RefreshClock::Clock;
        // Paused, the clock stands: a little while is waited for at most.
        const auto paused_until = Clock::now() + pc::kPausedWait;
        while (clock_.now() < n && !requested()) {
            if (paused_ && Clock::now() >= paused_until) return;
            const auto until = paused_ ? paused_until : clock_.time_of(n);
            const auto ms =
                std::max<int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count());
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, static_cast<int>(std::min<int64_t>(ms, 1000)))) {
                handle(event);
                while (SDL_PollEvent(&event)) handle(event);
            }
            if (redraw_) present();
        }
    }

    int poll(pc::KeySink& keys) override {
        SDL_Event event;
        while (SDL_PollEvent(&event)) handle(event);
        if (redraw_) present();
        for (pc::KeyWord key : typed_) keys.post(key);
        typed_.clear();
        for (; screenshots_ > 0; --screenshots_) keys.screenshot();
        for (; records_ > 0; --records_) keys.record();
        for (; pauses_ > 0; --pauses_) keys.pause();
        return quit_status_;
    }

    bool interactive() const override { return true; }

    void mode_changed(int) override {}

    void show(uint64_t, const pc::Picture& picture) override { show_picture(picture); }
    void show_text(uint64_t, const pc::Picture& picture) override { show_picture(picture); }

    bool hold_text_screen() override {
        if (!visible_) return false;
        ended_ = true;
        SDL_SetWindowTitle(window_, title().c_str());
        return true;
    }

    void set_paused(bool paused) override {
        paused_ = paused;
        clock_.set_paused(paused);
        SDL_SetWindowTitle(window_, title().c_str());
    }

    void shutdown() override {
        if (!sdl_up_) return;
        sdl_up_ = false;
        destroy_textures();
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        renderer_ = nullptr;
        window_ = nullptr;
        SDL_Quit();
    }

private:
    // The title: the program's name and a hint of the keys it keeps for
    // itself, "spritedemo (Alt+Enter: full screen, Print Screen: screenshot,
    // Pause: pause)"; or what holds the picture.
    std::string title() const {
        if (paused_) return "spritedemo (paused: Pause resumes)";
        if (ended_) return "spritedemo (ended: press a key to close)";
        std::string hints;
        for (const HostKey& k : kWindowKeys)
            if (!k.hint.empty()) hints += (hints.empty() ? "" : ", ") + std::string(k.key) + ": " + std::string(k.hint);
        return hints.empty() ? "spritedemo" : "spritedemo (" + hints + ")";
    }

    // Something the machine must hear of before its wait is over.
    bool requested() const {
        return !typed_.empty() || screenshots_ > 0 || records_ > 0 || pauses_ > 0 || quit_status_ != 0;
    }

    // The frame both modes fill: 4:3, or with square pixels mode 13h's shape.
    Shape frame_shape() const { return square_ ? Shape{pc::kScreenWidth, pc::kScreenHeight} : Shape{320, 240}; }

    // The shape the current picture is shown at: 4:3, or its own with square pixels.
    Shape shape() const { return square_ ? Shape{source_width_, source_height_} : Shape{4, 3}; }

    // The ship, as the installed icons draw it, in the window manager's lists.
    void set_icon() {
        SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(kIcon), kIconSize, kIconSize, 32,
                                                               kIconSize * 4, SDL_PIXELFORMAT_ARGB8888);
        if (icon == nullptr) return;
        SDL_SetWindowIcon(window_, icon);
        SDL_FreeSurface(icon);
    }

    // Full screen on or off. With a window manager it is asked for; without
    // one nobody would act on the request (the window would stay as it is
    // while SDL drew for the whole screen), so the window covers the screen
    // itself, without borders, and goes back where it was.
    void set_fullscreen(bool on) {
        if (!own_fullscreen_.has_value()) own_fullscreen_ = !window_manager_running(window_);
        if (!*own_fullscreen_) {
            SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        } else if (on) {
            SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
            SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
            SDL_Rect screen;
            if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &screen) != 0) return;
            SDL_SetWindowBordered(window_, SDL_FALSE);
            SDL_SetWindowPosition(window_, screen.x, screen.y);
            SDL_SetWindowSize(window_, screen.w, screen.h);
            SDL_RaiseWindow(window_);
        } else {
            SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
            SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
            SDL_SetWindowBordered(window_, SDL_TRUE);
        }
        redraw_ = true;
    }

    void show_picture(const pc::Picture& picture) {
        if (picture.width != source_width_ || picture.height != source_height_) resize_source(picture);
        const PixelRect changed = argb_.update(picture);
        if (!visible_) {
            SDL_ShowWindow(window_);
            // Full screen is asked for once the window is mapped: a window
            // manager may ignore the state a window has before that.
            if (fullscreen_) set_fullscreen(true);
            SDL_RaiseWindow(window_);
            visible_ = true;
            redraw_ = true;
        }
        if (changed.empty() && !redraw_) return;
        if (cpu_ && !redraw_) {
            present_changed(changed);
            return;
        }
        if (!cpu_) {
            const SDL_Rect rect{changed.x, changed.y, changed.w, changed.h};
            const uint32_t* first = argb_.pixels() + changed.y * source_width_ + changed.x;
            if (!changed.empty()) SDL_UpdateTexture(screen_, &rect, first, source_width_ * 4);
        }
        present();
    }

    // A picture of the other mode: the screen's texture, the prescale and
    // the CPU's scaler are made for its size, and all is drawn anew.
    void resize_source(const pc::Picture& picture) {
        source_width_ = picture.width;
        source_height_ = picture.height;
        scaler_ = WindowScaler{};
        if (!cpu_) {
            destroy_textures();
            if (!make_textures()) {
                std::fprintf(stderr, "spritedemo: the window cannot make its textures: %s\n", SDL_GetError());
                quit_status_ = 1;
            }
        }
        redraw_ = true;
    }

    // The largest whole multiple of `frame` within 90% of the usable
    // desktop, at least 1 (2 when the desktop's size is unknown).
    int default_scale(const Shape& frame) const {
        SDL_Rect bounds;
        if (SDL_GetDisplayUsableBounds(0, &bounds) != 0) {
            SDL_DisplayMode mode;
            if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return 2;
            bounds.w = mode.w;
            bounds.h = mode.h;
        }
        const int by_width = bounds.w * 9 / 10 / frame.width;
        const int by_height = bounds.h * 9 / 10 / frame.height;
        return std::max(1, std::min(by_width, by_height));
    }

    bool make_textures() {
        screen_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, source_width_,
                                    source_height_);
        if (screen_ == nullptr) return false;
        SDL_SetTextureScaleMode(screen_, SDL_ScaleModeNearest);
        SDL_UpdateTexture(screen_, nullptr, argb_.pixels(), source_width_ * 4);
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(renderer_, &info) == 0) {
            max_texture_width_ = info.max_texture_width;
            max_texture_height_ = info.max_texture_height;
        }
        return true;
    }

    void destroy_textures() {
        if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
        if (screen_ != nullptr) SDL_DestroyTexture(screen_);
        prescaled_ = nullptr;
        screen_ = nullptr;
        prescale_ = 0;
    }

    // The largest rectangle of the picture's shape that fits the output, centred.
    SDL_Rect letterbox(int width, int height) const {
        const Shape s = shape();
        SDL_Rect r;
        if (int64_t{width} * s.height <= int64_t{height} * s.width) {
            r.w = width;
            r.h = static_cast<int>((int64_t{width} * s.height + s.width / 2) / s.width);
        } else {
            r.h = height;
            r.w = static_cast<int>((int64_t{height} * s.width + s.height / 2) / s.height);
        }
        r.x = (width - r.w) / 2;
        r.y = (height - r.h) / 2;
        return r;
    }

    // A render target k times the screen, at least as large as `area`, or null.
    SDL_Texture* prescale_target(const SDL_Rect& area) {
        int k =
            std::max({1, (area.w + source_width_ - 1) / source_width_, (area.h + source_height_ - 1) / source_height_});
        if (max_texture_width_ > 0) k = std::min(k, max_texture_width_ / source_width_);
        if (max_texture_height_ > 0) k = std::min(k, max_texture_height_ / source_height_);
        if (k < 1) return nullptr;
        if (k == prescale_ && prescaled_ != nullptr) return prescaled_;
        if (prescaled_ != nullptr) SDL_DestroyTexture(prescaled_);
        prescaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, source_width_ * k,
                                       source_height_ * k);
        prescale_ = prescaled_ != nullptr ? k : 0;
        if (prescaled_ != nullptr) SDL_SetTextureScaleMode(prescaled_, SDL_ScaleModeLinear);
        return prescaled_;
    }

    // The window's surface, its pixel layout, and the scaler fitted to it;
    // null when the surface is not one this frontend can draw into.
    SDL_Surface* surface() {
        SDL_Surface* s = SDL_GetWindowSurface(window_);
        if (s == nullptr || s->format->BytesPerPixel != 4) return nullptr;
        layout_.red_shift = s->format->Rshift;
        layout_.green_shift = s->format->Gshift;
        layout_.blue_shift = s->format->Bshift;
        layout_.opaque = s->format->Amask;
        const SDL_Rect area = letterbox(s->w, s->h);
        if (area.x != scaler_.area().x || area.y != scaler_.area().y || area.w != scaler_.area().w ||
            area.h != scaler_.area().h)
            scaler_.resize(PixelRect{area.x, area.y, area.w, area.h}, source_width_, source_height_);
        return s;
    }

    void present_changed(const PixelRect& changed) {
        SDL_Surface* s = surface();
        if (s == nullptr) return;
        const PixelRect drawn =
            scaler_.draw(argb_.pixels(), changed, layout_, static_cast<uint8_t*>(s->pixels), s->pitch);
        if (drawn.empty()) return;
        const SDL_Rect rect{drawn.x, drawn.y, drawn.w, drawn.h};
        SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
    }

    void present() {
        redraw_ = false;
        if (!visible_) return;
        if (cpu_) {
            SDL_Surface* s = surface();
            if (s == nullptr) return;
            SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
            scaler_.draw(argb_.pixels(), PixelRect{0, 0, source_width_, source_height_}, layout_,
                         static_cast<uint8_t*>(s->pixels), s->pitch);
            SDL_UpdateWindowSurface(window_);
            return;
        }
        int width = 0, height = 0;
        if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0 || width <= 0 || height <= 0) return;
        const SDL_Rect area = letterbox(width, height);
        SDL_Texture* source = screen_;
        if (SDL_Texture* target = prescale_target(area)) {
            SDL_SetRenderTarget(renderer_, target);
            SDL_RenderCopy(renderer_, screen_, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            source = target;
        }
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, source, nullptr, &area);
        SDL_RenderPresent(renderer_);
    }

    void handle(const SDL_Event& event) {
        switch (event.type) {
            case SDL_QUIT: quit_status_ = kInterruptStatus; break;
            case SDL_WINDOWEVENT:
                switch (event.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: quit_status_ = kInterruptStatus; break;
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_RESTORED: redraw_ = true; break;
                    default: break;
                }
                break;
            case SDL_RENDER_TARGETS_RESET: redraw_ = true; break;
            case SDL_RENDER_DEVICE_RESET:
                if (cpu_) break;
                // The renderer lost its textures; the last picture is made again.
                destroy_textures();
                if (!make_textures()) {
                    std::fprintf(stderr, "spritedemo: the window lost its textures: %s\n", SDL_GetError());
                    quit_status_ = 1;
                }
                redraw_ = true;
                break;
            case SDL_KEYDOWN:
                key_repeat_ = event.key.repeat != 0;
                key_down(event.key.keysym);
                break;
            case SDL_TEXTINPUT:
                // Printable ASCII as the host layout typed it; anything else is dropped.
                for (const char* c = event.text.text; *c != '\0'; ++c)
                    if (*c >= 0x20 && *c <= 0x7E) typed_.push_back(pc::char_key(*c));
                break;
            default: break;
        }
    }

    void key_down(const SDL_Keysym& key) {
        const bool alt = (key.mod & KMOD_ALT) != 0;
        const bool ctrl = (key.mod & KMOD_CTRL) != 0;
        if (alt && (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER)) {
            fullscreen_ = !fullscreen_;
            set_fullscreen(fullscreen_);
            return;
        }
        // The emulator's own keys: the PC never sees them.
        if (key.sym == SDLK_PRINTSCREEN) {
            if (!key_repeat_) ++screenshots_;
            return;
        }
        if (ctrl && key.sym == SDLK_r) {
            // The emulator's record key: starts a recording, or stops it.
            if (!key_repeat_) ++records_;
            return;
        }
        if (key.sym == SDLK_PAUSE) {
            if (!key_repeat_) ++pauses_;
            return;
        }
        if (ctrl && key.sym == SDLK_c) {
            quit_status_ = kInterruptStatus;
            return;
        }
        if (auto pc_key_typed = pc_key(key.sym)) typed_.push_back(pc::key_word(*pc_key_typed));
    }

    pc::RefreshClock clock_;
    const bool square_;
    const int scale_;
    bool fullscreen_;
    const Render render_;
    bool cpu_ = false;  // drawing on the CPU into the window's surface
    WindowScaler scaler_;
    PixelLayout layout_;
    bool sdl_up_ = true;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* screen_ = nullptr;     // the last picture, at its own size
    SDL_Texture* prescaled_ = nullptr;  // k times that, a render target
    int prescale_ = 0;
    int max_texture_width_ = 0;
    int max_texture_height_ = 0;
    // Full screen is the window's own doing (no window manager); known once asked.
    std::optional<bool> own_fullscreen_;
    SDL_Rect windowed_{};  // where the window was before it covered the screen
    bool visible_ = false;
    bool redraw_ = false;
    bool paused_ = false;
    bool ended_ = false;  // the program ended; the last text screen is held
    int source_width_ = pc::kScreenWidth, source_height_ = pc::kScreenHeight;
    RgbPicture argb_;  // the picture as 0xAARRGGBB
    std::vector<pc::KeyWord> typed_;
    int screenshots_ = 0;  // Print Screen presses not yet handed over
    int records_ = 0;      // Ctrl+R presses not yet handed over
    int pauses_ = 0;       // Pause presses not yet handed over
    bool key_repeat_ = false;
    int quit_status_ = 0;
};

// The video drivers that can show a window here, in SDL's order of
// preference, comma-separated; a driver named in SDL_VIDEODRIVER is used as
// asked. Left out: those that draw nowhere, and Wayland when it has no
// socket directory (its library would only complain on standard error).
std::string display_drivers() {
    if (const char* asked = SDL_getenv("SDL_VIDEODRIVER"); asked != nullptr && *asked != '\0') return asked;
    const char* runtime_dir = SDL_getenv("XDG_RUNTIME_DIR");
    const char* wayland_display = SDL_getenv("WAYLAND_DISPLAY");
    const bool wayland_reachable = (runtime_dir != nullptr && *runtime_dir != '\0') ||
                                   (wayland_display != nullptr && wayland_display[0] == '/') ||
                                   SDL_getenv("WAYLAND_SOCKET") != nullptr;
    std::string list;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const std::string name = SDL_GetVideoDriver(i);
        if (name == "offscreen" || name == "dummy" || name == "evdev") continue;
        if (name == "wayland" && !wayland_reachable) continue;
        if (!list.empty()) list += ',';
        list += name;
    }
    return list;
}

std::unique_ptr<pc::Host> open_window(const Settings& options, std::string& error) {
    // The machine handles SIGINT and SIGTERM itself; SDL must leave them be.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    const std::string drivers = display_drivers();
    if (drivers.empty()) {
        error = "the window frontend cannot open a display (no display found)";
        return nullptr;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::string tried = drivers;
        for (size_t comma = tried.find(','); comma != std::string::npos; comma = tried.find(',', comma + 2))
            tried.replace(comma, 1, ", ");
        error = "the window frontend cannot open a display (tried " + tried + "): " + SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    auto window = std::make_unique<Window>(options);
    if (!window->open(error)) {
        error = "the window frontend " + error;
        window->shutdown();
        return nullptr;
    }
    return window;
}

}  // namespace

}  // namespace frontend

extern "C" __attribute__((visibility("default"))) const char* const spritedemo_module_version = SPRITEDEMO_VERSION;

extern "C" __attribute__((visibility("default"))) const frontend::WindowModule* spritedemo_window_module() {
    static const frontend::WindowModule module{frontend::open_window};
    return &module;
}

#endif
