// The APNG, MP4 and WebM recorder: pictures scaled by whole repeats, encoded
// and muxed by FFmpeg's libraries into a temporary file, renamed when complete.
#include "record/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace record {

namespace {

using pc::kScreenHeight;
using pc::kScreenWidth;

// One refresh is 800 x 449 / 25175000 s = 1796 / 125875 s.
constexpr int kRefreshNum = 1796;
constexpr int kRefreshDen = 125875;
// APNG time: 1/50000 s. A delay's numerator and denominator are 16 bits.
constexpr int kApngUnitsPerSecond = 50000;
constexpr uint64_t kMaxApngDelay = 65535;

bool is_video(Format format) { return format == Format::mp4 || format == Format::webm; }

// Output pixels a screen pixel is wide, and the factor on top of the row pattern.
int column_repeat(const VideoOptions& o) { return (o.four_three ? 2 : 1) * (is_video(o.format) ? 2 : 1); }
int row_factor(const VideoOptions& o) { return is_video(o.format) ? 2 : 1; }
// The first output row of screen row `row` (0-200).
int first_row(const VideoOptions& o, int row) { return row_factor(o) * (o.four_three ? scaled_row(row) : row); }

std::string av_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The file, for FFmpeg's own I/O: writes that never stop short, and seeks
// (the APNG's frame count and the MP4's index are written last).
int write_fd(void* opaque, uint8_t* bytes, int count) {  // FFmpeg 5 gives no const
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno != EINTR) {
            return AVERROR(errno);
        } else if (n == 0) {
            return AVERROR(EIO);
        }
    }
    return count;
}

