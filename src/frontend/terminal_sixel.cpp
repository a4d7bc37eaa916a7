/*
 * Encodes the part of the picture that shows changed source pixels as one sixel image. resize()
 * stores the source of each shown column and row; draw() searches those maps backwards for the
 * area to redraw, assigns registers to the palette indices found there, then writes the image in
 * bands of six rows, one pass for each colour present. draw() keeps nothing between calls, so each
 * image defines its own registers. The place needs positive cell sizes, as draw() divides by them.
 */
#include "frontend/terminal_sixel.h"

#include <algorithm>
#include <iterator>

#include "platform/host.h"

namespace frontend::term {
namespace {

constexpr int kWidth = pc::kScreenWidth, kHeight = pc::kScreenHeight;

// An 8-bit component in sixel's percents, rounded.
int percent(uint32_t v) { return static_cast<int>((v * 100 + 127) / 255); }

// One colour's sixels of a band, run-length coded.
void sixel_runs(const uint8_t* bits, int count, std::string& out) {
    for (int i = 0; i < count;) {
        int j = i + 1;
        while (j < count && bits[j] == bits[i]) ++j;
        // The six bits, top row lowest, are offset by 63 into printable characters: '?' is an
        // empty column and '~' a full one.
        const char c = static_cast<char>(63 + bits[i]);
        const int run = j - i;
        // A repeat takes at least three bytes ("!", count, character), so it saves nothing before
        // a run of four.
        if (run >= 4)
            out += "!" + std::to_string(run) + c;
        else
            out.append(static_cast<size_t>(run), c);
        i = j;
    }
}

}  // namespace

SixelImage::SixelImage(int registers) : registers_(registers > 0 ? std::min(registers, 256) : 256) {}

void SixelImage::resize(const PixelPlace& place) {
    place_ = place;
    columns_ = nearest_sources(place.width, kWidth);
    rows_ = nearest_sources(place.height, kHeight);
}

PixelRect SixelImage::draw(const uint8_t* pixels, const uint32_t* rgb, const PixelRect& changed,
                           std::string& out) const {
    // The picture's columns and rows that show changed source pixels,
    // widened to whole cells: an image starts at its cursor cell's corner.
    const int cw = place_.cell_width, ch = place_.cell_height;
    // Finds the shown pixels whose source lies in from..to, both included, then moves the ends
    // outwards to cell edges counted from the text area's corner. With cells of 8, origin 16 and
    // pixels 13 to 21, begin becomes 8 and end 24. `begin` stays at or above 0 because the origin
    // is itself a multiple of the cell; `end` is cut at the picture's edge, which may lie inside a
    // cell.
    auto span = [](const std::vector<int>& map, int from, int to, int cell, int origin, int size, int& begin,
                   int& end) {
        begin = static_cast<int>(std::lower_bound(map.begin(), map.end(), from) - map.begin());
        end = static_cast<int>(std::upper_bound(map.begin(), map.end(), to) - map.begin());
        begin -= (origin + begin) % cell;
        end = std::min(size, end + (cell - (origin + end) % cell) % cell);
    };
    int x0, x1, y0, y1;
    span(columns_, changed.x, changed.x + changed.w - 1, cw, place_.left, place_.width, x0, x1);
    span(rows_, changed.y, changed.y + changed.h - 1, ch, place_.top, place_.height, y0, y1);
    // A shrunk picture can skip source pixels, so a change may have no shown pixel at all.
    if (x0 >= x1 || y0 >= y1) return {};
    const int w = x1 - x0, h = y1 - y0;

    // Colour registers in order of first use; past the terminal's number,
    // a colour takes the nearest register's.
    int slot_of[256];
    std::fill(std::begin(slot_of), std::end(slot_of), -1);
    std::vector<uint32_t> colours;
    for (int y = y0; y < y1; ++y) {
        const size_t row = static_cast<size_t>(rows_[static_cast<size_t>(y)]) * kWidth;
        for (int x = x0; x < x1; ++x) {
            const size_t at = row + static_cast<size_t>(columns_[static_cast<size_t>(x)]);
            const uint8_t index = pixels[at];
            // The first pixel met with an index settles its register, so `rgb` must give every
            // pixel of that index the same colour.
            if (slot_of[index] >= 0) continue;
            const uint32_t c = rgb[at];
            int best = -1;
            int64_t best_distance = 0;
            for (size_t s = 0; s < colours.size(); ++s) {
                auto d = [&](int shift) {
                    const int64_t e = int64_t{(colours[s] >> shift) & 0xFF} - ((c >> shift) & 0xFF);
                    return e * e;
                };
                const int64_t distance = d(16) + d(8) + d(0);
                if (best < 0 || distance < best_distance) {
                    best = static_cast<int>(s);
                    best_distance = distance;
                }
            }
            // A colour equal to one already held shares its register, whatever its index.
            // Otherwise it gets a new one while there is room, and the nearest by squared RGB
            // distance after that.
            if (best < 0 || (best_distance != 0 && static_cast<int>(colours.size()) < registers_)) {
                best = static_cast<int>(colours.size());
                colours.push_back(c);
            }
            slot_of[index] = best;
        }
    }

    // Both divisions are exact, since span() put the corner on a cell edge.
    cursor_to((place_.left + x0) / cw, (place_.top + y0) / ch, out);
    // 1:1 pixels; pixels left at 0 keep what the screen shows.
    out += "\x1bP9;1q\"1;1;" + std::to_string(w) + ";" + std::to_string(h);
    for (size_t s = 0; s < colours.size(); ++s)
        out += "#" + std::to_string(s) + ";2;" + std::to_string(percent(colours[s] >> 16)) + ";" +
               std::to_string(percent((colours[s] >> 8) & 0xFF)) + ";" + std::to_string(percent(colours[s] & 0xFF));

    // Each band of six rows: every colour in it, as the columns where it
    // stands (one bit a row), from the left to its last column.
    std::vector<uint8_t> bits(colours.size() * static_cast<size_t>(w), 0);
    // The rightmost column each colour reaches in the current band, or -1 where it does not occur.
    std::vector<int> last(colours.size(), -1);
    for (int band = y0; band < y1; band += 6) {
        for (int k = 0; k < 6 && band + k < y1; ++k) {
            const uint8_t* row = pixels + static_cast<size_t>(rows_[static_cast<size_t>(band + k)]) * kWidth;
            for (int x = 0; x < w; ++x) {
                const int s = slot_of[row[columns_[static_cast<size_t>(x0 + x)]]];
                bits[static_cast<size_t>(s) * w + x] |= static_cast<uint8_t>(1 << k);
                last[static_cast<size_t>(s)] = std::max(last[static_cast<size_t>(s)], x);
            }
        }
        // '-' goes down to the next band, while '$' returns to the left edge of the same band so
        // that the next colour fills in the columns its predecessors left empty.
        if (band != y0) out += '-';
        bool first = true;
        for (size_t s = 0; s < colours.size(); ++s) {
            if (last[s] < 0) continue;
            if (!first) out += '$';
            first = false;
            out += "#" + std::to_string(s);
            uint8_t* b = &bits[s * static_cast<size_t>(w)];
            sixel_runs(b, last[s] + 1, out);
            // Nothing was set beyond last[s], so clearing up to there leaves the buffer all zero
            // for the next band.
            std::fill(b, b + last[s] + 1, uint8_t{0});
            last[s] = -1;
        }
    }
    // Ends the image's control string; without it the terminal would take the bytes that follow as
    // image data.
    out += "\x1b\\";
    return PixelRect{x0, y0, w, h};
}

}  // namespace frontend::term
