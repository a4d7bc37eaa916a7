// Pixel pictures on terminals that can show them, without I/O.
// Owns the questions a terminal is asked at start and the reading of its
// answers (whether it speaks sixel or the kitty graphics protocol, its size
// in pixels), the picture's place in the terminal's pixels, and the two
// encoders: sixel, where each colour is given in percents, and the kitty
// protocol, which takes RGB bytes. Each draws the whole picture, then only
// the rectangle that changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/window_scaler.h"
#include "platform/host.h"

namespace frontend::term {

enum class Graphics { blocks, sixel, kitty };

// ---------------------------------------------------------------------------
// Detection

// The questions, in the order terminals answer them: the kitty protocol's
// query (an image of one pixel, not kept), the text area's size in pixels
// (CSI 14 t) and a cell's (CSI 16 t), the sixel colour registers and largest
// image (XTSMGRAPHICS), and last the primary device attributes (CSI c),
// which every terminal answers, so its answer ends the wait.
inline constexpr std::string_view kGraphicsQueries =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
    "\x1b[14t\x1b[16t\x1b[?1;1;0S\x1b[?2;1;0S\x1b[c";

// The identifier of the query, which kitty repeats in its answer.
inline constexpr int kKittyQueryId = 31;

// What a terminal said about itself (0: not said).
struct TerminalAnswers {
    bool attributes = false;                // the device attributes came: nothing more will
    bool sixel = false;                     // they list 4
    bool kitty = false;                     // it answered the kitty query with OK
    int text_width = 0, text_height = 0;    // pixels of the text area
    int cell_width = 0, cell_height = 0;    // pixels of a cell
    int colour_registers = 0;               // sixel colour registers
    int sixel_width = 0, sixel_height = 0;  // the largest sixel image
    bool operator==(const TerminalAnswers&) const = default;
};

// Reads what a terminal sends: its answers to the questions above are noted
// and taken out, and every other byte is handed on as typed, in order, at
// any time (an answer that comes late is never taken for keys). An escape
// sequence cut off at the end of a read is held until the rest comes; one
// that stays cut off is handed on once kHoldTimeout has passed (the key
// decoder then sees the bytes at the time they came). An application
// program command (ESC _, the kitty answer's form) is never typed: an
// unfinished one is dropped after kStringTimeout without a byte.
class AnswerReader {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kHoldTimeout{50};
    static constexpr std::chrono::milliseconds kStringTimeout{500};

    void feed(std::string_view bytes, Time now, std::string& typed);
    // Hands on what was held past its time; `since` is when it came.
    void expire(Time now, std::string& typed, Time& since);
    // When expire() should be called if no byte comes first.
    std::optional<Time> deadline() const;

    const TerminalAnswers& answers() const { return answers_; }

private:
    enum class State { ground, escape, csi, csi_passing, string, string_escape };
    static constexpr size_t kMaxHeld = 64;      // a longer CSI is not an answer
    static constexpr size_t kMaxString = 4096;  // of an APC, the rest is dropped

    void byte(char b, std::string& typed);
    void csi_final(char final, std::string& typed);
    void string_end();

    State state_ = State::ground;
    std::string held_;    // the escape sequence so far
    std::string string_;  // the APC's body
    Time since_{};
    TerminalAnswers answers_;
};

// What is shown: `forced` when the user chose, else kitty when the terminal
// answered its query, else sixel when it lists it, else half blocks; and
// half blocks unless the terminal's pixel size is known.
Graphics choose_graphics(std::optional<Graphics> forced, const TerminalAnswers& answers, bool pixel_size_known);

// ---------------------------------------------------------------------------
// Place

// Where the picture goes, in the pixels of the terminal's text area.
struct PixelPlace {
    int cell_width = 0, cell_height = 0;
    int left = 0, top = 0;      // the picture's top-left pixel
    int width = 0, height = 0;  // its size on screen
    bool empty() const { return width <= 0 || height <= 0; }
    int column() const { return left / cell_width; }  // the cell holding the top-left
    int row() const { return top / cell_height; }
    bool operator==(const PixelPlace&) const = default;
};

// The largest pictures drawn, whatever size a terminal says it has.
inline constexpr int kMaxPixelWidth = 4096, kMaxPixelHeight = 4096;

// The largest picture of shape aspect_w : aspect_h that fits in cols x rows
// cells of cell_width x cell_height pixels, and in max_width x max_height
// (0: no bound but kMaxPixel*), centred. For sixel its top-left is a cell's
// (an image is drawn from the cursor's cell) and the last row is left free:
// an image that reaches it makes the terminal scroll.
PixelPlace fit_pixels(Graphics protocol, int cols, int rows, int cell_width, int cell_height, int aspect_w,
                      int aspect_h, int max_width = 0, int max_height = 0);

// Nearest sampling: the source pixel shown at each of `out` pixels, the one
// whose area holds the pixel's centre, so that where the ratio is not whole
// the repeats alternate evenly.
std::vector<int> nearest_sources(int out, int source);

// ---------------------------------------------------------------------------
// Pictures

// The sequence that deletes every kitty image (and frees its data).
inline constexpr std::string_view kKittyDeleteAll = "\x1b_Ga=d,d=A,q=2\x1b\\";
// The id of the one kitty image shown.
inline constexpr int kKittyImageId = 1;

// What a terminal shows of the picture, and the bytes that change it.
class PixelScreen {
public:
    // `registers`: the sixel colour registers the terminal has (0: not
    // known, taken as 256).
    PixelScreen(Graphics protocol, int registers);

    // A new place: the next update clears the screen and draws all.
    void resize(const PixelPlace& place);
    // What the terminal shows is not known (it was used by others).
    void forget() { known_ = false; }
    const PixelPlace& place() const { return place_; }

    // Appends the bytes that turn what the terminal shows into `picture`:
    // the first time (and after resize or forget) the screen is cleared and
    // the whole picture drawn; then only the rectangle that changed, in
    // terminal pixels widened to whole cells for sixel. Returns the
    // rectangle drawn, relative to the picture (empty when nothing changed).
    PixelRect update(const pc::Picture& picture, std::string& out);

private:
    PixelRect draw_sixel(const pc::Picture& picture, const PixelRect& changed, std::string& out) const;
    PixelRect draw_kitty(const PixelRect& changed, bool whole, std::string& out);

    Graphics protocol_;
    int registers_;
    PixelPlace place_;
    bool known_ = false;
    std::vector<uint32_t> shown_;  // 0x00rrggbb of what the terminal shows, 320 x 200
    std::vector<uint32_t> next_;
    std::vector<int> columns_, rows_;  // sixel: the source of each picture column and row
    WindowScaler scaler_;              // kitty: crisp scaling, as the window's
    std::vector<uint32_t> scaled_;     // kitty: the picture as shown
};

}  // namespace frontend::term
