// The whole program in hostile surroundings: picture files that are cut,
// huge or not files at all; standard output that cannot be written; traps
// planted where frames are written; signals while the program waits. Every
// run has a time limit, so a program that hangs fails instead of stalling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record/recording.h"
#include "run.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const std::string kLoadError = "ERREUR: Incapable de charger vaisseau.pcx!\n";

using test::Child;
using test::kCannotMount;
using test::kNobody;
using test::Outcome;
using test::Plan;
using test::run;
using test::running_as_root;
using test::Sink;
using test::slurp;

// Nobody must reach the program and its working directory. Empty when runs as
// nobody can be made here; otherwise why not.
std::string why_nobody_cannot_run() {
    if (!running_as_root()) return "";
    test::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const Outcome o = run({.dir = dir.path(), .args = {"--version"}, .unprivileged = true});
    if (o.status == 0) return "";
    return "the program cannot be run as user " + std::to_string(kNobody) + " from where it was built (status " +
           std::to_string(o.status) + ")";
}

// A pseudo-terminal of the test's own, 80 x 25 cells (of `xpixel` x `ypixel`
// pixels in all, when given), for a run of the terminal frontend: the
// program's controlling terminal, standard input and output. The test reads
// what the program shows and types on its keyboard.
class TestTerminal {
public:
    explicit TestTerminal(int xpixel = 0, int ypixel = 0) {
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        size.ws_xpixel = static_cast<unsigned short>(xpixel);
        size.ws_ypixel = static_cast<unsigned short>(ypixel);
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    }
    ~TestTerminal() {
        close(slave_);
        close(master_);
    }
    TestTerminal(const TestTerminal&) = delete;
    TestTerminal& operator=(const TestTerminal&) = delete;

    int slave() const { return slave_; }
    // Reads what the program writes until `text` has come (true), or `limit` passed.
    bool shows(const std::string& text, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            Child::read_some(master_, seen, 10);
        return seen.find(text) != std::string::npos;
    }
    // Reads what comes for `time`.
    void read_for(std::chrono::milliseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) Child::read_some(master_, seen, 10);
    }
    // Types `bytes` on the terminal's keyboard.
    bool type(std::string_view bytes) {
        return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // The end of the run, the terminal read meanwhile.
    Outcome wait(Child& child) { return child.wait(10s, master_); }

    std::string seen;  // all the program wrote so far

private:
    int master_ = -1, slave_ = -1;
};

// ---------------------------------------------------------------------------
// What the program prints, worked out from the demo's steps.

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Standard output of a default headless run up to the credits: the three
// still captions, 257 animation captions (frame 0 at refresh 210, then one a
// refresh until the key at 466), then the dump of the 256 pixel bytes, each
// byte as it is followed by a space, a line break before each row.
std::string output_before_credits(const Bytes& pixels) {
    std::string out =
        "Sprite version ordinaire"
        "Sprite version transparent"
        "Sprite version changment d'echelle";
    out += repeated("Sprite version rotation", 257);
    out += "Dump de sprite:\n\n";
    for (int y = 0; y < 16; ++y) {
        out += "\n";
        for (int x = 0; x < 16; ++x) {
            out += static_cast<char>(pixels[y * 16 + x]);
            out += ' ';
        }
    }
    return out;
}

Bytes ship_pixels() { return test::ship_drawing().pixels; }

Bytes ship_file() {
    const std::string text = slurp(test::assets_dir() + "/vaisseau.pcx");
    return Bytes(text.begin(), text.end());
}

// The credits do not depend on the picture: they are what follows the dump in
// a run on the demo's own picture.
const std::string& credits() {
    static const std::string text = [] {
        test::TempDir dir;
        dir.write("vaisseau.pcx", ship_file());
        const Outcome o = run({.dir = dir.path(), .args = {"--frontend", "headless"}});
        const std::string head = output_before_credits(ship_pixels());
        if (o.status != 0 || o.out.compare(0, head.size(), head) != 0) return std::string("(the reference run failed)");
        return o.out.substr(head.size());
    }();
    return text;
}

std::string full_output(const Bytes& pixels) { return output_before_credits(pixels) + credits(); }

// ---------------------------------------------------------------------------
// Hostile picture files

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes times(size_t n, Bytes unit) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) out = out + unit;
    return out;
}
Bytes filled(size_t n, uint8_t v) { return Bytes(n, v); }

// A palette of 768 bytes that are literal pixels (below C0h) too.
Bytes palette() {
    Bytes p;
    for (int i = 0; i < 256; ++i) p = p + Bytes{static_cast<uint8_t>(i & 0x3F), 0x20, 0x3F};
    return p;
}

Bytes ramp() {
    Bytes p;
    for (int i = 0; i < 256; ++i) p.push_back(static_cast<uint8_t>(i & 0x3F));
    return p;
}

// The demo's picture with header bytes [from, from + values.size()) replaced.
Bytes ship_with_header(size_t from, const Bytes& values) {
    Bytes file = ship_file();
    std::copy(values.begin(), values.end(), file.begin() + static_cast<long>(from));
    return file;
}

void plant_file(const test::TempDir& dir, const Bytes& bytes) { dir.write("vaisseau.pcx", bytes); }
void plant_link(const test::TempDir& dir, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), dir.file("vaisseau.pcx").c_str()), 0) << std::strerror(errno);
}

struct PictureCase {
    const char* what;
    std::function<void(const test::TempDir&, int& held)> plant;  // may leave a descriptor open in `held`
    std::optional<Bytes> pixels;                                 // the picture loads: its 256 pixels
    std::string reason;                                          // otherwise: how the one line on standard error ends
    bool as_nobody = false;
};

