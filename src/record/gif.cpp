// The GIF recorder: changed rectangles, exact delays, written then renamed.
#include "record/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/pc.h"
#include "record/output_file.h"

namespace record {

uint64_t refresh_hundredths(uint64_t refreshes) {
    // A refresh lasts 800 x 449 / 25175000 s = 7184 / 5035 hundredths. The
    // nearest whole is floor((2 * 7184 n + 5035) / (2 * 5035)); halves never
    // occur (2 * 7184 n is even, 5035 odd).
    return (14368 * refreshes + 5035) / 10070;
}

namespace {

using pc::kScreenBytes;
using pc::kScreenHeight;
using pc::kScreenWidth;

constexpr int kMaxDelay = 65535;           // a GIF delay is 16 bits
constexpr size_t kWriteBlock = 64 * 1024;  // what is kept before it goes to the file

// One picture as a frame of the animation: the screen, its colours, the
// hundredth it starts at, and what differs from the frame before it (every
// changed pixel lies in `changed`; `recoloured`: the palette may differ).
struct Screen {
    std::unique_ptr<uint8_t[]> pixels = std::make_unique<uint8_t[]>(kScreenBytes);
    pc::Rgb colours[256] = {};
    uint64_t start = 0;
    pc::Rect changed = pc::kWholeScreen;
    bool recoloured = true;

    // Becomes `picture`, which follows the frame before this one.
    void take(const pc::Picture& picture) {
        copy(picture);
        changed = picture.changed;
        recoloured = picture.palette_changed;
    }
    // Becomes `picture`, which follows this one: it takes this one's place.
    void replace(const pc::Picture& picture) {
        copy(picture);
        changed = pc::united(changed, picture.changed);
        recoloured = recoloured || picture.palette_changed;
    }
    // Becomes `later`, which follows this one: it takes this one's place.
    void replace(const Screen& later) {
        std::memcpy(pixels.get(), later.pixels.get(), kScreenBytes);
        std::memcpy(colours, later.colours, sizeof colours);
        changed = pc::united(changed, later.changed);
        recoloured = recoloured || later.recoloured;
    }

private:
    void copy(const pc::Picture& picture) {
        std::memcpy(pixels.get(), picture.pixels, kScreenBytes);
        std::memcpy(colours, picture.colours, sizeof colours);
    }
};

void swap(Screen& a, Screen& b) noexcept {
    std::swap(a.pixels, b.pixels);
    std::swap(a.colours, b.colours);
    std::swap(a.start, b.start);
    std::swap(a.changed, b.changed);
    std::swap(a.recoloured, b.recoloured);
}

// The part of the screen a frame stores: columns x0 to x1 - 1, rows y0 to y1 - 1.
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0; }
};

int append_to_buffer(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* buffer = static_cast<std::vector<uint8_t>*>(gif->UserData);
    buffer->insert(buffer->end(), bytes, bytes + count);
    return count;
}

int count_bytes(GifFileType* gif, const GifByteType*, int count) {
    *static_cast<size_t*>(gif->UserData) += static_cast<size_t>(count);
    return count;
}

std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "GIF encoder error";
}

}  // namespace

// Turns pictures into frames. Two pictures are kept back: `open_`, whose end
// is not known yet, and `held_`, complete but not written, so that a last
// frame too short to stand alone can still be merged into it.
struct GifRecorder::Encoder final : FrameEncoder {
    Encoder(OutputFile& file, const GifOptions& options)
        : file_(file),
          min_delay_(std::max(options.min_delay, 1)),
          scale_(options.scale_4_3),
          width_(scale_ ? kScaledWidth : kScreenWidth),
          height_(scale_ ? kScaledHeight : kScreenHeight),
          line_(static_cast<size_t>(width_)) {}

    ~Encoder() {
        int ignored;
        if (gif_ != nullptr) EGifCloseFile(gif_, &ignored);
        if (trial_ != nullptr) EGifCloseFile(trial_, &ignored);
    }

    bool start(std::string& error) {
        int code = 0;
        gif_ = EGifOpen(&buffer_, append_to_buffer, &code);
        if (gif_ == nullptr) {
            error = gif_error(code);
            return false;
        }
        EGifSetGifVersion(gif_, true);
        return true;
    }

    bool started() const override { return started_; }

