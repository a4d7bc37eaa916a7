// Recordings in every format: the format chosen by the file's extension, the
// animated PNG read back by the format's rules (tests/models/apng.h) and the
// MP4 and WebM decoded by FFmpeg, each compared with the pictures it was
// given: the APNG pixel-exact at its exact times, the videos within a small
// colour tolerance at every screen pixel's centre at their times. Pictures
// are made up here and handed over as the machine hands them; the program's
// own runs are checked against the frames it writes beside them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "app/options.h"
#include "record/record_key.h"
#include "record/recording.h"
#include "recorder_fixtures.h"
#include "run.h"
#include "support.h"

#if SPRITEDEMO_HAVE_VIDEO
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "models/apng.h"
#include "record/video.h"
#endif

namespace {

namespace fs = std::filesystem;
using record::Format;
using test::distinct_dac;
using test::ended_in;
using test::FileSizeLimit;
using test::fill_noise;
using test::names_in;
using test::Pic;
using test::read_all;

// ---------------------------------------------------------------------------
// The format by the extension

TEST(RecordFormat, TheExtensionChoosesTheFormat) {
    struct Case {
        const char* path;
        std::optional<Format> format;
    };
    const Case cases[] = {
        {"run.gif", Format::gif},      {"RUN.GIF", Format::gif},    {"a/b.c/run.png", Format::apng},
        {"run.apng", Format::apng},    {"run.Mp4", Format::mp4},    {"run.webm", Format::webm},
        {"run.gif.txt", std::nullopt}, {"run", std::nullopt},       {".gif", std::nullopt},
        {"dir/.mp4", std::nullopt},    {"run.mp4/", std::nullopt},  {"run.avi", std::nullopt},
        {"rungif", std::nullopt},      {"run.webm.", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(record::format_of(c.path), c.format);
    }
    EXPECT_EQ(record::known_extensions(), ".gif, .png, .apng, .mp4 or .webm");
}

TEST(RecordFormat, OptionsTakeTheShapeAndTheTimingAndRefuseWhatTheyDoNotKnow) {
    struct Case {
        std::vector<const char*> args;
        const char* error;  // empty: accepted
        Format format;
        record::Aspect aspect;
        record::Timing timing;
    };
    using record::Aspect;
    using record::Timing;
    const Case cases[] = {
        {{"--record", "a.mp4"}, "", Format::mp4, Aspect::automatic, Timing::browser},
        {{"--record=a.PNG", "--record-aspect", "4:3"}, "", Format::apng, Aspect::four_three, Timing::browser},
        {{"--record", "a.gif", "--record-aspect=1:1", "--record-timing", "exact"},
         "",
         Format::gif,
         Aspect::square,
         Timing::exact},
        {{"--record", "a.avi"},
         "bad value 'a.avi' for option --record: the name must end in .gif, .png, .apng, .mp4 or .webm",
         Format::gif,
         Aspect::automatic,
         Timing::browser},
        {{"--record-aspect", "16:9"},
         "bad value '16:9' for option --record-aspect: 4:3 or 1:1",
         Format::gif,
         Aspect::automatic,
         Timing::browser},
        {{"--record-timing", "fast"},
         "bad value 'fast' for option --record-timing: browser or exact",
         Format::gif,
         Aspect::automatic,
         Timing::browser},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"spritedemo"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv[1]);
        app::Options options;
        std::string error;
        const app::Action action = app::parse_options(static_cast<int>(argv.size()), argv.data(), options, error);
        if (*c.error != '\0') {
            EXPECT_EQ(action, app::Action::error);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_EQ(action, app::Action::run) << error;
        EXPECT_EQ(options.record_format, c.format);
        EXPECT_EQ(options.record.aspect, c.aspect);
        EXPECT_EQ(options.record.timing, c.timing);
    }
}

TEST(RecordFormat, TheDefaultShapeIsTheMonitorsButForTheArchive) {
    const record::RecordOptions automatic, square{record::Aspect::square}, wide{record::Aspect::four_three};
    for (Format f : {Format::gif, Format::mp4, Format::webm}) EXPECT_TRUE(record::four_three(f, automatic));
    EXPECT_FALSE(record::four_three(Format::apng, automatic));
    for (Format f : {Format::gif, Format::apng, Format::mp4, Format::webm}) {
        EXPECT_FALSE(record::four_three(f, square));
        EXPECT_TRUE(record::four_three(f, wide));
    }
}

TEST(RecordFormat, TheProgramRefusesAnUnknownExtensionBeforeItStarts) {
    test::TempDir dir;
    fs::copy_file(test::assets_dir() + "/vaisseau.pcx", dir.file("vaisseau.pcx"));
    const auto r = test::run_program(dir.path(), {"--frontend", "headless", "--record", dir.file("run.avi")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "spritedemo: bad value '" + dir.file("run.avi") +
                  "' for option --record: the name must end in .gif, .png, .apng, .mp4 or .webm")
        << r.err;
    EXPECT_TRUE(r.out.empty()) << "the demo did not start";
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"vaisseau.pcx"});
}

// ---------------------------------------------------------------------------
// Made-up runs

// Pictures handed to a recorder, each from its refresh on, then the return to
// text mode at `text_at`; the last picture stays through that refresh.
struct Showing {
    std::vector<std::pair<uint64_t, Pic>> pictures;
    uint64_t text_at = 0;
};

// Pixel art as the demo draws it: flat colour, and over it columns one
// screen pixel wide in two colours of chroma far from the background's and
// each other's (so chroma shared between two screen pixels would show),
// lines one pixel wide, lone pixels.
// Then a change of a few pixels one refresh later, the whole DAC changed,
// and a still of more than two seconds.
[[maybe_unused]] Showing hard_run() {
    Showing run;
    Pic a;
    distinct_dac(a.dac);
    std::fill(a.pixels.begin(), a.pixels.end(), uint8_t{2});
    for (int y = 40; y < 104; ++y)
        for (int x = 60; x < 124; x += 3) a.at(x, y) = x % 2 ? 200 : 60;
    for (int x = 0; x < pc::kScreenWidth; ++x) a.at(x, 150) = 250;
    for (int y = 0; y < pc::kScreenHeight; ++y) a.at(250, y) = 130;
    for (int i = 0; i < 40; ++i) a.at(7 * i + 3, (13 * i) % 190 + 5) = static_cast<uint8_t>(16 + 6 * i);
    run.pictures.push_back({5, a});
    Pic b = a;
    for (int x = 100; x < 120; ++x) b.at(x, 50) = 0;
    run.pictures.push_back({6, b});
    Pic c = b;
    for (int i = 0; i < 256; ++i) std::swap(c.dac[i][0], c.dac[i][2]);
    run.pictures.push_back({40, c});
    Pic d = c;
    for (int y = 150; y < 160; ++y) d.at(3, y) = 1;
    run.pictures.push_back({41, d});
    run.text_at = 41 + 150;  // about 2.1 s
    return run;
}

[[maybe_unused]] ::testing::AssertionResult record_run(const std::string& path, Format format,
                                                       const record::RecordOptions& options, const Showing& run) {
    std::string error;
    auto recorder = record::open_recording(path, format, options, error);
    if (!recorder) return ::testing::AssertionFailure() << "open: " << error;
    if (!recorder->mode_changed(0, 0x13, error)) return ::testing::AssertionFailure() << error;
    for (const auto& [refresh, pic] : run.pictures)
        if (!recorder->show(refresh, pic.view(), error)) return ::testing::AssertionFailure() << error;
    if (!recorder->mode_changed(run.text_at, 3, error)) return ::testing::AssertionFailure() << error;
    if (!recorder->finish(ended_in(run.text_at + 3), error)) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// What every recorder promises of its file

std::vector<Format> built_formats() {
    std::vector<Format> formats;
    for (Format f : {Format::gif, Format::apng, Format::mp4, Format::webm})
        if (record::built(f)) formats.push_back(f);
    return formats;
}

std::string name_for(Format f) { return std::string("out") + record::extension(f); }

TEST(Recording, APathThatCannotBeWrittenIsRefusedAtOnce) {
    for (Format f : built_formats()) {
        SCOPED_TRACE(record::format_name(f));
        test::TempDir dir;
        fs::create_directory(dir.file("sub"));
        fs::create_directory(dir.file("locked"));
        chmod(dir.file("locked").c_str(), 0555);
        // Permissions do not stop root: there, a directory of the kernel's own
        // that refuses new files to anyone stands for one.
        const std::string locked = geteuid() == 0 ? "/sys" : dir.file("locked");
        const std::pair<std::string, std::string> cases[] = {
            {dir.file("missing/" + name_for(f)), std::strerror(ENOENT)},
            {dir.file("sub"), std::strerror(EISDIR)},
            {dir.file("sub") + "/", std::strerror(EISDIR)},
            {locked + "/" + name_for(f), std::strerror(EACCES)},
        };
        for (const auto& [path, reason] : cases) {
            SCOPED_TRACE(path);
            std::string error;
            EXPECT_EQ(record::open_recording(path, f, {}, error), nullptr);
            EXPECT_EQ(error, reason);
        }
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"locked", "sub"}));
        EXPECT_TRUE(names_in(dir.file("sub")).empty());
        EXPECT_TRUE(names_in(dir.file("locked")).empty());
        chmod(dir.file("locked").c_str(), 0755);
    }
}

