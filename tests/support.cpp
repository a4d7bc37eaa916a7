// Shared test fixtures: the ship's drawing, temporary directories, PNGs, runs.
#include "support.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test {

std::string assets_dir() { return SPRITEDEMO_ASSETS; }

const Drawing& ship_drawing() {
    static const Drawing drawing = [] {
        Drawing d;
        std::ifstream in(assets_dir() + "/vaisseau.txt");
        if (!in) throw std::runtime_error("cannot read vaisseau.txt");
        std::map<char, int> legend;
        std::string line;
        int section = 0;
        while (std::getline(in, line)) {
            if (line == "legend")
                section = 1;
            else if (line == "picture")
                section = 2;
            else if (section == 1 && !line.empty() && line[0] != ';') {
                std::istringstream fields(line);
                char symbol;
                int index, r, g, b;
                fields >> symbol >> index >> r >> g >> b;
                legend[symbol] = index;
                d.palette[index][0] = static_cast<uint8_t>(r);
                d.palette[index][1] = static_cast<uint8_t>(g);
                d.palette[index][2] = static_cast<uint8_t>(b);
            } else if (section == 2) {
                for (char c : line) d.pixels.push_back(static_cast<uint8_t>(legend.at(c)));
            }
        }
        if (d.pixels.size() != 256) throw std::runtime_error("vaisseau.txt is not 16 x 16");
        return d;
    }();
    return drawing;
}

std::vector<uint8_t> still_stage(int stage) {
    const auto& ship = ship_drawing().pixels;
    std::vector<uint8_t> screen(pc::kScreenBytes, stage == 3 ? 0 : 2);
    if (stage == 3) {
        for (int y = 20; y < 180; ++y)
            for (int x = 80; x < 240; ++x) screen[y * 320 + x] = ship[(y - 20) / 10 * 16 + (x - 80) / 10];
        return screen;
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t v = ship[y * 16 + x];
            if (stage == 1 || v != 0) screen[(92 + y) * 320 + 152 + x] = v;
        }
    return screen;
}

Rgb shown_colour(int index) {
    const uint8_t* c = ship_drawing().palette[index];
    auto widen = [](int v) { return ((v >> 2) << 2) | ((v >> 2) >> 4); };
    return Rgb{widen(c[0]), widen(c[1]), widen(c[2])};
}

TempDir::TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "spritedemo-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool read_ppm(const std::string& path, Image& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> image.width >> image.height >> maxval) || magic != "P6" || maxval != 255) return false;
    in.get();
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(image.rgb.data()), image.rgb.size()));
}

std::string text(const Rgb& c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

bool read_png(const std::string& path, Png& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    if (!(image.format & PNG_FORMAT_FLAG_COLORMAP)) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB_COLORMAP;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    out.palette.assign(PNG_IMAGE_COLORMAP_SIZE(image), 0);
    bool ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, out.palette.data()) != 0;
    out.palette.resize(static_cast<size_t>(image.colormap_entries) * 3);
    return ok;
}

namespace {

std::string slurp(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return text;
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

RunResult run(const RunSpec& setup) {
    TempDir io;
    const std::string out_path = io.file("out"), err_path = io.file("err");
    std::vector<std::string> words = {setup.program};
    words.insert(words.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    RunResult result;
    int master = -1, slave = -1;
    if (setup.terminal) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(setup.cols);
        ws.ws_row = static_cast<unsigned short>(setup.rows);
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
        tcgetattr(slave, &result.modes_before);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool in_tty = setup.terminal && setup.in_tty, out_tty = setup.terminal && setup.out_tty;
        if (setup.terminal) {
            // A session of its own, with the pseudo-terminal as its terminal.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            close(master);
        }
        dup2(in_tty ? slave : null_fd, 0);
        dup2(out_tty ? slave : out_fd, 1);
        dup2(setup.terminal && setup.err_tty ? slave : err_fd, 2);
        for (int extra : {null_fd, out_fd, err_fd, slave})
            if (extra > 2) close(extra);
        if (chdir(setup.dir.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : setup.environment) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (setup.terminal) {
        // Keep reading the terminal so that the program never waits on it
        // (unless it is meant to be slow), until it has exited and nothing
        // more is left to read. The slave stays open here, so the modes can
        // be read after the run.
        std::vector<char> buffer(setup.bytes_per_read);
        bool exited = false;
        for (;;) {
            pollfd fd{master, POLLIN, 0};
            if (::poll(&fd, 1, 100) > 0) {
                const ssize_t n = read(master, buffer.data(), buffer.size());
                if (n > 0) result.terminal.append(buffer.data(), static_cast<size_t>(n));
                if (n > 0 && setup.pause > std::chrono::milliseconds(0) && !exited)
                    std::this_thread::sleep_for(setup.pause);
            } else if (exited) {
                break;
            }
            if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        }
        tcgetattr(slave, &result.modes_after);
        close(slave);
        close(master);
    } else {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    result.status = decode_status(status);
    int fd = open(out_path.c_str(), O_RDONLY);
    result.out = slurp(fd);
    close(fd);
    fd = open(err_path.c_str(), O_RDONLY);
    result.err = slurp(fd);
    close(fd);
    return result;
}

RunResult run_program(const std::string& dir, const std::vector<std::string>& args, bool tty,
                      const std::string& program) {
    RunSpec setup;
    setup.dir = dir;
    setup.args = args;
    setup.program = program;
    setup.terminal = tty;
    RunResult result = run(setup);
    if (tty) result.out = result.terminal;
    return result;
}

}  // namespace test