std::vector<PictureCase> picture_cases() {
    auto bytes = [](Bytes b) { return [b](const test::TempDir& d, int&) { plant_file(d, b); }; };
    const std::string too_short = "file too short to hold a header and a palette";
    const std::string cut = "pixel data ends before the picture is complete";
    return {
        // Below 128 + 768 bytes there is no room for a header and a palette,
        // whatever the bytes: literal pixels here would make a picture.
        {"empty file", bytes({}), {}, too_short},
        {"1 byte", bytes({0x0A}), {}, too_short},
        {"127 bytes", bytes(filled(127, 0x01)), {}, too_short},
        {"128 bytes, a header alone", bytes(filled(128, 0x01)), {}, too_short},
        {"895 bytes", bytes(filled(895, 0x01)), {}, too_short},
        // At 896 bytes the pixel data starting at 128 is the palette's 768
        // bytes themselves: 05h is a literal, so 256 of them make the picture.
        {"896 bytes, the palette read as pixels", bytes(filled(896, 0x05)), filled(256, 0x05), ""},
        // Run markers of count 0 (C0h) produce nothing: the data ends first.
        {"count-0 runs to the end", bytes(filled(128, 0) + times(384, {0xC0, 0x00})), {}, cut},
        // 255 pixels, 256 empty runs, then a run of one (C1h) whose value byte
        // is past the end of the file (offset 895 is the last).
        {"a run cut by the end of the file",
         bytes(filled(128, 0) + filled(255, 1) + times(256, {0xC0, 0x00}) + Bytes{0xC1}),
         {},
         cut},
        {"the same run with its value byte",
         bytes(filled(128, 0) + filled(255, 1) + times(256, {0xC0, 0x00}) + Bytes{0xC1, 0x07}),
         filled(255, 1) + Bytes{7}, ""},
        // 250 literals, then a run of 32 (E0h) of 05h: cut after 6 pixels.
        {"a run past 256 pixels", bytes(filled(128, 0) + filled(250, 1) + Bytes{0xE0, 0x05} + palette()),
         filled(250, 1) + filled(6, 5), ""},
        // Five runs of 63 (FFh) of 09h: the fifth is cut after 4.
        {"runs of 63 past 256 pixels", bytes(filled(128, 0) + times(5, {0xFF, 0x09}) + palette()), filled(256, 9), ""},
        // The header is never examined: the picture's own data still loads.
        {"every header byte FFh (dimensions 65535 or -1)", bytes(ship_with_header(0, filled(128, 0xFF))), ship_pixels(),
         ""},
        {"negative header dimensions (xmin 7FFFh, xmax 8000h)",
         bytes(ship_with_header(4, {0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x80})), ship_pixels(), ""},
        {"6 MB file", bytes(filled(128, 0) + ramp() + filled(6 << 20, 0xC5) + palette()), ramp(), ""},
        {"a directory",
         [](const test::TempDir& d, int&) { fs::create_directory(d.file("vaisseau.pcx")); },
         {},
         "is a directory, not a picture file"},
        {"a FIFO without a writer",
         [](const test::TempDir& d, int&) { ASSERT_EQ(mkfifo(d.file("vaisseau.pcx").c_str(), 0644), 0); },
         {},
         "is a FIFO, not a picture file"},
        // The test holds the FIFO open and has written a whole picture into it.
        {"a FIFO with a writer and a picture in it",
         [](const test::TempDir& d, int& held) {
             ASSERT_EQ(mkfifo(d.file("vaisseau.pcx").c_str(), 0644), 0);
             held = open(d.file("vaisseau.pcx").c_str(), O_RDWR | O_NONBLOCK);
             ASSERT_GE(held, 0);
             const Bytes ship = ship_file();
             ASSERT_EQ(write(held, ship.data(), ship.size()), static_cast<ssize_t>(ship.size()));
         },
         {},
         "is a FIFO, not a picture file"},
        {"a link to /dev/zero",
         [](const test::TempDir& d, int&) { plant_link(d, "/dev/zero"); },
         {},
         "is a device, not a picture file"},
        {"a link to /dev/null",
         [](const test::TempDir& d, int&) { plant_link(d, "/dev/null"); },
         {},
         "is a device, not a picture file"},
        {"a socket",
         [](const test::TempDir& d, int& held) {
             held = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = d.file("vaisseau.pcx");
             ASSERT_LT(path.size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, path.c_str());
             ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
         },
         {},
         std::string(": ") + std::strerror(ENXIO)},
        {"a dangling link",
         [](const test::TempDir& d, int&) { plant_link(d, "nowhere.pcx"); },
         {},
         std::string(": ") + std::strerror(ENOENT)},
        {"a link loop",
         [](const test::TempDir& d, int&) {
             plant_link(d, "other.pcx");
             ASSERT_EQ(symlink("vaisseau.pcx", d.file("other.pcx").c_str()), 0);
         },
         {},
         std::string(": ") + std::strerror(ELOOP)},
        {"a file that cannot be read",
         [](const test::TempDir& d, int&) {
             plant_file(d, ship_file());
             ASSERT_EQ(chmod(d.file("vaisseau.pcx").c_str(), 0), 0);
         },
         {},
         std::string(": ") + std::strerror(EACCES),
         true},
    };
}

TEST(HostilePicture, LoadsWhenItsDataIsWholeAndIsRefusedWithAReasonOtherwise) {
    const std::string nobody = why_nobody_cannot_run();
    for (const PictureCase& c : picture_cases()) {
        SCOPED_TRACE(c.what);
        if (c.as_nobody && !nobody.empty()) {
            std::printf("[  SKIPPED ] row '%s': %s\n", c.what, nobody.c_str());
            continue;
        }
        test::TempDir dir;
        chmod(dir.path().c_str(), 0755);  // nobody must reach the file to be refused by its own mode
        int held = -1;
        ASSERT_NO_FATAL_FAILURE(c.plant(dir, held));
        const Outcome o = run({.dir = dir.path(), .args = {"--frontend", "headless"}, .unprivileged = c.as_nobody});
        EXPECT_FALSE(o.timed_out);
        if (c.pixels) {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, full_output(*c.pixels));
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, kLoadError);
            // One line naming the file and ending with the reason, and
            // nothing else (no sanitizer report either).
            EXPECT_EQ(o.err.rfind("spritedemo: vaisseau.pcx: ", 0), 0u) << o.err;
            EXPECT_TRUE(o.err.ends_with(c.reason + "\n")) << o.err;
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        }
        if (held >= 0) {
            int waiting = -1;
            if (std::string(c.what).find("FIFO") != std::string::npos) {
                // The program read nothing from it.
                ASSERT_EQ(ioctl(held, FIONREAD, &waiting), 0);
                EXPECT_EQ(waiting, static_cast<int>(ship_file().size()));
            }
            close(held);
        }
    }
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written

TEST(HostileOutput, EveryWayStandardOutputFailsEndsWithStatus4AndOneLine) {
    struct SinkCase {
        const char* what;
        Sink sink;
        bool ignore_sigpipe;
        int status;
        int error;  // errno the message names; 0 when none is expected
    };
    const SinkCase sinks[] = {
        {"/dev/full", Sink::dev_full, false, 4, ENOSPC},
        // Held on /dev/null opened for reading: a write fails with EBADF.
        {"closed", Sink::closed, false, 4, EBADF},
        {"a pipe whose reader left, SIGPIPE ignored", Sink::dead_pipe, true, 4, EPIPE},
        // At its default disposition SIGPIPE ends the program (the shell's 141).
        {"a pipe whose reader left, SIGPIPE at its default", Sink::dead_pipe, false, 128 + SIGPIPE, 0},
        {"a file on a full file system", Sink::full_fs, false, 4, ENOSPC},
    };
    const std::vector<std::vector<std::string>> commands = {{"--frontend", "headless"}, {"--help"}, {"--version"}};
    for (const SinkCase& s : sinks) {
        for (const auto& args : commands) {
            SCOPED_TRACE(std::string(s.what) + ", " + args[0]);
            test::TempDir dir;
            dir.write("vaisseau.pcx", ship_file());
            Plan plan{.dir = dir.path(), .args = args, .out = s.sink, .ignore_sigpipe = s.ignore_sigpipe};
            if (s.sink == Sink::full_fs) {
                plan.tmpfs = dir.file("full");
                plan.fill_tmpfs = true;
                fs::create_directory(plan.tmpfs);
            }
            const Outcome o = run(plan);
            if (o.status == kCannotMount) {
                std::printf("[  SKIPPED ] row '%s': a small tmpfs cannot be mounted here (needs CAP_SYS_ADMIN)\n",
                            s.what);
                break;
            }
            EXPECT_FALSE(o.timed_out);
            EXPECT_EQ(o.status, s.status);
            EXPECT_EQ(o.err,
                      s.error
                          ? "spritedemo: cannot write standard output: " + std::string(std::strerror(s.error)) + "\n"
                          : "");
        }
    }
}