TEST(Recording, TheFileTakesItsNameOnlyOnceCompleteAndNothingElseIsTouched) {
    Pic pic;
    distinct_dac(pic.dac);
    for (Format f : built_formats()) {
        for (const char* ending : {"finish", "abandon", "destroyed"}) {
            SCOPED_TRACE(std::string(record::format_name(f)) + " " + ending);
            test::TempDir dir;
            const std::string name = name_for(f);
            dir.write(name, {'o', 'l', 'd'});
            dir.write("neighbour", {'n'});
            std::string error;
            auto recorder = record::open_recording(dir.file(name), f, {}, error);
            ASSERT_TRUE(recorder) << error;
            for (uint64_t refresh = 1; refresh < 40; ++refresh) {
                pic.at(static_cast<int>(refresh), 7) = 3;
                ASSERT_TRUE(recorder->show(refresh, pic.view(), error)) << error;
            }
            ASSERT_TRUE(recorder->mode_changed(40, 3, error)) << error;
            // Beside the target, until the end: one hidden file, the target as it was.
            auto names = names_in(dir.path());
            ASSERT_EQ(names.size(), 3u);
            EXPECT_EQ(names[0].rfind("." + name + ".", 0), 0u) << names[0];
            EXPECT_EQ(names[1], "neighbour");
            EXPECT_EQ(names[2], name);
            EXPECT_EQ(test::slurp(dir.file(name)), "old");
            if (std::string(ending) == "finish") {
                ASSERT_TRUE(recorder->finish(ended_in(41), error)) << error;
                EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"neighbour", name}));
                EXPECT_GT(fs::file_size(dir.file(name)), 100u);
            } else {
                if (std::string(ending) == "abandon") recorder->abandon(ended_in(40));
                recorder.reset();
                EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"neighbour", name}));
                EXPECT_EQ(test::slurp(dir.file(name)), "old");
            }
            EXPECT_EQ(test::slurp(dir.file("neighbour")), "n");
        }
    }
}