int read_fd(void* opaque, uint8_t* bytes, int count) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, bytes, static_cast<size_t>(count));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t seek_fd(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace

int video_width(const VideoOptions& options) { return kScreenWidth * column_repeat(options); }
int video_height(const VideoOptions& options) { return first_row(options, kScreenHeight); }

uint64_t refresh_apng_units(uint64_t refreshes) {
    // 50000 x 1796 / 125875 = 718400 / 1007 units a refresh; the nearest
    // whole is floor((2 * 718400 n + 1007) / (2 * 1007)), never a half (1007 is odd).
    return (1436800 * refreshes + 1007) / 2014;
}

struct VideoRecorder::Encoder final : FrameEncoder {
    Encoder(int fd, const VideoOptions& options)
        : fd_(fd), options_(options), width_(video_width(options)), height_(video_height(options)) {}

    ~Encoder() {
        av_frame_free(&rgb_);
        av_frame_free(&yuv_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        sws_freeContext(sws_);
        if (format_ != nullptr) {
            if (format_->pb != nullptr) {
                av_freep(&format_->pb->buffer);
                avio_context_free(&format_->pb);
            }
            avformat_free_context(format_);
        }
    }

    // Everything that can be refused before the run: the muxer, the encoder
    // and its options, the file header.
    bool start(std::string& error) {
        av_log_set_level(AV_LOG_QUIET);  // failures are reported as the program's own lines
        const char* muxer = options_.format == Format::apng ? "apng" : options_.format == Format::mp4 ? "mp4" : "webm";
        const char* encoder = options_.format == Format::apng  ? "apng"
                              : options_.format == Format::mp4 ? "libx264"
                                                               : "libvpx-vp9";
        int code = avformat_alloc_output_context2(&format_, nullptr, muxer, nullptr);
        if (code < 0 || format_ == nullptr) return failed("no " + std::string(muxer) + " muxer", code, error);
        // A name for the file being written, for the MP4 muxer to read back
        // what it wrote when it moves the index to the front.
        av_freep(&format_->url);
        format_->url = av_strdup(("/proc/self/fd/" + std::to_string(fd_)).c_str());
        constexpr int kBuffer = 64 * 1024;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
        format_->pb = buffer ? avio_alloc_context(buffer, kBuffer, 1, &fd_, read_fd, write_fd, seek_fd) : nullptr;
        if (format_->pb == nullptr) {
            av_free(buffer);
            return failed("out of memory", 0, error);
        }
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;

        const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
        if (codec == nullptr)
            return failed(std::string("FFmpeg's libraries here have no ") + encoder + " encoder", 0, error);
        codec_ = avcodec_alloc_context3(codec);
        stream_ = avformat_new_stream(format_, nullptr);
        packet_ = av_packet_alloc();
        rgb_ = av_frame_alloc();
        if (codec_ == nullptr || stream_ == nullptr || packet_ == nullptr || rgb_ == nullptr)
            return failed("out of memory", 0, error);
        codec_->width = width_;
        codec_->height = height_;
        codec_->sample_aspect_ratio = AVRational{1, 1};
        AVDictionary* settings = nullptr;
        if (options_.format == Format::apng) {
            // RGBA, all opaque: a frame region disposed to the background
            // becomes transparent black, and only with alpha does the
            // encoder know to draw black over it again.
            codec_->pix_fmt = AV_PIX_FMT_RGBA;
            codec_->time_base = AVRational{1, kApngUnitsPerSecond};
        } else {
            codec_->pix_fmt = AV_PIX_FMT_YUV420P;
            codec_->time_base = AVRational{kRefreshNum, kRefreshDen};
            codec_->framerate = AVRational{kRefreshDen, kRefreshNum};
            // BT.709 in the limited range, as players expect of a picture this size.
            codec_->color_range = AVCOL_RANGE_MPEG;
            codec_->colorspace = AVCOL_SPC_BT709;
            codec_->color_primaries = AVCOL_PRI_BT709;
            codec_->color_trc = AVCOL_TRC_BT709;
            codec_->gop_size = 600;  // a key frame at least every few seconds of animation
            // A few threads keep up with the animation; each one more holds frames of its own.
            codec_->thread_count = 4;
            if (options_.format == Format::mp4) {
                // Flat colours and hard edges, kept at every screen pixel: a
                // high quality without the adaptive quantizers, which starve
                // pictures that stay long; fast enough for 70 pictures a second.
                av_dict_set(&settings, "preset", "veryfast", 0);
                av_dict_set(&settings, "crf", "10", 0);
                av_dict_set(&settings, "profile", "high", 0);
                av_dict_set(&settings, "x264-params", "aq-mode=0:mbtree=0", 0);
            } else {
                av_dict_set(&settings, "deadline", "good", 0);
                av_dict_set(&settings, "cpu-used", "4", 0);
                av_dict_set(&settings, "row-mt", "1", 0);
                av_dict_set(&settings, "crf", "4", 0);
                av_dict_set(&settings, "b", "0", 0);
            }
            yuv_ = av_frame_alloc();
            if (yuv_ == nullptr) return failed("out of memory", 0, error);
            sws_ = sws_getContext(width_, height_, AV_PIX_FMT_RGBA, width_, height_, AV_PIX_FMT_YUV420P,
                                  SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            if (sws_ == nullptr) return failed("no RGB to yuv420p conversion", 0, error);
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            sws_setColorspaceDetails(sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        }
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        code = avcodec_open2(codec_, codec, &settings);
        av_dict_free(&settings);
        if (code < 0) return failed(std::string("the ") + encoder + " encoder cannot start", code, error);
        code = avcodec_parameters_from_context(stream_->codecpar, codec_);
        if (code < 0) return failed("", code, error);
        stream_->time_base = codec_->time_base;

        AVDictionary* muxing = nullptr;
        if (options_.format == Format::apng) av_dict_set(&muxing, "plays", "0", 0);  // loop for ever
        if (options_.format == Format::mp4) av_dict_set(&muxing, "movflags", "+faststart", 0);
        code = avformat_write_header(format_, &muxing);
        av_dict_free(&muxing);
        if (code < 0) return failed("", code, error);
        return frame_buffer(rgb_, AV_PIX_FMT_RGBA, error) &&
               (yuv_ == nullptr || frame_buffer(yuv_, AV_PIX_FMT_YUV420P, error));
    }

    bool started() const override { return started_; }

    bool show(uint64_t refresh, const pc::Picture& picture, std::string& error) override {
        if (!started_) {
            started_ = true;
            first_refresh_ = refresh;
            held_start_ = 0;
            return hold(picture, error);
        }
        const uint64_t at = refresh > first_refresh_ ? refresh - first_refresh_ : 0;
        if (at <= held_start_) return hold(picture, error);  // the same refresh: the later picture stands
        if (!emit(held_start_, at, false, error)) return false;
        held_start_ = at;
        return hold(picture, error);
    }

    // The last picture stays on screen through refresh `refresh`.
    bool complete(uint64_t refresh, std::string& error) override {
        const uint64_t end = refresh >= first_refresh_ ? refresh + 1 - first_refresh_ : 0;
        if (!emit(held_start_, std::max(end, held_start_ + 1), true, error)) return false;
        int code = avcodec_send_frame(codec_, nullptr);
        if (code < 0) return failed("", code, error);
        if (!drain(error)) return false;
        code = av_write_trailer(format_);
        if (code < 0) return failed("", code, error);
        avio_flush(format_->pb);
        if (format_->pb->error < 0) return failed("", format_->pb->error, error);
        return true;
    }

private:
    bool failed(const std::string& what, int code, std::string& error) {
        error = what;
        if (code < 0) error += (what.empty() ? "" : ": ") + av_error(code);
        if (error.empty()) error = "encoder error";
        return false;
    }

    bool frame_buffer(AVFrame* frame, AVPixelFormat format, std::string& error) {
        frame->format = format;
        frame->width = width_;
        frame->height = height_;
        const int code = av_frame_get_buffer(frame, 0);
        return code >= 0 || failed("", code, error);
    }

    // The picture, scaled, becomes the frame held back until its end is known.
    bool hold(const pc::Picture& picture, std::string& error) {
        int code = av_frame_make_writable(rgb_);  // the encoder may still hold the last one
        if (code < 0) return failed("", code, error);
        // Only what changed since the picture before is drawn again: the rest
        // of the frame is that picture's still.
        const pc::Rgb* shown = picture.colours;
        const pc::Rect r = first_picture_ || picture.palette_changed ? pc::kWholeScreen : picture.changed;
        first_picture_ = false;
        const int repeat = column_repeat(options_);
        const size_t bytes = static_cast<size_t>(r.w * repeat) * 4;
        for (int y = r.y; y < r.y + r.h; ++y) {
            uint8_t* out = rgb_->data[0] + static_cast<ptrdiff_t>(first_row(options_, y)) * rgb_->linesize[0] +
                           static_cast<ptrdiff_t>(r.x * repeat) * 4;
            uint8_t* p = out;
            for (int x = r.x; x < r.x + r.w; ++x) {
                const pc::Rgb c = shown[picture.pixels[y * kScreenWidth + x]];
                const uint8_t rgba[4] = {c.r, c.g, c.b, 255};
                for (int i = 0; i < repeat; ++i, p += 4) std::memcpy(p, rgba, 4);
            }
            for (int row = first_row(options_, y) + 1; row < first_row(options_, y + 1); ++row)
                std::memcpy(out + static_cast<ptrdiff_t>(row - first_row(options_, y)) * rgb_->linesize[0], out, bytes);
        }
        if (yuv_ == nullptr) return true;
        code = av_frame_make_writable(yuv_);
        if (code < 0) return failed("", code, error);
        sws_scale(sws_, rgb_->data, rgb_->linesize, 0, height_, yuv_->data, yuv_->linesize);
        return true;
    }

    // Sends the held frame, shown from refresh `from` to refresh `to` after the first.
    bool emit(uint64_t from, uint64_t to, bool last, std::string& error) {
        AVFrame* frame = yuv_ != nullptr ? yuv_ : rgb_;
        if (options_.format != Format::apng) {
            frame->pts = static_cast<int64_t>(from);
            frame->pkt_duration = static_cast<int64_t>(to - from);
            // The encoders drop a frame's duration, and the muxers need the
            // last one's: kept here until its packet comes out.
            durations_.emplace_back(frame->pts, frame->pkt_duration);
            return send(frame, error);
        }
        // In APNG units, in pieces whose delays the format can hold exactly.
        uint64_t at = refresh_apng_units(from);
        const uint64_t end = refresh_apng_units(to);
        uint64_t piece = 0;
        while (at < end) {
            const uint64_t left = end - at;
            const uint64_t seconds = left / kApngUnitsPerSecond;
            if (left <= kMaxApngDelay)
                piece = left;  // n/50000 with n of 16 bits
            else if (seconds > kMaxApngDelay)
                piece = kMaxApngDelay * kApngUnitsPerSecond;  // 65535/1
            else
                piece = seconds * kApngUnitsPerSecond;  // whole seconds: n/1
            frame->pts = static_cast<int64_t>(at);
            frame->pkt_duration = static_cast<int64_t>(piece);
            if (!send(frame, error)) return false;
            at += piece;
        }
        if (last) {
            // The muxer takes a frame's delay from the next frame's time; the
            // last one's is told.
            AVRational delay{static_cast<int>(piece), kApngUnitsPerSecond};
            av_reduce(&delay.num, &delay.den, delay.num, delay.den, kMaxApngDelay);
            const int code = av_opt_set_q(format_->priv_data, "final_delay", delay, 0);
            if (code < 0) return failed("", code, error);
        }
        return true;
    }

    bool send(AVFrame* frame, std::string& error) {
        const int code = avcodec_send_frame(codec_, frame);
        if (code < 0) return failed("", code, error);
        return drain(error);
    }

    // Writes every packet the encoder has ready.
    bool drain(std::string& error) {
        for (;;) {
            int code = avcodec_receive_packet(codec_, packet_);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
            if (code < 0) return failed("", code, error);
            for (auto d = durations_.begin(); d != durations_.end(); ++d)
                if (d->first == packet_->pts) {
                    packet_->duration = d->second;
                    durations_.erase(d);
                    break;
                }
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            code = av_interleaved_write_frame(format_, packet_);  // takes the packet
            if (code < 0) return failed("", code, error);
            if (format_->pb->error < 0) return failed("", format_->pb->error, error);
        }
    }

    int fd_;
    const VideoOptions options_;
    const int width_, height_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* rgb_ = nullptr;  // the held picture, scaled, in RGBA
    AVFrame* yuv_ = nullptr;  // the same in yuv420p, for MP4 and WebM
    SwsContext* sws_ = nullptr;

    // The frames in the encoder: their times and durations. As many as the
    // encoder keeps back, a fixed number.
    std::vector<std::pair<int64_t, int64_t>> durations_;

    bool started_ = false;
    bool first_picture_ = true;  // the frame holds nothing yet
    uint64_t first_refresh_ = 0;
    uint64_t held_start_ = 0;  // refreshes after the first
};

std::unique_ptr<VideoRecorder> VideoRecorder::open(const std::string& path, const VideoOptions& options,
                                                   std::string& error, Existing existing) {
    auto file = OutputFile::create(path, existing, error);
    if (!file) return nullptr;
    std::unique_ptr<VideoRecorder> recorder(new VideoRecorder(std::move(file)));
    auto encoder = std::make_unique<Encoder>(recorder->file().fd(), options);
    if (!encoder->start(error)) return nullptr;  // the destructor removes the file
    recorder->encode_with(std::move(encoder));
    return recorder;
}

}  // namespace record

extern "C" __attribute__((visibility("default"))) const char* const spritedemo_module_version = SPRITEDEMO_VERSION;

extern "C" __attribute__((visibility("default"))) const record::VideoModule* spritedemo_video_module() {
    static const record::VideoModule module{[](const std::string& path, const record::VideoOptions& options,
                                               std::string& error,
                                               record::Existing existing) -> std::unique_ptr<record::Recording> {
        return record::VideoRecorder::open(path, options, error, existing);
    }};
    return &module;
}