// ---------------------------------------------------------------------------
// Recording frames among traps

std::string frame(const std::string& dir, int refresh) {
    char name[24];
    std::snprintf(name, sizeof name, "/%06d.png", refresh);
    return dir + name;
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

void expect_frame(const std::string& path, int stage) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path << " is not a regular file";
    test::Png png;
    ASSERT_TRUE(test::read_png(path, png)) << path;
    EXPECT_EQ(png.pixels, test::still_stage(stage)) << path;
}

TEST(HostileFrames, PlantedLinksAndFifosAreReplacedNeverFollowed) {
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    const std::string frames = dir.file("frames"), outside = dir.file("outside");
    fs::create_directory(frames);
    dir.write("outside", {'k', 'e', 'e', 'p'});
    // Stage 1 is recorded at refresh 1, stage 2 at 71, stage 3 at 141.
    ASSERT_EQ(symlink(outside.c_str(), frame(frames, 1).c_str()), 0);
    ASSERT_EQ(mkfifo(frame(frames, 71).c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/full", frame(frames, 141).c_str()), 0);
    const Outcome o = run({.dir = dir.path(), .args = {"--frontend", "headless", "--frames", frames}});
    ASSERT_FALSE(o.timed_out) << "a planted FIFO was waited on";
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(slurp(outside), "keep");
    expect_frame(frame(frames, 1), 1);
    expect_frame(frame(frames, 71), 2);
    expect_frame(frame(frames, 141), 3);
}

TEST(HostileFrames, ASecondRunIntoTheSameDirectoryReplacesTheFrames) {
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    const std::string frames = dir.file("frames");
    const Plan plan{.dir = dir.path(), .args = {"--frontend", "headless", "--frames", frames}};
    const Outcome first = run(plan);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::set<std::string> names = names_in(frames);
    // A frame of the first run that the second must replace, not append to.
    dir.write("frames/000001.png", {'o', 'l', 'd'});
    const Outcome second = run(plan);
    EXPECT_FALSE(second.timed_out);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
    // The same frames, no temporary file left beside them.
    EXPECT_EQ(names_in(frames), names);
    expect_frame(frame(frames, 1), 1);
}

TEST(HostileFrames, ADirectoryThatCannotBeWrittenIsRefusedBeforeAnythingIsDrawn) {
    const std::string nobody = why_nobody_cannot_run();
    if (!nobody.empty()) GTEST_SKIP() << nobody;
    test::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    dir.write("vaisseau.pcx", ship_file());
    const std::string frames = dir.file("frames");
    fs::create_directory(frames);
    chmod(frames.c_str(), 0555);  // nobody may not write it even when it owns it
    const Outcome o =
        run({.dir = dir.path(), .args = {"--frontend", "headless", "--frames", frames}, .unprivileged = true});
    chmod(frames.c_str(), 0755);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    const std::string first_line =
        "spritedemo: cannot use '" + frames + "' for --frames: " + std::strerror(EACCES) + "\n";
    EXPECT_EQ(o.err.substr(0, first_line.size()), first_line);
    EXPECT_EQ(o.err.substr(first_line.size()), "Try 'spritedemo --help'.\n");
    EXPECT_TRUE(names_in(frames).empty());
}

// A pipe of one page, so that the program's standard output stalls halfway
// through the animation until the test reads it.
struct SmallPipe {
    int read_end = -1, write_end = -1;
    SmallPipe() {
        int ends[2];
        if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
        read_end = ends[0];
        write_end = ends[1];
        capacity = fcntl(write_end, F_SETPIPE_SZ, 4096);
    }
    ~SmallPipe() {
        close(read_end);
        if (write_end >= 0) close(write_end);
    }
    void close_write_end() {
        close(write_end);
        write_end = -1;
    }
    // Waits until the pipe is full and the program `pid` is blocked writing
    // to it: asleep (the headless run sleeps for nothing else) in five looks
    // 10 ms apart. A program that filled the pipe to the byte goes on with
    // its work until its next write, and a busy machine may hold it there.
    bool full(pid_t pid, std::chrono::milliseconds limit = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (int asleep = 0; std::chrono::steady_clock::now() < deadline;) {
            int queued = 0;
            if (ioctl(read_end, FIONREAD, &queued) == 0 && queued >= capacity && test::process_state(pid) == 'S') {
                if (++asleep == 5) return true;
                std::this_thread::sleep_for(10ms);
                continue;
            }
            asleep = 0;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    int capacity = -1;
};

TEST(HostileFrames, TheDirectoryRemovedDuringTheRunEndsItWithStatus4) {
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    const std::string frames = dir.file("frames");
    SmallPipe out;
    if (out.capacity != 4096) GTEST_SKIP() << "the pipe's size cannot be set to one page here";
    Child child({.dir = dir.path(),
                 .args = {"--frontend", "headless", "--frames", frames},
                 .out = Sink::fd,
                 .out_fd = out.write_end});
    out.close_write_end();
    // The default run writes about 6600 bytes: the first 4096 hold the stills
    // and about 170 animation captions, whose frames are already recorded.
    ASSERT_TRUE(out.full(child.pid()));
    ASSERT_TRUE(fs::exists(frame(frames, 211)));
    fs::remove_all(frames);
    const Outcome o = child.wait(10s, out.read_end);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 4);
    const std::string start = "spritedemo: cannot write a frame: " + frames + "/";
    const std::string end = std::string(": ") + std::strerror(ENOENT) + "\n";
    EXPECT_EQ(o.err.substr(0, start.size()), start) << o.err;
    ASSERT_GE(o.err.size(), end.size());
    EXPECT_EQ(o.err.substr(o.err.size() - end.size()), end) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // What was printed before the failure is all there, as a run prints it.
    EXPECT_GT(o.out.size(), 4096u);
    EXPECT_EQ(o.out, full_output(ship_pixels()).substr(0, o.out.size()));
}

TEST(HostileFrames, AFullFileSystemEndsTheRunWithStatus4) {
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    const std::string frames = dir.file("frames");
    fs::create_directory(frames);
    // 64 KiB hold some 16 frames of a page each: the stills, then the animation
    // fails.
    const Outcome o = run({.dir = dir.path(), .args = {"--frontend", "headless", "--frames", frames}, .tmpfs = frames});
    if (o.status == kCannotMount) GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs CAP_SYS_ADMIN)";
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 4);
    const std::string start = "spritedemo: cannot write a frame: " + frames + "/";
    const std::string end = std::string(": ") + std::strerror(ENOSPC) + "\n";
    EXPECT_EQ(o.err.substr(0, start.size()), start) << o.err;
    ASSERT_GE(o.err.size(), end.size());
    EXPECT_EQ(o.err.substr(o.err.size() - end.size()), end) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, full_output(ship_pixels()).substr(0, o.out.size()));
}

// ---------------------------------------------------------------------------
// Recording a GIF among traps

// Whether this build records GIFs (it needs giflib).
bool records_gifs() { return record::built(record::Format::gif); }

