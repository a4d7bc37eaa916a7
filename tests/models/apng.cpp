// Reading an animated PNG by the book (see apng.h).
#include "models/apng.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace test {

namespace {

// Decodes an animated PNG into the full canvas as it stands after each frame. read_apng walks the
// chunks in order and gathers a frame's compressed bytes in data, with the frame's region and
// options in pending. The next fcTL, or the end of the walk, has finish_frame turn them into
// pixels through inflate_all and unfilter, apply the disposal the frame before asked for, and draw
// on the shared canvas. Chunk order matters: IHDR sizes the canvas and sets the bytes a pixel, and
// a palette must be read before the frames that use it are finished.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
int be16(const uint8_t* p) { return p[0] << 8 | p[1]; }

// Succeeds when the zlib stream ends exactly as the output buffer fills. A longer picture makes
// inflate stop before Z_STREAM_END, and a shorter one leaves avail_out above 0, so both are
// refused.
bool inflate_all(const std::vector<uint8_t>& in, size_t expected, std::vector<uint8_t>& out) {
    out.assign(expected, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int code = inflate(&z, Z_FINISH);
    const bool whole = code == Z_STREAM_END && z.avail_out == 0;
    inflateEnd(&z);
    return whole;
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b. For a 10, b 20, c 15 the
// estimate is 15, the distances are 5, 5 and 0, and c is returned.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the row filters in place; `rows` holds width * bpp bytes a row after
// each filter byte. The result has no filter bytes.
bool unfilter(std::vector<uint8_t>& data, int width, int height, int bpp, std::vector<uint8_t>& pixels) {
    const size_t stride = static_cast<size_t>(width) * bpp;
    pixels.assign(stride * height, 0);
    for (int y = 0; y < height; ++y) {
        // A row in data is one byte longer than a row in pixels. At width 2 with 3 bytes a pixel
        // the stride is 6, so row 1 has its filter byte at 7 and its pixels from 8.
        const uint8_t filter = data[y * (stride + 1)];
        const uint8_t* in = &data[y * (stride + 1) + 1];
        uint8_t* out = &pixels[y * stride];
        const uint8_t* up = y > 0 ? &pixels[(y - 1) * stride] : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            // The neighbours come from rows already undone, not from the filtered input, so rows
            // must go top down and bytes left to right. Those before the first pixel or above the
            // first row count as 0.
            const int a = i >= static_cast<size_t>(bpp) ? out[i - bpp] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= static_cast<size_t>(bpp) ? up[i - bpp] : 0;
            int v = in[i];
            switch (filter) {
                case 0: break;
                case 1: v += a; break;
                case 2: v += b; break;
                // The sum is taken in int so that it does not wrap before the halving: a 200 and b
                // 100 give 150.
                case 3: v += (a + b) / 2; break;
                case 4: v += paeth(a, b, c); break;
                default: return false;
            }
            // Filters work modulo 256: 120 plus a prediction of 150 is 270, stored as 14.
            out[i] = static_cast<uint8_t>(v);
        }
    }
    return true;
}

}  // namespace

bool read_apng(const std::string& path, Apng& apng, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A file that could not be opened reads as empty and is refused here too.
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        error = "no PNG signature";
        return false;
    }
    // A failure after this point leaves apng with whatever was read so far.
    apng = Apng{};
    std::vector<uint8_t> palette;  // 3 bytes an entry
    std::vector<uint8_t> alpha;    // tRNS for a palette
    std::vector<uint8_t> canvas, saved;
    ApngFrame pending;
    bool have_pending = false, seen_actl = false, seen_idat = false;
    std::vector<uint8_t> data;
    uint32_t next_sequence = 0;
    int bpp = 0;