TEST(Recording, ARunWithoutPicturesWritesNoFile) {
    for (Format f : built_formats()) {
        SCOPED_TRACE(record::format_name(f));
        test::TempDir dir;
        std::string error;
        auto recorder = record::open_recording(dir.file(name_for(f)), f, {}, error);
        ASSERT_TRUE(recorder) << error;
        ASSERT_TRUE(recorder->mode_changed(3, 3, error));
        ASSERT_TRUE(recorder->finish(ended_in(9), error)) << error;
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

TEST(Recording, AFailedWriteIsReportedOnceAndLeavesNothing) {
    const std::string too_large = std::strerror(EFBIG);
    for (Format f : built_formats()) {
        SCOPED_TRACE(record::format_name(f));
        test::TempDir dir;
        const std::string path = dir.file(name_for(f));
        std::string error;
        auto recorder = record::open_recording(path, f, {}, error);
        ASSERT_TRUE(recorder) << error;
        Pic p;
        distinct_dac(p.dac);
        bool ok = true;
        {
            FileSizeLimit limit(30000);
            for (uint64_t i = 0; i < 12 && ok; ++i) {
                fill_noise(p, static_cast<uint32_t>(i));
                ok = recorder->show(i, p.view(), error);
            }
            if (ok) ok = recorder->finish(ended_in(70), error);
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "cannot write " + path + ": " + too_large);
        std::string again;
        EXPECT_FALSE(recorder->finish(ended_in(80), again));
        EXPECT_EQ(again, error);
        recorder->abandon(ended_in(40));
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

#if SPRITEDEMO_HAVE_VIDEO

// The output rows screen row `y` covers at 4:3 with `factor` more repeats:
// 2, 2, 3, 2, 3 rows for five screen rows, times the factor.
int first_output_row(int y, bool four_three, int factor) {
    static const int kPattern[5] = {2, 2, 3, 2, 3};
    if (!four_three) return y * factor;
    int row = 0;
    for (int r = 0; r < y; ++r) row += kPattern[r % 5];
    return row * factor;
}

// The screen pixel output pixel (ox, oy) shows.
void screen_pixel_of(int ox, int oy, bool four_three, int factor, int& x, int& y) {
    x = ox / ((four_three ? 2 : 1) * factor);
    y = 0;
    while (y + 1 < pc::kScreenHeight && first_output_row(y + 1, four_three, factor) <= oy) ++y;
}

// ---------------------------------------------------------------------------
// APNG

// Seconds from refresh 0 to refresh n at 25.175 MHz / (800 x 449).
double seconds_of(uint64_t n) { return static_cast<double>(n) * 800.0 * 449.0 / 25175000.0; }

// A frame's start in 1/50000 s: the sum of the delays before it.
struct ApngTimes {
    std::vector<double> starts;  // seconds, exact fractions summed
    std::vector<long> units;     // the same in 1/50000 s, when every delay is a whole number of them
    double end = 0;
};

ApngTimes times_of(const test::Apng& apng) {
    ApngTimes t;
    long sum = 0;
    double seconds = 0;
    for (const auto& f : apng.frames) {
        t.starts.push_back(seconds);
        t.units.push_back(sum);
        const int den = f.delay_den == 0 ? 100 : f.delay_den;
        EXPECT_EQ(50000 % den, 0) << "a delay of " << f.delay_num << "/" << den << " is no whole number of 1/50000 s";
        sum += static_cast<long>(f.delay_num) * (50000 / den);
        seconds += static_cast<double>(f.delay_num) / den;
    }
    t.end = seconds;
    return t;
}

// The frames where a new picture starts: a frame that repeats the canvas
// before it continues that picture (a still longer than a delay holds).
std::vector<size_t> picture_starts(const test::Apng& apng) {
    std::vector<size_t> starts;
    for (size_t k = 0; k < apng.frames.size(); ++k)
        if (k == 0 || apng.frames[k].rgba != apng.frames[k - 1].rgba) starts.push_back(k);
    return starts;
}

// Every canvas pixel of `frame` is the picture's colour, scaled.
::testing::AssertionResult canvas_shows(const test::Apng& apng, const test::ApngFrame& frame, const Pic& pic,
                                        bool four_three) {
    for (int oy = 0; oy < apng.height; ++oy)
        for (int ox = 0; ox < apng.width; ++ox) {
            int x, y;
            screen_pixel_of(ox, oy, four_three, 1, x, y);
            const test::Rgb want = pic.colour(x, y);
            const uint8_t* got = &frame.rgba[(static_cast<size_t>(oy) * apng.width + ox) * 4];
            if (got[0] != want.r || got[1] != want.g || got[2] != want.b || got[3] != 255)
                return ::testing::AssertionFailure()
                       << "output pixel (" << ox << ", " << oy << ") of screen pixel (" << x << ", " << y << ") is ("
                       << int{got[0]} << "," << int{got[1]} << "," << int{got[2]} << "," << int{got[3]} << "), not "
                       << test::text(want);
        }
    return ::testing::AssertionSuccess();
}

TEST(ApngRecorder, EveryPictureIsAFrameFromItsExactTimeToTheNextPixelExact) {
    const Showing run = hard_run();
    for (bool four_three : {false, true}) {
        SCOPED_TRACE(four_three ? "4:3" : "1:1");
        test::TempDir dir;
        record::RecordOptions options;
        options.aspect = four_three ? record::Aspect::four_three : record::Aspect::square;
        ASSERT_TRUE(record_run(dir.file("run.png"), Format::apng, options, run));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"run.png"});
        test::Apng apng;
        std::string error;
        ASSERT_TRUE(test::read_apng(dir.file("run.png"), apng, error)) << error;
        EXPECT_EQ(apng.width, four_three ? 640 : 320);
        EXPECT_EQ(apng.height, four_three ? 480 : 200);
        EXPECT_EQ(apng.plays, 0u) << "loops for ever";
        EXPECT_TRUE(apng.default_image_is_frame);
        EXPECT_EQ(apng.frame_count, apng.frames.size());
        const std::vector<size_t> starts = picture_starts(apng);
        ASSERT_EQ(starts.size(), run.pictures.size());
        // The last picture, shown 2.1 s, is one frame of a whole second and one of the rest.
        EXPECT_EQ(apng.frames.size(), run.pictures.size() + 1);
        const ApngTimes t = times_of(apng);
        const uint64_t first = run.pictures.front().first;
        for (size_t k = 0; k < apng.frames.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const size_t picture =
                static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), k) - starts.begin()) - 1;
            // Each picture starts at its true time to 1/50000 s: never half a unit off.
            if (starts[picture] == k) {
                EXPECT_LE(std::fabs(t.units[k] - 50000.0 * seconds_of(run.pictures[picture].first - first)), 0.5);
            }
            ASSERT_TRUE(canvas_shows(apng, apng.frames[k], run.pictures[picture].second, four_three));
        }
        EXPECT_LE(std::fabs(50000.0 * t.end - 50000.0 * seconds_of(run.text_at + 1 - first)), 0.5);
        // Later frames store only what changed: the few pixels of picture 1.
        EXPECT_LE(apng.frames[1].width * apng.frames[1].height, (four_three ? 40 * 3 : 20)) << "a small frame";
    }
}