// A whole GIF: its header and, last, its trailer.
bool whole_gif(const std::string& bytes) {
    return bytes.size() > 14 && bytes.rfind("GIF89a", 0) == 0 && bytes.back() == ';';
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// A recording names a file: what stands at that name is replaced only when it
// is a file (or a link, itself replaced). A device, a FIFO or a socket, also
// behind a link (as /dev/stdout is one), is refused before anything is drawn
// and stays as it was.
TEST(HostileRecord, WhatStandsAtTheNameIsReplacedOnlyWhenItIsAFile) {
    if (!records_gifs()) GTEST_SKIP() << "this build has no GIF recorder (libgif-dev was not found)";
    struct Trap {
        const char* what;
        std::function<bool(const test::TempDir&, const std::string& at)> plant;  // false: cannot be made here
        const char* refused;  // the reason, or null: recorded over it
    };
    const Trap traps[] = {
        {"a device node, as /dev/null",
         [](const test::TempDir&, const std::string& at) {
             return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         "is a device, not a regular file"},
        // The program's own standard output is a pipe here.
        {"a link to standard output, as /dev/stdout",
         [](const test::TempDir&, const std::string& at) { return symlink("/proc/self/fd/1", at.c_str()) == 0; },
         "is a FIFO, not a regular file"},
        {"a FIFO nobody reads",
         [](const test::TempDir&, const std::string& at) { return mkfifo(at.c_str(), 0644) == 0; },
         "is a FIFO, not a regular file"},
        {"a link to another file",
         [](const test::TempDir& d, const std::string& at) {
             d.write("victim", {'v'});
             return symlink(d.file("victim").c_str(), at.c_str()) == 0;
         },
         nullptr},
    };
    for (const Trap& t : traps) {
        SCOPED_TRACE(t.what);
        test::TempDir dir;
        dir.write("vaisseau.pcx", ship_file());
        const std::string target = dir.file("run.gif");
        if (!t.plant(dir, target)) {
            std::printf("[  SKIPPED ] row '%s': it cannot be made here (%s)\n", t.what, std::strerror(errno));
            continue;
        }
        struct stat before {};
        ASSERT_EQ(lstat(target.c_str(), &before), 0);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        Child child({.dir = dir.path(),
                     .args = {"--frontend", "headless", "--record", target},
                     .out = Sink::fd,
                     .out_fd = ends[1]});
        close(ends[1]);
        const Outcome o = child.wait(10s, ends[0]);
        close(ends[0]);
        EXPECT_FALSE(o.timed_out);
        struct stat after {};
        ASSERT_EQ(lstat(target.c_str(), &after), 0);
        if (t.refused != nullptr) {
            EXPECT_EQ(o.status, 2);
            EXPECT_TRUE(o.out.empty()) << "the demo ran: " << o.out.size() << " bytes on standard output";
            EXPECT_EQ(first_line(o.err), "spritedemo: cannot record to '" + target + "': " + t.refused + "\n");
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
        } else {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(slurp(dir.file("victim")), "v");
        }
        EXPECT_EQ(names_in(dir.path()), (t.refused ? std::set<std::string>{"run.gif", "vaisseau.pcx"}
                                                   : std::set<std::string>{"run.gif", "vaisseau.pcx", "victim"}));
    }
}

// Everything under `dir`, as "path" lines (directories end in '/'), for a
// before and after.
std::set<std::string> tree(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string() + (entry.is_directory() ? "/" : ""));
    return names;
}

// Whatever a command line asks to record, a path that cannot serve is refused
// before the first picture, and the refusal leaves nothing behind: no
// directory made, no temporary file, nothing replaced.
TEST(HostileRecord, APathThatCannotServeIsRefusedBeforeTheFirstPictureLeavingNothing) {
    if (!records_gifs()) GTEST_SKIP() << "this build has no GIF recorder (libgif-dev was not found)";
    const std::string nobody = why_nobody_cannot_run();
    struct Refusal {
        const char* what;
        std::vector<std::string> args;  // in the run's directory, where "sticky" is a directory like /tmp
        std::string reason;             // how the first line ends
        bool as_nobody = false;
    };
    const Refusal refusals[] = {
        {"another user's file in a sticky directory",
         {"--record", "sticky/run.gif"},
         "another user's file in a sticky directory",
         true},
        {"the recording is the screenshot directory",
         {"--record", "x.gif", "--screenshot-dir", "x.gif"},
         "it is the --screenshot-dir directory"},
        {"the recording is the frames directory",
         {"--frames", "x.gif", "--record", "./x.gif"},
         "it is the --frames directory"},
        // Only the last component of a directory is made, as mkdir makes it.
        {"frames under a missing parent", {"--frames", "no/such/dir"}, std::strerror(ENOENT)},
        {"screenshots under a missing parent", {"--screenshot-dir", "no/such/dir"}, std::strerror(ENOENT)},
        // Refused after the directories were made: they go again.
        {"a recording that cannot be written after the frames' directory is made",
         {"--frames", "made", "--record", "missing/run.gif"},
         std::strerror(ENOENT)},
        {"screenshots that cannot be saved after the frames' directory is made",
         {"--frames", "made", "--screenshot-dir", "sticky/run.gif/shots"},
         std::strerror(ENOTDIR)},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        if (r.as_nobody && !nobody.empty()) {
            std::printf("[  SKIPPED ] row '%s': %s\n", r.what, nobody.c_str());
            continue;
        }
        test::TempDir dir;
        chmod(dir.path().c_str(), 0755);
        dir.write("vaisseau.pcx", ship_file());
        fs::create_directory(dir.file("sticky"));
        chmod(dir.file("sticky").c_str(), 01777);
        dir.write("sticky/run.gif", {'o', 'l', 'd'});  // the test's user's, not nobody's
        const std::set<std::string> before = tree(dir.path());
        std::vector<std::string> args = {"--frontend", "headless"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const Outcome o = run({.dir = dir.path(), .args = args, .unprivileged = r.as_nobody});
        EXPECT_FALSE(o.timed_out);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_TRUE(o.out.empty()) << "the demo ran: " << o.out.size() << " bytes on standard output";
        const std::string line = first_line(o.err);
        EXPECT_TRUE(line.ends_with(": " + r.reason + "\n")) << line;
        EXPECT_EQ(tree(dir.path()), before);
        EXPECT_EQ(slurp(dir.file("sticky/run.gif")), "old");
    }
    // A recording in a directory the same run makes is no refusal.
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    const Outcome o =
        run({.dir = dir.path(), .args = {"--frontend", "headless", "--frames", "out", "--record", "out/run.gif"}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(whole_gif(slurp(dir.file("out/run.gif"))));
}

// Started in a directory that was deleted since, the program cannot name it:
// paths relative to it name nothing, and Ctrl+P saves no screenshot (Ctrl+R
// no recording) rather than one in the directory the program runs in (its
// picture's).
TEST(HostileRecord, StartedInADeletedDirectoryNothingIsSavedElsewhere) {
    test::TempDir dir;
    dir.write("pictures/vaisseau.pcx", {});
    fs::create_directory(dir.file("pictures"));
    dir.write("pictures/vaisseau.pcx", ship_file());
    const std::string doomed = dir.file("doomed");
    // The shell deletes the directory it was started in, then becomes the program.
    auto from_deleted = [&](std::vector<std::string> args) {
        fs::create_directory(doomed);
        std::vector<std::string> words = {"-c", "rmdir \"" + doomed + "\" && exec \"$0\" \"$@\"", SPRITEDEMO_PROGRAM,
                                          "--dir", dir.file("pictures")};
        words.insert(words.end(), args.begin(), args.end());
        return Plan{.dir = doomed, .args = words, .program = "/bin/sh"};
    };
    const std::string gone =
        "the directory the program was started in cannot be found: " + std::string(std::strerror(ENOENT));
    for (const char* option : {"--frames", "--record", "--screenshot-dir"}) {
        SCOPED_TRACE(option);
        const Outcome o = run(from_deleted({"--frontend", "headless", option, "out.gif"}));
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_TRUE(first_line(o.err).ends_with(": " + gone + "\n")) << o.err;
    }
    // Ctrl+P on a terminal, then the keys that end the run.
    TestTerminal terminal;
    Plan plan = from_deleted({"--frontend", "terminal", "--graphics", "blocks"});
    plan.terminal = terminal.slave();
    Child child(plan);
    ASSERT_TRUE(terminal.shows("ordinaire")) << "stage 1 was not shown";
    ASSERT_TRUE(terminal.type("\x10"));  // Ctrl+P: a screenshot
    terminal.read_for(300ms);
    ASSERT_TRUE(terminal.type("\x12"));  // Ctrl+R: a recording
    terminal.read_for(300ms);
    ASSERT_TRUE(terminal.type("    "));
    const Outcome o = terminal.wait(child);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "spritedemo: cannot save the screenshot: " + gone +
                         " (name one with --screenshot-dir)\nspritedemo: cannot record: " + gone +
                         " (name one with --screenshot-dir)\n");
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"pictures/", "pictures/vaisseau.pcx"}));
}

