// The window's CPU scaler: nearest prescale, then linear, for changed pixels only.
#include "frontend/window_scaler.h"

#include <algorithm>

namespace frontend {

// Redraws a changed part of a source picture into its scaled place in an output buffer, using
// tables instead of a real enlarged picture. resize must come first: it picks the whole prescale
// factor and fills one table for columns and one for rows, each entry naming two source pixels and
// a weight. draw then clips the change, finds through reach the output span it touches, blends two
// source rows into a line buffer and blends that line across. Both table indices never decrease
// along an axis, which the span search and the line buffer rely on.
std::vector<WindowScaler::Tap> WindowScaler::taps(int output, int source, int k) {
    // Output pixel i's centre, in the prescaled picture of source * k texels:
    // u = (i + 1/2) * source * k / output - 1/2. Texel t holds source pixel
    // t / k. Computed in integers, in units of 1 / (2 * output).
    std::vector<Tap> t(static_cast<size_t>(output));
    const int64_t texels = int64_t{source} * k;
    for (int i = 0; i < output; ++i) {
        const int64_t num = (2 * int64_t{i} + 1) * texels - output;  // 2 * output * u
        const int64_t den = 2 * int64_t{output};
        // Division truncates toward zero, so a negative position is handled apart and held at the
        // first texel.
        int64_t t0 = num >= 0 ? num / den : -1;
        int64_t frac = num >= 0 ? num % den : 0;
        if (t0 < 0) {
            t0 = 0;
            frac = 0;
        }
        int64_t t1 = std::min(t0 + 1, texels - 1);
        if (t0 >= texels - 1) {
            t0 = t1 = texels - 1;
            frac = 0;
        }
        // With output 480, source 320 and k 2, pixel 1 has num 1440 and den 960, so t0 is 1 and
        // frac 480: source pixels 0 and 1, weight 128. Pixel 0 has both texels in source pixel 0,
        // so its weight of 43 changes nothing.
        t[static_cast<size_t>(i)] =
            Tap{static_cast<int>(t0 / k), static_cast<int>(t1 / k), static_cast<int>((frac * 256 + den / 2) / den)};
    }
    return t;
}

void WindowScaler::resize(const PixelRect& area, int source_width, int source_height) {
    area_ = area;
    source_width_ = source_width;
    source_height_ = source_height;
    columns_.clear();
    rows_.clear();
    if (area.empty()) return;
    // The smallest whole factor whose prescaled picture covers the area.
    const int k =
        std::max({1, (area.w + source_width - 1) / source_width, (area.h + source_height - 1) / source_height});
    columns_ = taps(area.w, source_width, k);
    rows_ = taps(area.h, source_height, k);
}

void WindowScaler::reach(const std::vector<Tap>& t, int from, int to, int& begin, int& end) {
    // If nothing matches, these values leave begin above end, which draw tests as an empty span.
    begin = static_cast<int>(t.size());
    end = -1;
    for (int i = 0; i < static_cast<int>(t.size()); ++i) {
        const Tap& tap = t[static_cast<size_t>(i)];
        if (tap.second >= from && tap.first <= to) {
            begin = std::min(begin, i);
            end = i;
        }
    }
}

PixelRect WindowScaler::draw(const uint32_t* rgb, const PixelRect& changed, const PixelLayout& layout, uint8_t* out,
                             int pitch) const {
    if (area_.empty() || changed.empty()) return {};
    const int sx0 = std::max(0, changed.x), sy0 = std::max(0, changed.y);
    const int sx1 = std::min(source_width_ - 1, changed.x + changed.w - 1);
    const int sy1 = std::min(source_height_ - 1, changed.y + changed.h - 1);
    if (sx0 > sx1 || sy0 > sy1) return {};
    int x0, x1, y0, y1;
    reach(columns_, sx0, sx1, x0, x1);
    reach(rows_, sy0, sy1, y0, y1);
    if (x0 > x1 || y0 > y1) return {};

    auto blend = [](uint32_t a, uint32_t b, int w, int shift) {
        const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
        // The weights add up to 256 and 128 rounds to nearest: 0 and 255 at weight 128 give 128.
        return static_cast<uint32_t>((ca * (256 - w) + cb * w + 128) >> 8);
    };
    std::vector<uint32_t> line(static_cast<size_t>(source_width_));
    for (int y = y0; y <= y1; ++y) {
        const Tap& row = rows_[static_cast<size_t>(y)];
        // The rows read can lie just outside the changed rectangle, so rgb must hold the whole
        // picture.
        const uint32_t* top = rgb + static_cast<size_t>(row.first) * source_width_;
        const uint32_t* bottom = rgb + static_cast<size_t>(row.second) * source_width_;
        // The row blend of the source columns this output row needs.
        const int first_column = columns_[static_cast<size_t>(x0)].first;
        const int last_column = columns_[static_cast<size_t>(x1)].second;
        for (int c = first_column; c <= last_column; ++c) {
            const uint32_t a = top[c], b = bottom[c];
            line[static_cast<size_t>(c)] =
                row.weight == 0 || a == b
                    ? a
                    : blend(a, b, row.weight, 16) << 16 | blend(a, b, row.weight, 8) << 8 | blend(a, b, row.weight, 0);
        }
        // out is the start of the whole output, not of the area; pitch counts bytes, while area_.x
        // counts pixels.
        auto* dest = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(area_.y + y) * pitch) + area_.x;
        for (int x = x0; x <= x1; ++x) {
            const Tap& column = columns_[static_cast<size_t>(x)];
            const uint32_t a = line[static_cast<size_t>(column.first)], b = line[static_cast<size_t>(column.second)];
            uint32_t r, g, bl;
            if (column.weight == 0 || a == b) {
                r = (a >> 16) & 0xFF;
                g = (a >> 8) & 0xFF;
                bl = a & 0xFF;
            } else {
                r = blend(a, b, column.weight, 16);
                g = blend(a, b, column.weight, 8);
                bl = blend(a, b, column.weight, 0);
            }
            dest[x] = layout.opaque | r << layout.red_shift | g << layout.green_shift | bl << layout.blue_shift;
        }
    }
    return PixelRect{area_.x + x0, area_.y + y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace frontend