TEST(ApngRecorder, AStillLongerThanADelayHoldsIsStoredExactlyInFewFrames) {
    // 5000 refreshes are 71 s, past 65535/50000 s; a billion are 165 days,
    // past 65535 whole seconds.
    for (uint64_t wait : {uint64_t{1}, uint64_t{91}, uint64_t{5000}, uint64_t{1000000000}}) {
        SCOPED_TRACE("wait " + std::to_string(wait));
        test::TempDir dir;
        Showing run;
        Pic a, b;
        distinct_dac(a.dac);
        distinct_dac(b.dac);
        b.at(7, 7) = 9;
        run.pictures = {{10, a}, {10 + wait, b}, {20 + wait, a}};
        run.text_at = 20 + 2 * wait;
        ASSERT_TRUE(record_run(dir.file("run.apng"), Format::apng, {}, run));
        test::Apng apng;
        std::string error;
        ASSERT_TRUE(test::read_apng(dir.file("run.apng"), apng, error)) << error;
        const ApngTimes t = times_of(apng);
        // The pictures start at their times, and the last one ends at its end.
        const std::vector<size_t> starts = picture_starts(apng);
        ASSERT_EQ(starts.size(), 3u);
        // Each wait past a delay adds a frame of whole seconds (one for each
        // 65535 s) and one for the rest: a few bytes each.
        const size_t extra = apng.frames.size() - 3;
        EXPECT_LE(extra, 2 * (wait * 1796 / 125875 / 65535 + 2)) << "frames a wait adds";
        EXPECT_LT(fs::file_size(dir.file("run.apng")), 4096u + 100 * extra);
        for (size_t i = 0; i < 3; ++i) {
            const double want = 50000.0 * seconds_of(run.pictures[i].first - 10);
            EXPECT_LE(std::fabs(t.units[starts[i]] - want), 0.5) << "picture " << i;
        }
        EXPECT_LE(std::fabs(50000.0 * t.end - 50000.0 * seconds_of(run.text_at + 1 - 10)), 0.5);
        for (const auto& f : apng.frames) EXPECT_GT(f.delay_num, 0);
    }
}