// Standard output and error in one file (`> both.log 2>&1`): what the end
// adds on standard error comes after everything the program printed.
TEST(HostileOutput, TheStatsLineComesAfterTheLastOfStandardOutput) {
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    const Outcome o =
        run({.dir = dir.path(),
             .args = {"-c", "exec \"$0\" --frontend headless --stats > both.log 2>&1", SPRITEDEMO_PROGRAM},
             .program = "/bin/sh"});
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string both = slurp(dir.file("both.log"));
    const std::string out = full_output(ship_pixels());
    ASSERT_GE(both.size(), out.size());
    EXPECT_EQ(both.substr(0, out.size()), out);
    const std::string rest = both.substr(out.size());
    EXPECT_EQ(rest.rfind("spritedemo: stats: ", 0), 0u) << rest;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
}

// Any name the file system takes can be recorded to, however little room
// its longest names leave for a temporary name beside it.
TEST(HostileRecord, AnyNameTheFileSystemTakesCanBeRecordedTo) {
    if (!records_gifs()) GTEST_SKIP() << "this build has no GIF recorder (libgif-dev was not found)";
    for (const size_t length : {248u, 255u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        test::TempDir dir;
        dir.write("vaisseau.pcx", ship_file());
        const std::string name = std::string(length - 4, 'n') + ".gif";
        const Outcome o = run({.dir = dir.path(), .args = {"--frontend", "headless", "--record", name}});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(whole_gif(slurp(dir.file(name))));
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{name, "vaisseau.pcx"}));
    }
}

// ---------------------------------------------------------------------------
// Messages

