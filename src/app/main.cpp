// Program start-up: the command line, the recorders, the choice of frontend,
// then the run of the demo on the emulated machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "app/stats.h"
#include "frontend/frontends.h"
#include "platform/pc.h"
#include "record/frames.h"
#include "record/record_key.h"
#include "record/recording.h"
#include "record/screenshot.h"

namespace {

// One line that says what was wrong, and where the usage is: the whole usage
// would scroll the line that matters away.
int option_error(const std::string& message) {
    std::fprintf(stderr, "spritedemo: %s\nTry 'spritedemo --help'.\n", message.c_str());
    return 2;
}

// Standard streams that were closed are opened on /dev/null, so that no file
// the program opens takes their place. A closed standard output is opened
// for reading only: every write to it fails, and is reported.
void hold_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// Prints `text` on standard output; a failed write is the output-error status.
int print(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "spritedemo: cannot write standard output: %s\n", std::strerror(errno));
        return pc::kOutputErrorStatus;
    }
    return 0;
}

// As DOS tells a redirected standard output: a regular file or a pipe.
bool redirected() {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0) return false;
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
}

// Where an installed program keeps its picture: share/spritedemo beside its
// bin directory.
std::string installed_picture_directory() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    return (exe.parent_path().parent_path() / "share" / "spritedemo").string();
}

// A path given on the command line, made independent of the directory the
// program will run in.
std::string absolute(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

std::unique_ptr<pc::Host> choose_host(const app::Options& options, std::string& error) {
    if (const frontend::Frontend* chosen = frontend::find(options.frontend))
        return chosen->open(options.settings, error);
    // auto: the first frontend worth trying here that opens.
    for (const frontend::Frontend* f : frontend::frontends()) {
        if (!f->built || !f->worth_trying()) continue;
        std::string ignored;
        if (auto host = f->open(options.settings, ignored)) return host;
    }
    error = "no frontend could be opened";
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    hold_standard_streams();
    app::Options options;
    std::string error;
    switch (app::parse_options(argc, argv, options, error)) {
        case app::Action::help: return print(app::usage());
        case app::Action::version: return print(std::string("spritedemo ") + SPRITEDEMO_VERSION + "\n");
        case app::Action::error: return option_error(error);
        case app::Action::run: break;
    }

    // Before anything opens: without its buffers the program draws nothing.
    if (!app::buffers_ready()) return 1;

    pc::MachineConfig config;
    config.directory = !options.directory.empty()
                           ? options.directory
                           : app::picture_directory(installed_picture_directory(), SPRITEDEMO_BUILT_ASSETS);
    options.frames_dir = absolute(options.frames_dir);
    std::vector<std::unique_ptr<pc::PictureObserver>> recorders;
    if (!options.frames_dir.empty()) {
        auto frames = record::FramesRecorder::open(options.frames_dir, error);
        if (!frames) return option_error("cannot use '" + options.frames_dir + "' for --frames: " + error);
        recorders.push_back(std::move(frames));
    }
    if (!options.record_path.empty()) {
        if (!record::built(options.record_format)) {
            std::fprintf(stderr, "spritedemo: --record: the %s recorder was not built (install %s and build again)\n",
                         record::format_name(options.record_format), record::packages_needed(options.record_format));
            return 2;
        }
        auto recording =
            record::open_recording(absolute(options.record_path), options.record_format, options.record, error);
        if (!recording) return option_error("cannot record to '" + options.record_path + "': " + error);
        recorders.push_back(std::move(recording));
    }
    if (options.screenshot_dir.empty()) {
        // In the directory the user started the program in, which need not
        // be the one it runs in; checked only when a screenshot is taken.
        recorders.push_back(std::make_unique<record::Screenshot>(absolute(".")));
    } else {
        auto screenshots = record::Screenshot::open(absolute(options.screenshot_dir), error);
        if (!screenshots)
            return option_error("cannot use '" + options.screenshot_dir + "' for --screenshot-dir: " + error);
        recorders.push_back(std::move(screenshots));
    }
    // The record key saves beside the screenshots.
    recorders.push_back(std::make_unique<record::RecordKey>(
        options.screenshot_dir.empty() ? absolute(".") : absolute(options.screenshot_dir), record::record_key_format(),
        options.record));
    if (options.stats) recorders.push_back(std::make_unique<app::StatsReporter>());
    for (auto& recorder : recorders) config.observers.push_back(recorder.get());

    switch (options.stdout_mode) {
        case app::StdoutMode::automatic: config.console = !redirected(); break;
        case app::StdoutMode::console: config.console = true; break;
        case app::StdoutMode::file: config.console = false; break;
    }
    config.script = options.keys;

    auto host = choose_host(options, error);
    if (!host) {
        std::fprintf(stderr, "spritedemo: %s\n", error.c_str());
        return 2;
    }

    return app::run(*host, std::move(config));
}