TEST(ApngRecorder, TrueTimeInWholeFiftyThousandths) {
    EXPECT_EQ(record::refresh_apng_units(0), 0u);
    for (uint64_t n :
         {uint64_t{1}, uint64_t{2}, uint64_t{70}, uint64_t{1007}, uint64_t{123456789}, uint64_t{1} << 40}) {
        SCOPED_TRACE(n);
        // n x 1796 / 125875 s, in 1/50000 s, to the nearest: computed apart in long double.
        const long double exact = static_cast<long double>(n) * 1796.0L * 50000.0L / 125875.0L;
        EXPECT_LE(std::fabs(static_cast<long double>(record::refresh_apng_units(n)) - exact), 0.5L);
    }
}

// ---------------------------------------------------------------------------
// MP4 and WebM, decoded by FFmpeg

struct DecodedFrame {
    int64_t pts = 0;           // in the stream's time base
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, full range
};

struct Decoded {
    std::string codec;
    std::string pix_fmt;
    int width = 0, height = 0;
    AVRational time_base{0, 1};
    double duration = 0;  // seconds, as the container says
    std::vector<DecodedFrame> frames;
};

::testing::AssertionResult decode(const std::string& path, Decoded& out) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return ::testing::AssertionFailure() << "cannot open " << path;
    auto fail = [&](const std::string& why) {
        avformat_close_input(&format);
        return ::testing::AssertionFailure() << path << ": " << why;
    };
    if (avformat_find_stream_info(format, nullptr) < 0) return fail("no stream information");
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return fail("no video stream");
    AVStream* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (context == nullptr || avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
        avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return fail("no decoder");
    }
    out = Decoded{};
    out.codec = avcodec_get_name(stream->codecpar->codec_id);
    const char* pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(stream->codecpar->format));
    out.pix_fmt = pix ? pix : "";
    out.width = stream->codecpar->width;
    out.height = stream->codecpar->height;
    out.time_base = stream->time_base;
    out.duration = format->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(format->duration) / AV_TIME_BASE;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    auto take = [&]() {
        while (avcodec_receive_frame(context, frame) >= 0) {
            // Back to RGB by the matrix and range the stream says it uses.
            sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT | SWS_ACCURATE_RND,
                                       nullptr, nullptr, nullptr);
            const int* matrix =
                sws_getCoefficients(frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
            sws_setColorspaceDetails(sws, matrix, frame->color_range == AVCOL_RANGE_JPEG, matrix, 1, 0, 1 << 16,
                                     1 << 16);
            DecodedFrame d;
            d.pts = frame->best_effort_timestamp;
            d.rgb.resize(static_cast<size_t>(frame->width) * frame->height * 3);
            uint8_t* planes[1] = {d.rgb.data()};
            const int strides[1] = {frame->width * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
            out.frames.push_back(std::move(d));
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0) take();
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    take();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    std::sort(out.frames.begin(), out.frames.end(),
              [](const DecodedFrame& a, const DecodedFrame& b) { return a.pts < b.pts; });
    return ::testing::AssertionSuccess();
}

// The largest difference of a component at the centre of each screen pixel.
int worst_at_centres(const Decoded& video, const DecodedFrame& frame, const Pic& pic, bool four_three) {
    int worst = 0;
    const int columns = (four_three ? 2 : 1) * 2;
    for (int y = 0; y < pc::kScreenHeight; ++y) {
        const int top = first_output_row(y, four_three, 2), bottom = first_output_row(y + 1, four_three, 2);
        const int oy = (top + bottom) / 2;
        for (int x = 0; x < pc::kScreenWidth; ++x) {
            const int ox = x * columns + columns / 2;
            const uint8_t* got = &frame.rgb[(static_cast<size_t>(oy) * video.width + ox) * 3];
            const test::Rgb want = pic.colour(x, y);
            worst = std::max({worst, std::abs(got[0] - want.r), std::abs(got[1] - want.g), std::abs(got[2] - want.b)});
        }
    }
    return worst;
}

// The tolerance at a screen pixel's centre, of 255: what limited-range
// 8-bit yuv420p keeps of a colour, and a little of the encoder's own loss
// (more for VP9, whose detail one screen pixel wide at 640 x 400 costs most).
int colour_tolerance(const Decoded& video) { return video.codec == "h264" ? 10 : 16; }

// The decoded frames show each picture from its time to the next: a decoded
// frame at time t is the picture on screen at t.
void expect_video_shows(const Decoded& video, const Showing& run, bool four_three, double time_tolerance) {
    ASSERT_EQ(video.frames.size(), run.pictures.size());
    const uint64_t first = run.pictures.front().first;
    for (size_t k = 0; k < video.frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const double at = static_cast<double>(video.frames[k].pts) * av_q2d(video.time_base);
        EXPECT_NEAR(at, seconds_of(run.pictures[k].first - first), time_tolerance);
        const int worst = worst_at_centres(video, video.frames[k], run.pictures[k].second, four_three);
        EXPECT_LE(worst, colour_tolerance(video));
    }
    EXPECT_NEAR(video.duration, seconds_of(run.text_at + 1 - first), std::max(time_tolerance, 0.001));
}

TEST(VideoRecorder, EachScreenPixelsCentreHasItsColourAtItsTime) {
    const Showing run = hard_run();
    struct Case {
        Format format;
        const char* name;
        bool four_three;
        int width, height;
        const char* codec;
        double time_tolerance;  // MP4 counts refreshes; WebM milliseconds
    };
    const Case cases[] = {
        {Format::mp4, "run.mp4", true, 1280, 960, "h264", 1e-9},
        {Format::mp4, "run.mp4", false, 640, 400, "h264", 1e-9},
        {Format::webm, "run.webm", true, 1280, 960, "vp9", 0.0005},
        {Format::webm, "run.webm", false, 640, 400, "vp9", 0.0005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.four_three ? " 4:3" : " 1:1"));
        test::TempDir dir;
        record::RecordOptions options;
        options.aspect = c.four_three ? record::Aspect::four_three : record::Aspect::square;
        ASSERT_TRUE(record_run(dir.file(c.name), c.format, options, run));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.name});
        Decoded video;
        ASSERT_TRUE(decode(dir.file(c.name), video));
        EXPECT_EQ(video.codec, c.codec);
        EXPECT_EQ(video.pix_fmt, "yuv420p");
        EXPECT_EQ(video.width, c.width);
        EXPECT_EQ(video.height, c.height);
        expect_video_shows(video, run, c.four_three, c.time_tolerance);
    }
}