    bool show(uint64_t refresh, const pc::Picture& picture, std::string& error) override {
        if (!started_) {
            started_ = true;
            first_refresh_ = refresh;
            open_.take(picture);
            open_.start = 0;
            return true;
        }
        const uint64_t at = refresh_hundredths(refresh > first_refresh_ ? refresh - first_refresh_ : 0);
        if (at < open_.start + static_cast<uint64_t>(min_delay_)) {
            // Too soon after the frame's start: this picture takes its place.
            open_.replace(picture);
            return true;
        }
        if (has_held_ && !emit(held_, open_.start - held_.start, error)) return false;
        swap(held_, open_);
        has_held_ = true;
        open_.take(picture);
        open_.start = at;
        return flush_if_full(error);
    }

    // The last picture stays on screen through refresh `refresh`; what is
    // done during it is seen from the next one on.
    bool complete(uint64_t refresh, std::string& error) override {
        const uint64_t end = refresh_hundredths(refresh >= first_refresh_ ? refresh + 1 - first_refresh_ : 0);
        const uint64_t last = end > open_.start ? end - open_.start : 0;
        if (has_held_ && last < static_cast<uint64_t>(min_delay_)) {
            // Too short to stand alone: the last picture takes the place of the one before.
            held_.replace(open_);
            if (!emit(held_, end - held_.start, error)) return false;
        } else {
            if (has_held_ && !emit(held_, open_.start - held_.start, error)) return false;
            if (!emit(open_, last, error)) return false;
        }
        int code = 0;
        const int closed = EGifCloseFile(gif_, &code);  // writes the trailer
        gif_ = nullptr;
        if (closed != GIF_OK) {
            error = gif_error(code);
            return false;
        }
        return flush(error);
    }

private:
    bool write_header(const pc::Rgb* shown, std::string& error) {
        header_written_ = true;
        ColorMapObject map{};
        GifColorType colours[256];
        fill_map(map, colours, shown);
        std::memcpy(global_colours_, shown, sizeof global_colours_);
        if (EGifPutScreenDesc(gif_, width_, height_, 8, 0, &map) != GIF_OK) return encoder_failed(gif_, error);
        // Loop for ever: the NETSCAPE2.0 application extension, loop count 0.
        static const GifByteType kLoop[3] = {1, 0, 0};
        if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") != GIF_OK ||
            EGifPutExtensionBlock(gif_, 3, kLoop) != GIF_OK || EGifPutExtensionTrailer(gif_) != GIF_OK)
            return encoder_failed(gif_, error);
        // The encoder that only measures: frames tried both ways before one
        // is written.
        trial_ = EGifOpen(&trial_bytes_, count_bytes, nullptr);
        if (trial_ != nullptr) {
            EGifSetGifVersion(trial_, true);
            if (EGifPutScreenDesc(trial_, width_, height_, 8, 0, &map) != GIF_OK) {
                int ignored;
                EGifCloseFile(trial_, &ignored);
                trial_ = nullptr;
            }
        }
        return true;
    }

    static void fill_map(ColorMapObject& map, GifColorType* colours, const pc::Rgb* shown) {
        for (int i = 0; i < 256; ++i) colours[i] = GifColorType{shown[i].r, shown[i].g, shown[i].b};
        map.ColorCount = 256;
        map.BitsPerPixel = 8;
        map.SortFlag = false;
        map.Colors = colours;
    }

    bool encoder_failed(GifFileType* gif, std::string& error) {
        error = gif_error(gif->Error);
        return false;
    }

    // Writes `frame` for `delay` hundredths, in pieces of at most 65535: the
    // frame, then as many holds as the rest takes, written out as they are
    // made. When the run is asked to end meanwhile, the recording ends here:
    // nothing more is written but the trailer.
    bool emit(const Screen& frame, uint64_t delay, std::string& error) {
        if (cut_) return true;
        if (!header_written_ && !write_header(frame.colours, error)) return false;
        uint64_t piece = std::min<uint64_t>(delay, kMaxDelay);
        if (!encode(frame, static_cast<int>(piece), error)) return false;
        for (uint64_t holds = 0; (delay -= piece) > 0; ++holds) {
            piece = std::min<uint64_t>(delay, kMaxDelay);
            append_hold(static_cast<uint16_t>(piece));
            if (!flush_if_full(error)) return false;
            if (holds % 4096 == 4095 && pc::ending_requested()) {
                cut_ = true;
                return true;
            }
        }
        return true;
    }

    // A frame that changes nothing and lasts `delay` hundredths, in the fewest
    // bytes a GIF frame takes (23): its control block (no disposal, index 0
    // transparent), one pixel at the corner, LZW codes of 3 bits (minimum
    // code size 2): clear (4), the transparent 0, end (5), packed from the
    // lowest bit: 0x44 0x01. Written by hand: the library would spend an
    // 8-bit code size and 25 bytes, and much more time, on each of a long
    // still's many frames.
    void append_hold(uint16_t delay) {
        const uint8_t bytes[] = {
            0x21,
            0xF9,
            0x04,
            0x05,
            static_cast<uint8_t>(delay & 0xFF),
            static_cast<uint8_t>(delay >> 8),
            0x00,
            0x00,
            0x2C,
            0x00,
            0x00,
            0x00,
            0x00,
            0x01,
            0x00,
            0x01,
            0x00,
            0x00,
            0x02,
            0x02,
            0x44,
            0x01,
            0x00,
        };
        buffer_.insert(buffer_.end(), std::begin(bytes), std::end(bytes));
    }

    // The pixel at `offset` changed since the canvas: another index, or the
    // same index given another colour.
    bool changed(const Screen& frame, int offset) const {
        const uint8_t was = canvas_.pixels[offset];
        return was != frame.pixels[offset] || entry_changed_[was];
    }

    // The smallest rectangle holding every pixel that changed since the
    // canvas: the frame says where, unless the colours changed.
    Rect changed_rect(const Screen& frame) {
        if (!canvas_valid_) return Rect{0, 0, kScreenWidth, kScreenHeight};
        bool any_entry = false;
        for (int i = 0; i < 256; ++i) {
            entry_changed_[i] = frame.recoloured && !(canvas_.colours[i] == frame.colours[i]);
            any_entry = any_entry || entry_changed_[i];
        }
        const pc::Rect area = any_entry ? pc::kWholeScreen : pc::on_screen(frame.changed);
        Rect rect{kScreenWidth, kScreenHeight, 0, 0};
        for (int y = area.y; y < area.y + area.h; ++y) {
            const int row = y * kScreenWidth;
            if (!any_entry && std::memcmp(&canvas_.pixels[row + area.x], &frame.pixels[row + area.x],
                                          static_cast<size_t>(area.w)) == 0)
                continue;
            int left = area.x;
            while (left < area.x + area.w && !changed(frame, row + left)) ++left;
            if (left == area.x + area.w) continue;
            int right = area.x + area.w;
            while (!changed(frame, row + right - 1)) --right;
            rect.x0 = std::min(rect.x0, left);
            rect.x1 = std::max(rect.x1, right);
            rect.y0 = std::min(rect.y0, y);
            rect.y1 = y + 1;
        }
        // Nothing seen changed (the DAC changed in entries no pixel uses):
        // one pixel still carries the frame's colour table and delay.
        if (rect.empty()) rect = Rect{0, 0, 1, 1};
        return rect;
    }

    // Puts the rectangle's image data to `gif`; pixels that did not change
    // are given `transparent` when it is not NO_TRANSPARENT_COLOR.
    bool put_image(GifFileType* gif, const Screen& frame, const Rect& r, int transparent, const ColorMapObject* map) {
        const int left = scale_ ? 2 * r.x0 : r.x0;
        const int top = scale_ ? scaled_row(r.y0) : r.y0;
        const int width = scale_ ? 2 * (r.x1 - r.x0) : r.x1 - r.x0;
        const int height = scale_ ? scaled_row(r.y1) - scaled_row(r.y0) : r.y1 - r.y0;
        // giflib 5.2 drops, without freeing it, the table of the image before
        // when this one has none.
        if (map == nullptr && gif->Image.ColorMap != nullptr) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        if (EGifPutImageDesc(gif, left, top, width, height, false, map) != GIF_OK) return false;
        for (int y = r.y0; y < r.y1; ++y) {
            const int row = y * kScreenWidth;
            int n = 0;
            for (int x = r.x0; x < r.x1; ++x) {
                uint8_t v = frame.pixels[row + x];
                if (transparent != NO_TRANSPARENT_COLOR && !changed(frame, row + x))
                    v = static_cast<uint8_t>(transparent);
                line_[static_cast<size_t>(n++)] = v;
                if (scale_) line_[static_cast<size_t>(n++)] = v;
            }
            const int repeats = scale_ ? scaled_row(y + 1) - scaled_row(y) : 1;
            for (int i = 0; i < repeats; ++i)
                if (EGifPutLine(gif, line_.data(), width) != GIF_OK) return false;
        }
        return true;
    }

    // The bytes the rectangle's image data takes, or SIZE_MAX when unknown.
    size_t trial_size(const Screen& frame, const Rect& r, int transparent) {
        if (trial_ == nullptr) return SIZE_MAX;
        const size_t before = trial_bytes_;
        if (!put_image(trial_, frame, r, transparent, nullptr)) {
            int ignored;
            EGifCloseFile(trial_, &ignored);
            trial_ = nullptr;
            return SIZE_MAX;
        }
        return trial_bytes_ - before;
    }

    // An index no changed pixel of the rectangle uses, when some pixels of
    // it did not change; otherwise NO_TRANSPARENT_COLOR.
    int free_index(const Screen& frame, const Rect& r) const {
        bool used[256] = {};
        bool unchanged = false;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                const int offset = y * kScreenWidth + x;
                if (changed(frame, offset))
                    used[frame.pixels[offset]] = true;
                else
                    unchanged = true;
            }
        if (!unchanged) return NO_TRANSPARENT_COLOR;
        for (int i = 0; i < 256; ++i)
            if (!used[i]) return i;
        return NO_TRANSPARENT_COLOR;
    }

    bool encode(const Screen& frame, int delay, std::string& error) {
        const Rect rect = changed_rect(frame);
        int transparent = canvas_valid_ ? free_index(frame, rect) : NO_TRANSPARENT_COLOR;
        if (transparent != NO_TRANSPARENT_COLOR &&
            trial_size(frame, rect, transparent) >= trial_size(frame, rect, NO_TRANSPARENT_COLOR))
            transparent = NO_TRANSPARENT_COLOR;

        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_DO_NOT;
        control.UserInputFlag = false;
        control.DelayTime = delay;
        control.TransparentColor = transparent;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_OK)
            return encoder_failed(gif_, error);

        ColorMapObject map{};
        GifColorType colours[256];
        const bool local = std::memcmp(frame.colours, global_colours_, sizeof global_colours_) != 0;
        if (local) fill_map(map, colours, frame.colours);
        if (!put_image(gif_, frame, rect, transparent, local ? &map : nullptr)) return encoder_failed(gif_, error);

        std::memcpy(canvas_.pixels.get(), frame.pixels.get(), kScreenBytes);
        std::memcpy(canvas_.colours, frame.colours, sizeof canvas_.colours);
        canvas_valid_ = true;
        return true;
    }

    bool flush_if_full(std::string& error) { return buffer_.size() < kWriteBlock || flush(error); }

    bool flush(std::string& error) {
        if (!file_.write(buffer_.data(), buffer_.size(), error)) return false;
        buffer_.clear();
        return true;
    }

    OutputFile& file_;
    int min_delay_;
    bool scale_;
    int width_, height_;
    std::vector<GifPixelType> line_;
    std::vector<uint8_t> buffer_;
    GifFileType* gif_ = nullptr;
    GifFileType* trial_ = nullptr;
    size_t trial_bytes_ = 0;

    bool started_ = false;
    uint64_t first_refresh_ = 0;
    Screen open_, held_;
    bool has_held_ = false;

    bool header_written_ = false;
    bool cut_ = false;  // the run was asked to end during a long still
    pc::Rgb global_colours_[256] = {};
    Screen canvas_;  // what a viewer shows after the frames written so far
    bool canvas_valid_ = false;
    bool entry_changed_[256] = {};
};

std::unique_ptr<GifRecorder> GifRecorder::open(const std::string& path, const GifOptions& options, std::string& error,
                                               Existing existing) {
    auto file = OutputFile::create(path, existing, error);
    if (!file) return nullptr;
    std::unique_ptr<GifRecorder> recorder(new GifRecorder(std::move(file)));
    auto encoder = std::make_unique<Encoder>(recorder->file(), options);
    if (!encoder->start(error)) return nullptr;  // the destructor removes the file
    recorder->encode_with(std::move(encoder));
    return recorder;
}

}  // namespace record