// Whatever a message shows of outside input (a path, a directory), it shows
// with every control byte as \xNN: nothing in it acts on the terminal the
// message is printed on (a title set by OSC, the screen cleared by CSI 2 J).
TEST(HostileMessages, ControlBytesOfOutsideInputAreShownAsEscapes) {
    const std::string trap = "\x1b]0;owned\x07\x1b[2J";
    const std::string shown = "\\x1b]0;owned\\x07\\x1b[2J";
    auto clean = [](const std::string& err) {
        return std::none_of(err.begin(), err.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && c != '\n') || u == 0x7F;
        });
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;  // "TRAP" stands for the trap
    };
    const Case cases[] = {
        {"--record under a missing directory", {"--record", "TRAP/a/run.gif"}},
        {"--frames under a missing directory", {"--frames", "TRAP/a/b"}},
        {"--screenshot-dir under a missing directory", {"--screenshot-dir", "TRAP/a/b"}},
        {"--keys-file that is missing", {"--keys-file", "TRAP"}},
        // The load error names the directory it looked in.
        {"--dir without a picture", {"--dir", "TRAP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directory(dir.file(trap));
        std::vector<std::string> args = {"--frontend", "headless"};
        for (std::string a : c.args) {
            if (const size_t at = a.find("TRAP"); at != std::string::npos) a.replace(at, 4, trap);
            args.push_back(a);
        }
        const Outcome o = run({.dir = dir.path(), .args = args});
        EXPECT_NE(o.status, 0);
        EXPECT_TRUE(clean(o.err)) << o.err;
        EXPECT_NE(o.err.find(shown), std::string::npos) << o.err;
    }
    // "screenshot saved as", on a terminal's Ctrl+P.
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    fs::create_directory(dir.file(trap));
    TestTerminal terminal;
    Child child({.dir = dir.path(),
                 .args = {"--frontend", "terminal", "--graphics", "blocks", "--screenshot-dir", trap},
                 .terminal = terminal.slave()});
    ASSERT_TRUE(terminal.shows("ordinaire")) << "stage 1 was not shown";
    ASSERT_TRUE(terminal.type("\x10"));
    terminal.read_for(300ms);
    ASSERT_TRUE(terminal.type("    "));
    const Outcome o = terminal.wait(child);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(clean(o.err)) << o.err;
    EXPECT_NE(o.err.find("screenshot saved as " + dir.path() + "/" + shown + "/spritedemo-0001.png"), std::string::npos)
        << o.err;
}

// A key script that cannot be read is named, never shown: not its contents
// (an endless device), not nothing (standard input open for writing only).
TEST(HostileMessages, AKeyScriptThatCannotBeReadIsNamed) {
    test::TempDir dir;
    const int write_only = open(dir.file("w").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(write_only, 0);
    struct Case {
        const char* file;
        int in_fd;
        std::string line;
    };
    const Case cases[] = {
        {"/dev/zero", -1, "cannot read the key script '/dev/zero': longer than 64 MiB"},
        {"-", write_only, "cannot read the key script from standard input: " + std::string(std::strerror(EBADF))},
        {"/", -1, "cannot read the key script '/': it is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome o =
            run({.dir = dir.path(), .args = {"--frontend", "headless", "--keys-file", c.file}, .in_fd = c.in_fd});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(first_line(o.err), "spritedemo: " + c.line + "\n");
    }
    close(write_only);
}

// ---------------------------------------------------------------------------
// The terminal's input

// Strings a terminal sends (OSC, DCS, APC) are no keys: their spaces and
// letters type nothing, and a string that never ends lets Ctrl+C through.
TEST(HostileTerminal, StringsTheTerminalSendsTypeNothing) {
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    TestTerminal terminal;
    Child child(
        {.dir = dir.path(), .args = {"--frontend", "terminal", "--graphics", "blocks"}, .terminal = terminal.slave()});
    ASSERT_TRUE(terminal.shows("ordinaire")) << "stage 1 was not shown";
    std::string strings;
    for (int i = 0; i < 8; ++i) strings += "\x1b]11;rgb:ffff/ffff/ffff a b\x1b\\\x1bP1$r q w\x1b\\\x1b]0;x y z\x07";
    strings += "\x1b_G never ended";  // and the Ctrl+C after it
    ASSERT_TRUE(terminal.type(strings));
    terminal.read_for(400ms);
    ASSERT_TRUE(terminal.type("\x03"));
    const Outcome o = terminal.wait(child);
    EXPECT_EQ(o.status, 130) << "Ctrl+C did not end the run";
    EXPECT_EQ((terminal.seen + o.out).find("transparent"), std::string::npos) << "the strings were typed as keys";
}

// Where no pixel picture fits, the terminal gets half blocks, never a blank
// screen: a terminal that says its cells are under a pixel each, or that its
// largest sixel image is 1 x 1. Half blocks show the captions as text.
TEST(HostileTerminal, WhereNoPixelPictureFitsHalfBlocksShowIt) {
    struct Case {
        const char* what;
        int xpixel, ypixel;  // the kernel's pixel size of the whole 80 x 25 cells
        const char* graphics;
        const char* answers;  // sent once the program has asked, when not null
    };
    const Case cases[] = {
        {"cells under a pixel, sixel", 40, 20, "sixel", nullptr},
        {"cells under a pixel, kitty", 40, 20, "kitty", nullptr},
        {"a largest sixel of 1 x 1", 800, 500, "auto", "\x1b[?2;0;1;1S\x1b[?62;4c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        dir.write("vaisseau.pcx", ship_file());
        TestTerminal terminal(c.xpixel, c.ypixel);
        Child child({.dir = dir.path(),
                     .args = {"--frontend", "terminal", "--graphics", c.graphics},
                     .terminal = terminal.slave()});
        if (c.answers != nullptr) {
            // The device attributes come last of the questions.
            ASSERT_TRUE(terminal.shows("\x1b[c", 5s)) << "the terminal was not asked";
            ASSERT_TRUE(terminal.type(c.answers));
        }
        EXPECT_TRUE(terminal.shows("Sprite version ordinaire", 5s)) << "no half blocks: the screen stays blank";
        EXPECT_NE(terminal.seen.find("\u2580"), std::string::npos);
        ASSERT_TRUE(terminal.type("\x03"));
        const Outcome o = terminal.wait(child);
        EXPECT_EQ(o.status, 130);
    }
}

// A kitty picture at the largest size drawn (4096 x 3072: 48 MiB as the
// terminal shows it) costs about that picture's memory, not several copies,
// and what is written is compressed: the demo's pictures shrink to a few per
// cent. Half blocks on the same terminal are the measure of the rest.
TEST(HostileTerminal, KittyAtTheLargestSizeCostsAboutThePictureShown) {
    const std::vector<std::string> run_keys = {"--keys", "+2 space +2 space +2 space +30 space"};
    auto on_terminal = [&](const char* graphics) {
        test::TempDir dir;
        dir.write("vaisseau.pcx", ship_file());
        std::vector<std::string> args = {"--frontend", "terminal", "--graphics", graphics};
        args.insert(args.end(), run_keys.begin(), run_keys.end());
        // Without a pixel size, cells are taken as 10 x 20: 4100 x 3080 pixels.
        return run({.dir = dir.path(), .args = args, .pty = test::Pty{.cols = 410, .rows = 154}}, 60s);
    };
    const Outcome blocks = on_terminal("blocks");
    const Outcome kitty = on_terminal("kitty");
    ASSERT_EQ(blocks.status, 0) << blocks.err;
    ASSERT_EQ(kitty.status, 0) << kitty.err;
    EXPECT_LT(kitty.terminal.size(), 2u << 20) << "written to the terminal";
#ifdef __SANITIZE_ADDRESS__
    std::printf("[  SKIPPED ] the memory bound: AddressSanitizer keeps freed memory aside\n");
#else
    EXPECT_LT(kitty.peak_kib - blocks.peak_kib, 64 * 1024)
        << "kitty took " << kitty.peak_kib - blocks.peak_kib << " KiB more than half blocks";
#endif
}

// ---------------------------------------------------------------------------
// Memory

// A key script near its limit of 64 MiB: 32 million keys, kept in about the
// script's own size (two bytes a key), never in many times that.
TEST(HostileMemory, AKeyScriptTakesAboutItsOwnSize) {
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    const size_t keys = (64u << 20) / 2 - 1;
    Bytes script;
    script.reserve(2 * keys);
    for (size_t i = 0; i < keys; ++i) script.insert(script.end(), {'a', ' '});
    dir.write("keys", script);
    script = Bytes();
    const Outcome o = run({.dir = dir.path(), .args = {"--frontend", "headless", "--keys-file", "keys"}}, 120s);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 0) << o.err;
    // What the program holds with a script of five keys: its libraries and buffers.
    const Outcome small = run({.dir = dir.path(), .args = {"--frontend", "headless", "--keys", "a a a a a"}});
    ASSERT_EQ(small.status, 0) << small.err;
#ifdef __SANITIZE_ADDRESS__
    std::printf("[  SKIPPED ] the memory bound: AddressSanitizer keeps freed memory aside\n");
#else
    // The text read (64 MiB) and the keys made from it (64 MiB) at once, and
    // little more.
    EXPECT_LT(o.peak_kib - small.peak_kib, 136 * 1024)
        << "the script took " << o.peak_kib - small.peak_kib << " KiB beyond the " << small.peak_kib << " of a run";
#endif
}

// Allocations that fail from the Nth on, wherever that falls in a run (the
// options, the recorders, the frontend, the demo): the run ends with one
// message and status 1, never an abort, and leaves no unfinished file, the
// older recording as it was, the terminal as it found it.
TEST(HostileMemory, AnAllocationThatFailsAnywhereEndsTheRunWithAMessageAndStatus1) {
    const std::string kOutOfMemory = "spritedemo: out of memory\n";
    int failed = 0;
    for (long n = 1; n <= 8192; n *= 2) {
        SCOPED_TRACE("allocations fail from the " + std::to_string(n) + "th on");
        test::TempDir dir;
        dir.write("vaisseau.pcx", ship_file());
        dir.write("run.gif", {'o', 'l', 'd'});
        const Outcome o = run({.dir = dir.path(),
                               .args = {"--frontend", "headless", "--record", "run.gif", "--frames", "frames"},
                               .environment = {{"SPRITEDEMO_TEST_FAIL_ALLOCATION", std::to_string(n)}},
                               .program = SPRITEDEMO_FAILING_NEW_PROGRAM});
        EXPECT_FALSE(o.timed_out);
        if (o.status == 0) {
            EXPECT_EQ(o.err, "");  // the run needed fewer
            continue;
        }
        ++failed;
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, kOutOfMemory);
        EXPECT_EQ(slurp(dir.file("run.gif")), "old");
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "left: " << entry.path();
    }
    EXPECT_GE(failed, 8) << "too few runs reached the failing allocation";
    // On a terminal, whose modes are as they were after every way out.
    for (long n : {300, 600, 1200}) {
        SCOPED_TRACE("on a terminal, allocations fail from the " + std::to_string(n) + "th on");
        test::TempDir dir;
        dir.write("vaisseau.pcx", ship_file());
        const Outcome o = run({.dir = dir.path(),
                               .args = {"--frontend", "terminal", "--keys", "+2 space +2 space +2 space +20 space"},
                               .pty = test::Pty{},
                               .environment = {{"SPRITEDEMO_TEST_FAIL_ALLOCATION", std::to_string(n)}},
                               .program = SPRITEDEMO_FAILING_NEW_PROGRAM});
        EXPECT_FALSE(o.timed_out);
        EXPECT_TRUE(o.status == 0 || (o.status == 1 && o.err == kOutOfMemory)) << o.status << ": " << o.err;
        EXPECT_EQ(o.modes_after.c_lflag, o.modes_before.c_lflag) << "the terminal's modes were not restored";
        EXPECT_EQ(o.modes_after.c_iflag, o.modes_before.c_iflag);
    }
}

// ---------------------------------------------------------------------------
// Long waits

// The headless clock jumps over a wait in which nothing can change: waits of
// 100000000 refreshes (16 days at 70 Hz) end as soon as waits of one. A run
// stepping every refresh would take minutes and hit the time limit.
TEST(HostileWaits, LongWaitsCostNoMoreThanShortOnes) {
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    const std::string frames = dir.file("frames");
    const Outcome o =
        run({.dir = dir.path(),
             .args = {"--frontend", "headless", "--keys", "+100000000 space +100000000 space +100000000 space +1 space",
                      "--frames", frames}});
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 0) << o.err;
    // The stills, then frames 0 and 1 of the animation (at refreshes 300000000
    // and 300000001).
    const std::string head = output_before_credits(ship_pixels());
    const std::string stills = head.substr(0, head.find("Sprite version rotation"));
    const std::string expected = stills + repeated("Sprite version rotation", 2) + head.substr(head.find("Dump"));
    EXPECT_EQ(o.out, expected + credits());
    // Each still is recorded at the refresh after its key.
    expect_frame(frame(frames, 1), 1);
    expect_frame(frame(frames, 100000001), 2);
    expect_frame(frame(frames, 200000001), 3);
}

// A GIF delay holds at most 65535 hundredths: a still of 100000000 refreshes
// (16 days) takes 2177 frames. The recorder writes them out as it makes
// them, each in the 23 bytes a frame that changes nothing needs at least
// (control block 8, image descriptor 10, image data 5), and stops when the
// run is asked to end.
std::string long_waits(int count) {
    std::string keys;
    for (int i = 0; i < count; ++i) keys += "+100000000 ";
    return keys + "space";
}

TEST(HostileWaits, ARecordingOfLongStillsIsWrittenAsItIsMadeInTheFewestBytes) {
    if (!records_gifs()) GTEST_SKIP() << "this build has no GIF recorder (libgif-dev was not found)";
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    // Stage 1 from refresh 1 to 10^11 + 1, then stage 2 until the script has
    // no key left for it.
    const Outcome o =
        run({.dir = dir.path(), .args = {"--frontend", "headless", "--keys", long_waits(1000), "--record", "run.gif"}});
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 3) << o.err;
    // 10^11 refreshes of 7184 / 5035 hundredths, in frames of 65535 or less:
    // the first carries the picture, the others hold it.
    const uint64_t hundredths = (14368 * uint64_t{100000000000} + 5035) / 10070;
    const uint64_t holds = (hundredths + 65534) / 65535 - 1;
    const uint64_t bytes = fs::file_size(dir.file("run.gif"));
    EXPECT_GE(bytes, holds * 23);
    EXPECT_LE(bytes, holds * 23 + 16384) << "more than 23 bytes for each of " << holds << " holds";
    EXPECT_TRUE(whole_gif(slurp(dir.file("run.gif"))));
#ifdef __SANITIZE_ADDRESS__
    std::printf("[  SKIPPED ] the memory bound: AddressSanitizer keeps freed memory aside\n");
#else
    EXPECT_LT(o.peak_kib, 40 * 1024) << "the run held " << o.peak_kib << " KiB";
#endif
}