TEST(VideoRecorder, TheMp4IsH264InYuv420pAsFfprobeSeesIt) {
#ifndef SPRITEDEMO_FFPROBE
    GTEST_SKIP() << "ffprobe was not found (install ffmpeg)";
#else
    test::TempDir dir;
    ASSERT_TRUE(record_run(dir.file("run.mp4"), Format::mp4, {}, hard_run()));
    const auto r = test::run_program(dir.path(),
                                     {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=codec_name,profile,pix_fmt,width,height,color_range,color_space:format="
                                      "format_name",
                                      "-of", "default=noprint_wrappers=1", dir.file("run.mp4")},
                                     false, SPRITEDEMO_FFPROBE);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"codec_name=h264\n", "profile=High\n", "pix_fmt=yuv420p\n", "width=1280\n", "height=960\n",
                             "color_range=tv\n", "color_space=bt709\n", "format_name=mov,mp4,m4a,3gp,3g2,mj2\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    // The index comes first, so that a browser plays the file while it loads.
    const std::string bytes = test::slurp(dir.file("run.mp4"));
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
#endif
}

// ---------------------------------------------------------------------------
// The program's own runs, against the frames it writes beside them

::testing::AssertionResult read_frames(const std::string& dir, Showing& run) {
    std::vector<std::pair<uint64_t, std::string>> files;
    for (auto& entry : fs::directory_iterator(dir))
        files.push_back({std::stoull(entry.path().stem().string()), entry.path().string()});
    std::sort(files.begin(), files.end());
    for (const auto& [refresh, path] : files) {
        test::Png png;
        if (!test::read_png(path, png)) return ::testing::AssertionFailure() << path;
        Pic pic;
        pic.pixels = png.pixels;
        for (int e = 0; e < 256; ++e)
            for (int c = 0; c < 3; ++c) pic.dac[e][c] = static_cast<uint8_t>(png.palette[e * 3 + c] >> 2);
        run.pictures.push_back({refresh, std::move(pic)});
    }
    return ::testing::AssertionSuccess();
}

