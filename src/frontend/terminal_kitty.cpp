#include "frontend/terminal_kitty.h"

#if SPRITEDEMO_HAVE_ZLIB
#include <zlib.h>
#endif

#include <algorithm>

#include "platform/host.h"

namespace frontend::term {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void base64(const uint8_t* p, size_t n, std::string& out) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t{p[i]} << 16 | uint32_t{p[i + 1]} << 8 | p[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += kBase64[(v >> k) & 63];
    }
    if (i < n) {
        uint32_t v = uint32_t{p[i]} << 16;
        if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// Row `y` of `rect` in `pixels` (0x00rrggbb, `width` a row) as RGB bytes.
void rgb_row(const std::vector<uint32_t>& pixels, int width, const PixelRect& rect, int y, uint8_t* row) {
    const uint32_t* p = &pixels[static_cast<size_t>(y) * width + rect.x];
    for (int x = 0; x < rect.w; ++x, row += 3) {
        row[0] = static_cast<uint8_t>(p[x] >> 16);
        row[1] = static_cast<uint8_t>(p[x] >> 8);
        row[2] = static_cast<uint8_t>(p[x]);
    }
}

// The RGB bytes of `rect` compressed as zlib does (RFC 1950), a row at a
// time; empty when they do not come out smaller (or zlib fails).
std::vector<uint8_t> deflated(const std::vector<uint32_t>& pixels, int width, const PixelRect& rect) {
#if !SPRITEDEMO_HAVE_ZLIB
    (void)pixels, (void)width, (void)rect;
    return {};
#else
    const size_t raw = static_cast<size_t>(rect.w) * rect.h * 3;
    std::vector<uint8_t> row(static_cast<size_t>(rect.w) * 3), out;
    z_stream z{};
    // The fastest level: a picture of repeated pixels and rows shrinks to a
    // few per cent at any level, and a large one is deflated in milliseconds.
    if (deflateInit(&z, 1) != Z_OK) return {};
    uint8_t buffer[16384];
    bool ok = true;
    for (int y = rect.y; ok && y < rect.y + rect.h; ++y) {
        rgb_row(pixels, width, rect, y, row.data());
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == rect.y + rect.h ? Z_FINISH : Z_NO_FLUSH;
        int result;
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            result = deflate(&z, flush);
            out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        } while (z.avail_out == 0 && result == Z_OK);
        ok = result != Z_STREAM_ERROR && out.size() < raw;
    }
    deflateEnd(&z);
    if (!ok) return {};
    return out;
#endif
}

// The RGB bytes of `rect` in `pixels` (0x00rrggbb, `width` a row) as kitty
// commands of at most 4096 base64 characters each, `keys` with the first:
// compressed (o=z) when that is smaller.
void kitty_chunks(const std::vector<uint32_t>& pixels, int width, const PixelRect& rect, std::string keys,
                  std::string& out) {
    std::vector<uint8_t> bytes = deflated(pixels, width, rect);
    if (!bytes.empty()) {
        keys += ",o=z";
    } else {
        bytes.resize(static_cast<size_t>(rect.w) * rect.h * 3);
        for (int y = rect.y; y < rect.y + rect.h; ++y)
            rgb_row(pixels, width, rect, y, &bytes[static_cast<size_t>(y - rect.y) * rect.w * 3]);
    }
    constexpr size_t kChunk = 3072;  // 4096 characters of base64
    for (size_t at = 0; at < bytes.size() || at == 0; at += kChunk) {
        const size_t n = std::min(kChunk, bytes.size() - at);
        const bool more = at + n < bytes.size();
        out += "\x1b_G";
        out += at == 0 ? keys + "," : std::string();
        out += more ? "m=1" : "m=0";
        if (at != 0) out += ",q=2";
        out += ';';
        base64(bytes.data() + at, n, out);
        out += "\x1b\\";
        if (bytes.empty()) break;
    }
}

}  // namespace

void KittyImage::resize(const PixelPlace& place) {
    place_ = place;
    scaler_.resize(PixelRect{0, 0, place.width, place.height}, pc::kScreenWidth, pc::kScreenHeight);
    scaled_.assign(place.empty() ? 0 : static_cast<size_t>(place.width) * place.height, 0);
}

PixelRect KittyImage::draw(const uint32_t* rgb, const PixelRect& changed, bool whole, std::string& out) {
    PixelLayout layout;
    layout.opaque = 0;
    PixelRect drawn = scaler_.draw(rgb, changed, layout, reinterpret_cast<uint8_t*>(scaled_.data()),
                                   place_.width * static_cast<int>(sizeof(uint32_t)));
    if (drawn.empty()) return {};
    const std::string id = "i=" + std::to_string(kKittyImageId);
    if (whole) {
        // Placed at its exact pixel: the cursor's cell, then the offset in
        // it; the cursor is left where it is.
        cursor_to(place_.column(), place_.row(), out);
        kitty_chunks(scaled_, place_.width, drawn,
                     "a=T,f=24," + id + ",p=1,s=" + std::to_string(place_.width) + ",v=" +
                         std::to_string(place_.height) + ",X=" + std::to_string(place_.left % place_.cell_width) +
                         ",Y=" + std::to_string(place_.top % place_.cell_height) + ",C=1,q=2",
                     out);
    } else {
        // The changed rectangle written into the shown image, in pieces of
        // at most 1024 pixels: kitty (0.26) drops a frame edit sent in
        // chunks, so each piece is one command of its own.
        constexpr int kPiece = 1024;
        const int rows = std::max(1, kPiece / drawn.w);
        for (int y = drawn.y; y < drawn.y + drawn.h; y += rows)
            for (int x = drawn.x; x < drawn.x + drawn.w; x += kPiece) {
                const PixelRect piece{x, y, std::min(kPiece, drawn.x + drawn.w - x),
                                      std::min(rows, drawn.y + drawn.h - y)};
                kitty_chunks(scaled_, place_.width, piece,
                             "a=f,r=1," + id + ",f=24,x=" + std::to_string(piece.x) + ",y=" + std::to_string(piece.y) +
                                 ",s=" + std::to_string(piece.w) + ",v=" + std::to_string(piece.h) + ",q=2",
                             out);
            }
    }
    return drawn;
}

}  // namespace frontend::term