TEST(HostileWaits, ASignalEndsARecordingOfLongStillsAtOnce) {
    if (!records_gifs()) GTEST_SKIP() << "this build has no GIF recorder (libgif-dev was not found)";
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    // A file of 1.1 MB, a recording of 5 GB: the first still is written out
    // when the third stage is shown, three refreshes after the second (a
    // frame lasts two hundredths at least), while the run goes on.
    const std::string script = long_waits(100000) + " +3 space +3 space";
    dir.write("keys", Bytes(script.begin(), script.end()));
    Child child({.dir = dir.path(), .args = {"--frontend", "headless", "--keys-file", "keys", "--record", "run.gif"}});
    // Once the recording is well under way, in the first still's holds:
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    uintmax_t written = 0;
    while (written < (1u << 20) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind(".run.gif.", 0) == 0) written = entry.file_size();
    }
    ASSERT_GE(written, 1u << 20) << "the recording did not get under way";
    const auto signalled = std::chrono::steady_clock::now();
    kill(child.pid(), SIGTERM);
    const Outcome o = child.wait(30s);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 143);
    EXPECT_LT(took, 1.0);
    // What was recorded until then, whole, under its name.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"keys", "run.gif", "vaisseau.pcx"}));
    EXPECT_TRUE(whole_gif(slurp(dir.file("run.gif"))));
}

// ---------------------------------------------------------------------------
// Signals while the program waits

struct SignalCase {
    int signal;
    int status;
};
constexpr SignalCase kSignals[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};

TEST(HostileSignals, WhileReadingTheKeyScriptFromStandardInput) {
    for (const SignalCase& s : kSignals) {
        SCOPED_TRACE(strsignal(s.signal));
        test::TempDir dir;
        dir.write("vaisseau.pcx", ship_file());
        int script[2];
        ASSERT_EQ(pipe(script), 0);
        Child child({.dir = dir.path(), .args = {"--frontend", "headless", "--keys-file", "-"}, .in_fd = script[0]});
        close(script[0]);
        std::this_thread::sleep_for(200ms);  // the writer (the test) keeps the script open, writing nothing
        kill(child.pid(), s.signal);
        const Outcome o = child.wait(5s);
        close(script[1]);
        EXPECT_FALSE(o.timed_out);
        EXPECT_EQ(o.status, s.status);
        EXPECT_EQ(o.out, "");
    }
}

TEST(HostileSignals, WhileStandardOutputIsBlockedOnAPipeNobodyReads) {
    for (const SignalCase& s : kSignals) {
        SCOPED_TRACE(strsignal(s.signal));
        test::TempDir dir;
        dir.write("vaisseau.pcx", ship_file());
        SmallPipe out;
        if (out.capacity != 4096) GTEST_SKIP() << "the pipe's size cannot be set to one page here";
        Child child({.dir = dir.path(), .args = {"--frontend", "headless"}, .out = Sink::fd, .out_fd = out.write_end});
        out.close_write_end();
        ASSERT_TRUE(out.full(child.pid()));
        kill(child.pid(), s.signal);
        // Nothing reads the pipe: the signal alone must end the run.
        const Outcome o = child.wait(5s);
        EXPECT_FALSE(o.timed_out) << "the program went on waiting for the pipe";
        EXPECT_EQ(o.status, s.status);
        EXPECT_EQ(o.err, "");
    }
}