TEST(RecordProgram, EachFormatRecordsTheRunAsItsFramesShowIt) {
    for (const char* name : {"run.png", "run.mp4", "run.webm"}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        fs::copy_file(test::assets_dir() + "/vaisseau.pcx", dir.file("vaisseau.pcx"));
        const auto r = test::run_program(
            dir.path(), {"--frontend", "headless", "--record", dir.file(name), "--frames", dir.file("frames")});
        ASSERT_EQ(r.status, 0) << r.err;
        Showing run;
        ASSERT_TRUE(read_frames(dir.file("frames"), run));
        ASSERT_GT(run.pictures.size(), 200u);
        run.text_at = 466;  // the default script returns to text mode during refresh 466
        if (std::string(name) == "run.png") {
            test::Apng apng;
            std::string error;
            ASSERT_TRUE(test::read_apng(dir.file(name), apng, error)) << error;
            EXPECT_EQ(apng.width, 320) << "square pixels: the archive's default";
            const std::vector<size_t> starts = picture_starts(apng);
            ASSERT_EQ(starts.size(), run.pictures.size());
            const ApngTimes t = times_of(apng);
            for (size_t i = 0; i < starts.size(); ++i) {
                SCOPED_TRACE("picture " + std::to_string(i));
                EXPECT_LE(std::fabs(t.units[starts[i]] - 50000.0 * seconds_of(run.pictures[i].first - 1)), 0.5);
                ASSERT_TRUE(canvas_shows(apng, apng.frames[starts[i]], run.pictures[i].second, false));
            }
            EXPECT_LE(std::fabs(50000.0 * t.end - 50000.0 * seconds_of(466)), 0.5);
        } else {
            Decoded video;
            ASSERT_TRUE(decode(dir.file(name), video));
            EXPECT_EQ(video.width, 1280) << "4:3: the default for a video";
            expect_video_shows(video, run, true, std::string(name) == "run.mp4" ? 1e-9 : 0.0005);
        }
    }
}

// ---------------------------------------------------------------------------
// The record key