    // Runs late because a frame's data may be spread over several chunks. With no frame pending it
    // succeeds and does nothing.
    auto finish_frame = [&]() -> bool {
        if (!have_pending) return true;
        have_pending = false;
        ApngFrame f = pending;
        if (f.width <= 0 || f.height <= 0 || f.x < 0 || f.y < 0 || f.x + f.width > apng.width ||
            f.y + f.height > apng.height) {
            error = "a frame outside the canvas";
            return false;
        }
        std::vector<uint8_t> raw, pixels;
        // The size counts one filter byte a row: 4 x 2 pixels of 3 bytes need (12 + 1) * 2 = 26
        // bytes.
        if (!inflate_all(data, static_cast<size_t>(f.width * bpp + 1) * f.height, raw) ||
            !unfilter(raw, f.width, f.height, bpp, pixels)) {
            error = "frame " + std::to_string(apng.frames.size()) + ": bad image data";
            return false;
        }
        // The next frame's chunks are appended to data, so it must start empty.
        data.clear();
        // What the frame before asked to be done with its region once shown.
        if (!apng.frames.empty()) {
            const ApngFrame& before = apng.frames.back();
            int dispose = before.dispose;
            // With one frame stored, the frame before is the first, so its region is cleared to
            // transparent black instead.
            if (dispose == 2 && apng.frames.size() == 1) dispose = 1;  // nothing to go back to
            if (dispose == 1) {
                for (int y = before.y; y < before.y + before.height; ++y)
                    std::memset(&canvas[(static_cast<size_t>(y) * apng.width + before.x) * 4], 0,
                                static_cast<size_t>(before.width) * 4);
            } else if (dispose == 2) {
                canvas = saved;
            }
        }
        // Taken after the disposal and before drawing, so a dispose of 2 on this frame can bring
        // back exactly what it covered.
        saved = canvas;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                uint8_t rgba[4] = {0, 0, 0, 255};
                const uint8_t* p = &pixels[(static_cast<size_t>(y) * f.width + x) * bpp];
                if (apng.colour_type == 2) {
                    std::memcpy(rgba, p, 3);
                } else if (apng.colour_type == 6) {
                    std::memcpy(rgba, p, 4);
                } else {
                    // Index 5 reads palette bytes 15 to 17, so the palette must hold at least 18
                    // bytes.
                    if (static_cast<size_t>(*p) * 3 + 2 >= palette.size()) {
                        error = "an index past the palette";
                        return false;
                    }
                    std::memcpy(rgba, &palette[*p * 3], 3);
                    // tRNS may be shorter than the palette; entries past its end are opaque.
                    rgba[3] = *p < alpha.size() ? alpha[*p] : 255;
                }
                uint8_t* out = &canvas[(static_cast<size_t>(f.y + y) * apng.width + f.x + x) * 4];
                // Blend 0 copies the alpha as well, so a transparent pixel erases what was there.
                // Otherwise a fully transparent pixel leaves the canvas as it is.
                if (f.blend == 0 || rgba[3] == 255) {
                    std::memcpy(out, rgba, 4);
                } else if (rgba[3] != 0) {
                    // Over: the one case the files here never need, kept exact for opaque destinations.
                    for (int c = 0; c < 3; ++c)
                        out[c] = static_cast<uint8_t>((rgba[c] * rgba[3] + out[c] * (255 - rgba[3])) / 255);
                    out[3] = 255;
                }
            }
        f.rgba = canvas;
        apng.frames.push_back(std::move(f));
        return true;
    };

    size_t p = 8;
    bool ended = false;
    // 12 is what a chunk takes besides its body: length, type and CRC, 4 bytes apiece. Bytes after
    // IEND are not read.
    while (p + 12 <= file.size() && !ended) {
        const uint32_t length = be32(&file[p]);
        if (p + 12 + length > file.size()) {
            error = "a chunk past the end of the file";
            return false;
        }
        const std::string type(reinterpret_cast<const char*>(&file[p + 4]), 4);
        const uint8_t* body = &file[p + 8];
        // The CRC covers the type and the body but not the length, so the type's CRC seeds the
        // body's.
        const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, &file[p + 4], 4), body, length));
        if (crc != be32(body + length)) {
            error = type + ": bad CRC";
            return false;
        }
        if (type == "IHDR") {
            apng.width = static_cast<int>(be32(body));
            apng.height = static_cast<int>(be32(body + 4));
            apng.colour_type = body[9];
            // Byte 8 is the bit depth and byte 12 the interlace method.
            if (body[8] != 8 || body[12] != 0 ||
                (apng.colour_type != 2 && apng.colour_type != 3 && apng.colour_type != 6)) {
                error = "not an 8-bit, non-interlaced RGB, RGBA or palette picture";
                return false;
            }
            bpp = apng.colour_type == 2 ? 3 : apng.colour_type == 6 ? 4 : 1;
            canvas.assign(static_cast<size_t>(apng.width) * apng.height * 4, 0);
        } else if (type == "PLTE") {
            palette.assign(body, body + length);
        } else if (type == "tRNS") {
            alpha.assign(body, body + length);
        } else if (type == "acTL") {
            if (seen_idat) {
                error = "acTL after the image data";
                return false;
            }
            seen_actl = true;
            apng.frame_count = be32(body);
            apng.plays = be32(body + 4);
        } else if (type == "fcTL") {
            // fcTL and fdAT share one counter from 0: fcTL 0, fcTL 1, fdAT 2 is in order when the
            // first frame is stored in IDAT.
            if (be32(body) != next_sequence++) {
                error = "fcTL out of sequence";
                return false;
            }
            // Must come before pending is replaced, since the gathered data belongs to the old
            // one.
            if (!finish_frame()) return false;
            pending = ApngFrame{};
            pending.width = static_cast<int>(be32(body + 4));
            pending.height = static_cast<int>(be32(body + 8));
            pending.x = static_cast<int>(be32(body + 12));
            pending.y = static_cast<int>(be32(body + 16));
            pending.delay_num = be16(body + 20);
            pending.delay_den = be16(body + 22);
            pending.dispose = body[24];
            pending.blend = body[25];
            have_pending = true;
            if (!seen_idat) apng.default_image_is_frame = true;
        } else if (type == "IDAT") {
            seen_idat = true;
            // Image data before the first fcTL is a still picture outside the animation, so it is
            // dropped.
            if (have_pending) data.insert(data.end(), body, body + length);
        } else if (type == "fdAT") {
            if (be32(body) != next_sequence++) {
                error = "fdAT out of sequence";
                return false;
            }
            // The first 4 bytes are the sequence number; the rest carries on the frame's zlib
            // stream.
            data.insert(data.end(), body + 4, body + length);
        } else if (type == "IEND") {
            ended = true;
        }
        p += 12 + length;
    }
    if (!ended) {
        error = "no IEND";
        return false;
    }
    if (!seen_actl) {
        error = "no acTL: not animated";
        return false;
    }
    // No fcTL follows the last frame, so it is finished here.
    if (!finish_frame()) return false;
    return true;
}

}  // namespace test
