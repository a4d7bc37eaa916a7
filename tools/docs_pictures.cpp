// Makes the README's pictures from our own headless run of the demo, as the
// terminal or the window shows it (captions drawn on the screen):
//   OUT/rotation.gif   the swinging ship, 640 x 480, frames of at least 2 hundredths
//   OUT/stage1.png ... stage3.png   the three still stages, 640 x 480 indexed PNG
// 640 x 480 is the CRT's 4:3 with square pixels, rows scaled as the GIF's are.
//
// usage: make_docs_pictures ASSETS_DIR OUT_DIR
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "frontend/frontends.h"
#include "platform/keys.h"
#include "platform/pc.h"
#include "record/gif.h"

namespace {

struct Still {
    std::vector<uint8_t> pixels;
    pc::Rgb colours[256] = {};  // as the monitor shows them
};

// Keeps the picture each still stage ends on (the last one shown before the
// key that ends it), and hands the swing, from the third key on, to the GIF.
class Collector final : public pc::PictureObserver {
public:
    Collector(const pc::KeyScript& keys, record::GifRecorder& gif) : keys_(keys), gif_(gif) {}

    bool mode_changed(uint64_t refresh, int mode, std::string& error) override {
        return gif_.mode_changed(refresh, mode, error);
    }
    bool show(uint64_t refresh, const pc::Picture& picture, std::string& error) override {
        for (size_t stage = 0; stage < 3; ++stage)
            if (refresh <= keys_[stage].at) {
                stills[stage].pixels.assign(picture.pixels, picture.pixels + pc::kScreenBytes);
                std::copy(picture.colours, picture.colours + 256, stills[stage].colours);
                return true;
            }
        return gif_.show(refresh, picture, error);
    }
    bool finish(const pc::RunSummary& run, std::string& error) override { return gif_.finish(run, error); }
    void abandon(const pc::RunSummary& run) override { gif_.abandon(run); }

    Still stills[3];

private:
    const pc::KeyScript& keys_;
    record::GifRecorder& gif_;
};

// The still at 640 x 480 as an indexed PNG in the monitor's colours.
bool write_scaled_png(const std::string& path, const Still& still) {
    std::vector<uint8_t> pixels(static_cast<size_t>(record::kScaledWidth) * record::kScaledHeight);
    for (int row = 0; row < pc::kScreenHeight; ++row)
        for (int y = record::scaled_row(row); y < record::scaled_row(row + 1); ++y)
            for (int x = 0; x < record::kScaledWidth; ++x)
                pixels[static_cast<size_t>(y) * record::kScaledWidth + x] =
                    still.pixels[row * pc::kScreenWidth + x / 2];
    uint8_t colours[256 * 3];
    for (int i = 0; i < 256; ++i) {
        colours[3 * i] = still.colours[i].r;
        colours[3 * i + 1] = still.colours[i].g;
        colours[3 * i + 2] = still.colours[i].b;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = record::kScaledWidth;
    image.height = record::kScaledHeight;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 256;
    const std::string temporary = path + ".new";
    if (!png_image_write_to_file(&image, temporary.c_str(), 0, pixels.data(), 0, colours)) {
        std::fprintf(stderr, "make_docs_pictures: %s: %s\n", temporary.c_str(), image.message);
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_docs_pictures ASSETS_DIR OUT_DIR\n");
        return 2;
    }
    std::error_code ec;
    const std::string out = std::filesystem::absolute(argv[2], ec).string();
    if (ec || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "make_docs_pictures: cannot use %s and %s\n", argv[1], argv[2]);
        return 2;
    }

    std::string error;
    record::GifOptions options;
    options.min_delay = 2;
    options.scale_4_3 = true;
    auto gif = record::GifRecorder::open(out + "/rotation.gif", options, error);
    if (!gif) {
        std::fprintf(stderr, "make_docs_pictures: %s/rotation.gif: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    auto keys = pc::parse_key_script(pc::kDefaultKeyScript, error);
    if (!keys || keys->size() < 4) {
        std::fprintf(stderr, "make_docs_pictures: default key script: %s\n", error.c_str());
        return 1;
    }
    Collector collector(*keys, *gif);

    // The dump and the credits are not pictures.
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        std::perror("/dev/null");
        return 1;
    }
    close(null);

    // The headless host: a virtual clock, the same run every time.
    const std::unique_ptr<pc::Host> host = frontend::find("headless")->open({}, error);
    pc::MachineConfig config;
    config.console = true;
    config.script = *keys;
    config.observers.push_back(&collector);
    const int status = app::run(*host, std::move(config));
    if (status != 0) {
        std::fprintf(stderr, "make_docs_pictures: the demo ended with status %d\n", status);
        return 1;
    }
    for (int stage = 0; stage < 3; ++stage) {
        if (collector.stills[stage].pixels.empty()) {
            std::fprintf(stderr, "make_docs_pictures: stage %d showed no picture\n", stage + 1);
            return 1;
        }
        if (!write_scaled_png(out + "/stage" + std::to_string(stage + 1) + ".png", collector.stills[stage])) return 1;
    }
    return 0;
}