// On a pseudo-terminal the terminal frontend runs on the wall clock: the
// signal comes while a still stage waits for a key, or during the animation.
TEST(HostileSignals, OnATerminalWhileAStageWaitsAndWhileTheShipTurns) {
    struct Phase {
        const char* what;
        std::vector<std::string> keys;  // extra arguments
        const char* shown;              // on the terminal once the phase is reached
    };
    const Phase phases[] = {
        {"a stage waits for a key", {}, "ordinaire"},
        {"the ship turns", {"--keys", "space space space"}, "rotation"},
    };
    for (const Phase& p : phases) {
        for (const SignalCase& s : kSignals) {
            SCOPED_TRACE(std::string(p.what) + ", " + strsignal(s.signal));
            test::TempDir dir;
            dir.write("vaisseau.pcx", ship_file());
            TestTerminal terminal;
            termios before{};
            tcgetattr(terminal.slave(), &before);
            std::vector<std::string> args = {"--frontend", "terminal"};
            args.insert(args.end(), p.keys.begin(), p.keys.end());
            Child child({.dir = dir.path(), .args = args, .terminal = terminal.slave()});
            EXPECT_TRUE(terminal.shows(p.shown)) << "the phase was not reached";
            kill(child.pid(), s.signal);
            const Outcome o = terminal.wait(child);
            EXPECT_FALSE(o.timed_out);
            EXPECT_EQ(o.status, s.status);
            EXPECT_EQ(o.err, "");
            termios after{};
            tcgetattr(terminal.slave(), &after);
            EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's modes were not restored";
            EXPECT_EQ(after.c_iflag, before.c_iflag);
            EXPECT_EQ(after.c_oflag, before.c_oflag);
        }
    }
}

// ---------------------------------------------------------------------------
// How a run's end treats a recording

// What a run that records over an older recording of the same name leaves.
// A run that ended as asked (the end of the demo, a script that ran out, the
// user's interrupt, SIGTERM, a hang-up) puts what it recorded, complete, in
// the old one's place; any other ending signal (a dead pipe, a quit, a user
// signal, a timer, a CPU limit, an abort) leaves the old one as it was. No
// temporary file is left either way.
struct Ending {
    const char* what;
    int signal;  // 0: the run ends by itself
    std::vector<std::string> keys;
    int status;
    bool replaced;
};

const Ending kEndings[] = {
    {"the end of the demo", 0, {}, 0, true},
    {"a script that runs out", 0, {"--keys", "+70 space"}, 3, true},
    {"SIGINT", SIGINT, {}, 130, true},
    {"SIGTERM", SIGTERM, {}, 143, true},
    {"SIGHUP", SIGHUP, {}, 129, true},
    {"SIGPIPE", SIGPIPE, {}, 128 + SIGPIPE, false},
    {"SIGQUIT", SIGQUIT, {}, 128 + SIGQUIT, false},
    {"SIGUSR1", SIGUSR1, {}, 128 + SIGUSR1, false},
    {"SIGUSR2", SIGUSR2, {}, 128 + SIGUSR2, false},
    {"SIGALRM", SIGALRM, {}, 128 + SIGALRM, false},
    {"SIGXCPU", SIGXCPU, {}, 128 + SIGXCPU, false},
    {"an abort", SIGABRT, {}, 128 + SIGABRT, false},
};

void expect_recording_after(const Ending& e, const test::TempDir& dir, const Outcome& o) {
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, e.status) << o.err;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"run.gif", "vaisseau.pcx"}));
    const std::string kept = slurp(dir.file("run.gif"));
    if (e.replaced)
        EXPECT_TRUE(whole_gif(kept)) << kept.size() << " bytes";
    else
        EXPECT_EQ(kept, "old");
}

TEST(HostileRecord, ARunEndedAsAskedReplacesTheOldRecordingAnyOtherEndKeepsIt) {
    if (!records_gifs()) GTEST_SKIP() << "this build has no GIF recorder (libgif-dev was not found)";
    for (const Ending& e : kEndings) {
        SCOPED_TRACE(e.what);
        test::TempDir dir;
        dir.write("vaisseau.pcx", ship_file());
        dir.write("run.gif", {'o', 'l', 'd'});
        std::vector<std::string> args = {"--frontend", "headless", "--record", dir.file("run.gif")};
        args.insert(args.end(), e.keys.begin(), e.keys.end());
        if (e.signal == 0) {
            expect_recording_after(e, dir, run({.dir = dir.path(), .args = args}));
            continue;
        }
        // The signal comes while the run is blocked writing its output.
        SmallPipe out;
        if (out.capacity != 4096) GTEST_SKIP() << "the pipe's size cannot be set to one page here";
        Child child({.dir = dir.path(), .args = args, .out = Sink::fd, .out_fd = out.write_end});
        out.close_write_end();
        ASSERT_TRUE(out.full(child.pid()));
        kill(child.pid(), e.signal);
        expect_recording_after(e, dir, child.wait(10s, out.read_end));
    }
}

// SIGKILL cannot be caught: it alone leaves an unfinished file, hidden
// beside the target, and the next run records all the same.
TEST(HostileRecord, WhatAKilledRunLeavesDoesNotStopTheNext) {
    if (!records_gifs()) GTEST_SKIP() << "this build has no GIF recorder (libgif-dev was not found)";
    test::TempDir dir;
    dir.write("vaisseau.pcx", ship_file());
    const std::vector<std::string> args = {"--frontend", "headless", "--record", dir.file("run.gif")};
    SmallPipe out;
    if (out.capacity != 4096) GTEST_SKIP() << "the pipe's size cannot be set to one page here";
    Child child({.dir = dir.path(), .args = args, .out = Sink::fd, .out_fd = out.write_end});
    out.close_write_end();
    ASSERT_TRUE(out.full(child.pid()));
    kill(child.pid(), SIGKILL);
    EXPECT_EQ(child.wait(10s, out.read_end).status, 128 + SIGKILL);
    const std::set<std::string> left = names_in(dir.path());
    ASSERT_EQ(left.size(), 2u);
    const std::string unfinished = *left.begin();
    EXPECT_EQ(unfinished.rfind(".run.gif.", 0), 0u) << unfinished;
    const Outcome o = run({.dir = dir.path(), .args = args});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(whole_gif(slurp(dir.file("run.gif"))));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{unfinished, "run.gif", "vaisseau.pcx"}));
}

// The same on a terminal, whose frontend has signal handlers of its own.
TEST(HostileRecord, OnATerminalARunEndedAsAskedReplacesTheOldRecordingAnyOtherEndKeepsIt) {
    if (!records_gifs()) GTEST_SKIP() << "this build has no GIF recorder (libgif-dev was not found)";
    for (const Ending& e : kEndings) {
        if (e.signal == 0) continue;  // a terminal's keys never run out
        SCOPED_TRACE(e.what);
        test::TempDir dir;
        dir.write("vaisseau.pcx", ship_file());
        dir.write("run.gif", {'o', 'l', 'd'});
        TestTerminal terminal;
        Child child({.dir = dir.path(),
                     .args = {"--frontend", "terminal", "--record", dir.file("run.gif")},
                     .terminal = terminal.slave()});
        ASSERT_TRUE(terminal.shows("ordinaire")) << "stage 1 was not shown";
        kill(child.pid(), e.signal);
        expect_recording_after(e, dir, terminal.wait(child));
    }
}

}  // namespace
