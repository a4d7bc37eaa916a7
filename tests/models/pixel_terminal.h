// A small terminal that shows pixels, for the tests, written apart from the
// frontend so that it checks the frontend's bytes rather than repeating
// them. Owns the text area's pixels a byte stream leaves: the cursor, sixel
// images painted into the text area, kitty images placed over it and edited,
// and the faults a real terminal would misread or refuse.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace pixels {

struct Rgb {
    int r = -1, g = -1, b = -1;  // -1: the terminal's own blank
    bool operator==(const Rgb&) const = default;
    bool blank() const { return r < 0; }
};
std::ostream& operator<<(std::ostream& o, const Rgb& c);

// A rectangle of terminal pixels.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rect& r);

struct KittyImage {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    int left = 0, top = 0;  // where placed, in terminal pixels
    bool placed = false;
};

// A terminal of cols x rows cells of cw x ch pixels. It knows CUP, SGR 0,
// ED 2 (everything blank, kitty images too), sixel images (DCS q) and the
// kitty commands the encoder sends (a=T, a=f on frame 1, a=d). Anything else
// is a fault, as is a pixel painted off the screen or in the last row (where
// a sixel image would scroll), or a kitty chunk over 4096 characters.
struct Terminal {
    Terminal(int c, int r, int w, int h) : cols(c), rows(r), cw(w), ch(h), screen(static_cast<size_t>(c) * w * r * h) {}
    int cols, rows, cw, ch;
    int row = 0, col = 0;
    std::vector<Rgb> screen;  // the text area's pixels (sixel paints here)
    std::map<int, KittyImage> images;
    int sixel_images = 0, kitty_commands = 0, registers_defined = 0, clears = 0;
    Rect last_image;                     // the last image's rectangle, in terminal pixels
    std::string kitty_keys, kitty_data;  // a chunked command so far
    bool edit_started = false;           // last_image gathers the pieces of an edit

    int width() const { return cols * cw; }
    int height() const { return rows * ch; }

    // What shows: kitty images over the text area's pixels.
    Rgb at(int x, int y) const;

    // Applies `bytes`; "" when every byte was understood, else the fault.
    std::string apply(const std::string& s);

private:
    std::string paint(int x, int y, Rgb c);
    std::string sixel(const std::string& body);
    std::string kitty(const std::string& body);
    static std::map<std::string, std::string> keys_of(const std::string& keys);
};

}  // namespace pixels