TEST(RecordKey, StartsAndStopsARecordingUnderTheNextFreeNameAndSaysWhere) {
    test::TempDir dir;
    dir.write("spritedemo-0001.png", {'s'});  // a screenshot's name, passed over
    std::FILE* messages = std::tmpfile();
    const Showing run = hard_run();
    record::RecordKey key(dir.path(), Format::apng, {}, messages);
    std::string error;
    ASSERT_TRUE(key.mode_changed(0, 0x13, error));
    // Pictures before the key are not recorded; the one on screen when it is
    // pressed starts the recording, at the refresh of the press.
    ASSERT_TRUE(key.show(run.pictures[0].first, run.pictures[0].second.view(), error));
    ASSERT_TRUE(key.record_key(5, run.pictures[0].second.view(), error)) << error;
    const std::string path = dir.file("spritedemo-0002.png");
    EXPECT_EQ(read_all(messages), "spritedemo: recording to " + path + "\n");
    for (size_t i = 1; i < run.pictures.size(); ++i)
        ASSERT_TRUE(key.show(run.pictures[i].first, run.pictures[i].second.view(), error));
    // Until it stops, the file has no name.
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(key.record_key(run.text_at, run.pictures.back().second.view(), error)) << error;
    EXPECT_EQ(read_all(messages),
              "spritedemo: recording to " + path + "\nspritedemo: recording saved as " + path + "\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"spritedemo-0001.png", "spritedemo-0002.png"}));
    EXPECT_EQ(test::slurp(dir.file("spritedemo-0001.png")), "s");
    test::Apng apng;
    ASSERT_TRUE(test::read_apng(path, apng, error)) << error;
    const std::vector<size_t> starts = picture_starts(apng);
    ASSERT_EQ(starts.size(), run.pictures.size());
    const ApngTimes t = times_of(apng);
    for (size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_LE(std::fabs(t.units[starts[i]] - 50000.0 * seconds_of(run.pictures[i].first - 5)), 0.5);
        EXPECT_TRUE(canvas_shows(apng, apng.frames[starts[i]], run.pictures[i].second, false));
    }
    EXPECT_LE(std::fabs(50000.0 * t.end - 50000.0 * seconds_of(run.text_at + 1 - 5)), 0.5);
    std::fclose(messages);
}

TEST(RecordKey, ANameTakenMeanwhileGivesWayToTheNextAndNothingIsOverwritten) {
    test::TempDir dir;
    std::FILE* messages = std::tmpfile();
    Pic pic;
    distinct_dac(pic.dac);
    record::RecordKey key(dir.path(), Format::apng, {}, messages);
    std::string error;
    ASSERT_TRUE(key.record_key(1, pic.view(), error)) << error;
    dir.write("spritedemo-0001.png", {'a'});
    dir.write("spritedemo-0002.png", {'b'});
    pic.at(3, 3) = 7;
    ASSERT_TRUE(key.show(2, pic.view(), error));
    ASSERT_TRUE(key.record_key(9, pic.view(), error)) << error;
    EXPECT_EQ(read_all(messages), "spritedemo: recording to " + dir.file("spritedemo-0001.png") +
                                      "\nspritedemo: recording saved as " + dir.file("spritedemo-0003.png") + "\n");
    EXPECT_EQ(test::slurp(dir.file("spritedemo-0001.png")), "a");
    EXPECT_EQ(test::slurp(dir.file("spritedemo-0002.png")), "b");
    test::Apng apng;
    ASSERT_TRUE(test::read_apng(dir.file("spritedemo-0003.png"), apng, error)) << error;
    EXPECT_EQ(picture_starts(apng).size(), 2u);
    EXPECT_EQ(names_in(dir.path()).size(), 3u);
    // The next recording takes the next free number.
    ASSERT_TRUE(key.record_key(20, pic.view(), error)) << error;
    ASSERT_TRUE(key.record_key(30, pic.view(), error)) << error;
    EXPECT_TRUE(fs::exists(dir.file("spritedemo-0004.png")));
    std::fclose(messages);
}

TEST(RecordKey, EveryEndSavesWhatWasRecordedButAFailedRun) {
    for (const char* ending : {"text mode", "run ends", "run fails"}) {
        SCOPED_TRACE(ending);
        test::TempDir dir;
        std::FILE* messages = std::tmpfile();
        Pic pic;
        distinct_dac(pic.dac);
        record::RecordKey key(dir.path(), Format::apng, {}, messages);
        std::string error;
        ASSERT_TRUE(key.record_key(1, pic.view(), error)) << error;
        pic.at(3, 3) = 7;
        ASSERT_TRUE(key.show(2, pic.view(), error));
        const std::string e = ending;
        if (e == "text mode") {
            ASSERT_TRUE(key.mode_changed(8, 3, error));
        } else if (e == "run ends") {
            ASSERT_TRUE(key.finish(ended_in(8), error));
        } else {
            key.abandon(ended_in(8));
        }
        if (e == "run fails") {
            EXPECT_TRUE(names_in(dir.path()).empty());
            EXPECT_EQ(read_all(messages), "spritedemo: recording to " + dir.file("spritedemo-0001.png") + "\n");
        } else {
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"spritedemo-0001.png"});
            EXPECT_NE(read_all(messages).find("saved as " + dir.file("spritedemo-0001.png") + "\n"), std::string::npos);
            // Nothing more happens at the run's end.
            ASSERT_TRUE(key.finish(ended_in(20), error));
        }
        std::fclose(messages);
    }
}

TEST(RecordKey, ARecordingThatCannotBeMadeIsReportedAndTheRunGoesOn) {
    test::TempDir dir;
    std::FILE* messages = std::tmpfile();
    Pic pic;
    distinct_dac(pic.dac);
    {
        // A directory that is not there.
        record::RecordKey key(dir.file("missing"), Format::apng, {}, messages);
        std::string error;
        EXPECT_FALSE(key.record_key(1, pic.view(), error));
        EXPECT_EQ(error, "cannot record to " + dir.file("missing/spritedemo-0001.png") + ": " + std::strerror(ENOENT));
        EXPECT_TRUE(key.show(2, pic.view(), error));
    }
    {
        // A write that fails on the way stops the recording, removed, and says so.
        record::RecordKey key(dir.path(), Format::apng, {}, messages);
        std::string error;
        ASSERT_TRUE(key.record_key(1, pic.view(), error)) << error;
        {
            FileSizeLimit limit(20000);
            for (uint64_t i = 2; i < 12; ++i) {
                fill_noise(pic, static_cast<uint32_t>(i));
                EXPECT_TRUE(key.show(i, pic.view(), error)) << "the run goes on";
            }
        }
        EXPECT_TRUE(names_in(dir.path()).empty());
        EXPECT_NE(read_all(messages).find("spritedemo: recording stopped: cannot write " +
                                          dir.file("spritedemo-0001.png") + ": " + std::strerror(EFBIG) + "\n"),
                  std::string::npos)
            << read_all(messages);
        // The key starts another.
        ASSERT_TRUE(key.record_key(20, pic.view(), error)) << error;
        ASSERT_TRUE(key.record_key(21, pic.view(), error)) << error;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"spritedemo-0002.png"});
    }
    std::fclose(messages);
}

TEST(RecordKey, RecordsAnMp4WhenItCan) { EXPECT_EQ(record::record_key_format(), Format::mp4); }

#endif  // SPRITEDEMO_HAVE_VIDEO

}  // namespace
