// Program start-up: the command line, the recorders, the choice of frontend,
// then the run of the demo on the emulated machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "app/stats.h"
#include "frontend/frontends.h"
#include "platform/ending_signals.h"
#include "platform/pc.h"
#include "record/frames.h"
#include "record/record_key.h"
#include "record/recording.h"
#include "record/screenshot.h"

namespace {

// An allocation that failed where nothing could take it (std::bad_alloc left
// uncaught anywhere, or thrown where no exception may pass): the program ends
// as it does without its screen buffers, with a message and status 1, after
// what an ending signal undoes (the terminal put back, unfinished files
// removed), and without allocating again. Anything else left uncaught aborts.
[[noreturn]] void on_terminate() {
    if (const std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
            static constexpr char kMessage[] = "spritedemo: out of memory\n";
            pc::undo_now();
            const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
            (void)ignored;
            _exit(1);
        } catch (...) {
        }
    }
    std::abort();
}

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

// A path given on the command line made independent of the directory the
// program will run in: against the one it was started in. False with `error`
// set when a relative path names nothing, that directory being gone.
bool absolute(const std::string& path, std::string& out, std::string& error) {
    out.clear();
    if (path.empty()) return true;
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) {
        error = "the directory the program was started in cannot be found: " + ec.message();
        return false;
    }
    out = p.string();
    return true;
}

// Whether two absolute paths name the same place, written alike or not
// ("a/./b/" and "a/b").
bool same_place(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    auto plain = [](const std::string& path) {
        std::string text = std::filesystem::path(path).lexically_normal().string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    };
    return plain(a) == plain(b);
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
    std::set_terminate(on_terminate);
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
    // Every path is checked, and every directory made, before the demo
    // starts; a run refused here leaves nothing behind.
    std::string frames_dir, record_path, screenshot_dir;
    if (!absolute(options.frames_dir, frames_dir, error))
        return option_error("cannot use '" + pc::shown(options.frames_dir, pc::kWhole) + "' for --frames: " + error);
    if (!absolute(options.record_path, record_path, error))
        return option_error("cannot record to '" + pc::shown(options.record_path, pc::kWhole) + "': " + error);
    if (!absolute(options.screenshot_dir, screenshot_dir, error))
        return option_error("cannot use '" + pc::shown(options.screenshot_dir, pc::kWhole) +
                            "' for --screenshot-dir: " + error);
    if (same_place(record_path, frames_dir))
        return option_error("cannot record to '" + pc::shown(options.record_path, pc::kWhole) +
                            "': it is the --frames directory");
    if (same_place(record_path, screenshot_dir))
        return option_error("cannot record to '" + pc::shown(options.record_path, pc::kWhole) +
                            "': it is the --screenshot-dir directory");
    if (!options.record_path.empty() && !record::built(options.record_format)) {
        std::fprintf(stderr, "spritedemo: --record: the %s recorder was not built (install %s and build again)\n",
                     record::format_name(options.record_format), record::packages_needed(options.record_format));
        return 2;
    }
    std::vector<std::string> made;  // directories made for this run, newest last
    auto refuse = [&](const std::string& message) {
        for (auto dir = made.rbegin(); dir != made.rend(); ++dir) rmdir(dir->c_str());
        return option_error(message);
    };
    // Screenshots and the record key's recordings go to --screenshot-dir, else
    // to the directory the user started the program in, which need not be the
    // one it runs in: never to that one, which holds its picture.
    std::string shots_dir = screenshot_dir, no_shots;
    if (shots_dir.empty() && !absolute(".", shots_dir, error)) no_shots = error + " (name one with --screenshot-dir)";
    std::vector<std::unique_ptr<pc::PictureObserver>> recorders;
    if (!frames_dir.empty()) {
        bool was_made = false;
        auto frames = record::FramesRecorder::open(frames_dir, error, &was_made);
        if (!frames)
            return refuse("cannot use '" + pc::shown(options.frames_dir, pc::kWhole) + "' for --frames: " + error);
        if (was_made) made.push_back(frames_dir);
        recorders.push_back(std::move(frames));
    }
    if (!screenshot_dir.empty()) {
        bool was_made = false;
        auto screenshots = record::Screenshot::open(screenshot_dir, error, &was_made);
        if (!screenshots)
            return refuse("cannot use '" + pc::shown(options.screenshot_dir, pc::kWhole) +
                          "' for --screenshot-dir: " + error);
        if (was_made) made.push_back(screenshot_dir);
        recorders.push_back(std::move(screenshots));
    } else if (no_shots.empty()) {
        // Checked only when a screenshot is taken.
        recorders.push_back(std::make_unique<record::Screenshot>(shots_dir));
    } else {
        recorders.push_back(record::Screenshot::nowhere(no_shots));
    }
    // Last, so that it may lie in a directory made above.
    if (!record_path.empty()) {
        auto recording = record::open_recording(record_path, options.record_format, options.record, error);
        if (!recording)
            return refuse("cannot record to '" + pc::shown(options.record_path, pc::kWhole) + "': " + error);
        recorders.push_back(std::move(recording));
    }
    // The record key saves beside the screenshots.
    auto record_key = std::make_unique<record::RecordKey>(shots_dir, record::record_key_format(), options.record);
    if (!no_shots.empty()) record_key->save_nowhere(no_shots);
    recorders.push_back(std::move(record_key));
    if (options.stats) recorders.push_back(std::make_unique<app::StatsReporter>());
    for (auto& recorder : recorders) config.observers.push_back(recorder.get());

    switch (options.stdout_mode) {
        case app::StdoutMode::automatic: config.console = !redirected(); break;
        case app::StdoutMode::console: config.console = true; break;
        case app::StdoutMode::file: config.console = false; break;
    }
    config.stdout_terminal = isatty(STDOUT_FILENO) == 1;
    config.script = std::move(options.keys);

    auto host = choose_host(options, error);
    if (!host) {
        pc::say(error);
        return 2;
    }

    return app::run(*host, std::move(config));
}
