// The program on a real terminal: run in tmux at a fixed size, the pane read
// back with its colours and compared with the picture worked out from
// assets/vaisseau.txt, keys typed through tmux, and the terminal's state
// checked after every way out. Also: no terminal, and a terminal too slow to
// keep up, on a pseudo-terminal of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using namespace std::chrono_literals;

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Polls `ok` every 50 ms for up to `limit`.
bool wait_for(const std::function<bool()>& ok, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ok()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

bool have_tmux() {
    static const bool ok = std::system("tmux -V >/dev/null 2>&1") == 0;
    return ok;
}

// ---------------------------------------------------------------------------
// A pane's screen as tmux reports it (capture-pane -e).

struct Colour {
    enum Kind { normal, rgb, indexed, basic } kind = normal;
    int value = 0;
    bool operator==(const Colour&) const = default;
    bool operator<(const Colour& o) const { return kind != o.kind ? kind < o.kind : value < o.value; }
};
Colour rgb(int r, int g, int b) { return {Colour::rgb, (r << 16) | (g << 8) | b}; }
Colour indexed(int i) { return {Colour::indexed, i}; }
std::string show(const Colour& c) {
    switch (c.kind) {
    case Colour::normal: return "default";
    case Colour::rgb:
        return "rgb(" + std::to_string(c.value >> 16) + "," + std::to_string((c.value >> 8) & 255) + "," +
               std::to_string(c.value & 255) + ")";
    case Colour::indexed: return "index " + std::to_string(c.value);
    case Colour::basic: return "basic " + std::to_string(c.value);
    }
    return "?";
}

struct ScreenCell {
    std::string ch;
    Colour fg, bg;
};
using Screen = std::vector<std::vector<ScreenCell>>;

void apply_sgr(const std::string& params, Colour& fg, Colour& bg) {
    std::vector<int> n;
    std::stringstream s(params);
    for (std::string part; std::getline(s, part, ';');) n.push_back(part.empty() ? 0 : std::stoi(part));
    if (n.empty()) n.push_back(0);
    for (size_t k = 0; k < n.size(); ++k) {
        const int v = n[k];
        if (v == 0) {
            fg = bg = Colour{};
        } else if (v == 39) {
            fg = Colour{};
        } else if (v == 49) {
            bg = Colour{};
        } else if ((v == 38 || v == 48) && k + 1 < n.size()) {
            Colour& target = v == 38 ? fg : bg;
            if (n[k + 1] == 2 && k + 4 < n.size()) {
                target = rgb(n[k + 2], n[k + 3], n[k + 4]);
                k += 4;
            } else if (n[k + 1] == 5 && k + 2 < n.size()) {
                target = indexed(n[k + 2]);
                k += 2;
            }
        } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
            fg = {Colour::basic, v};
        } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
            bg = {Colour::basic, v};
        }
    }
}

Screen parse_capture(const std::string& capture) {
    Screen screen;
    std::stringstream lines(capture);
    Colour fg, bg;  // tmux carries colours over line ends
    for (std::string line; std::getline(lines, line);) {
        std::vector<ScreenCell> row;
        for (size_t i = 0; i < line.size();) {
            const unsigned char b = static_cast<unsigned char>(line[i]);
            if (b == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
                size_t j = i + 2;
                while (j < line.size() && (line[j] < 0x40 || line[j] > 0x7E)) ++j;
                if (j < line.size() && line[j] == 'm') apply_sgr(line.substr(i + 2, j - i - 2), fg, bg);
                i = j + 1;
                continue;
            }
            const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            row.push_back({line.substr(i, len), fg, bg});
            i += len;
        }
        screen.push_back(std::move(row));
    }
    return screen;
}

std::string row_text(const Screen& s, int row) {
    std::string t;
    if (row >= 0 && row < static_cast<int>(s.size()))
        for (const ScreenCell& c : s[row]) t += c.ch;
    return t;
}

// ---------------------------------------------------------------------------
// The pictures the demo shows, from the drawing: stage 1 (the ship with its
// black surround) and stage 2 (the surround transparent), on colour 2.

constexpr int kWidth = 320, kHeight = 200;
constexpr int kShipX = 160 - 8, kShipY = 100 - 8;  // centred 16 x 16
const char kFirstCaption[] = "Sprite version ordinaire";
const char kUpperHalf[] = "\u2580";

Colour through_dac(int index) {
    const test::Rgb c = test::shown_colour(index);
    return rgb(c.r, c.g, c.b);
}

struct Model {
    std::vector<Colour> pixels = std::vector<Colour>(kWidth * kHeight);
    bool ship(int x, int y) const { return x >= kShipX && x < kShipX + 16 && y >= kShipY && y < kShipY + 16; }
};

Model stage(bool transparent) {
    const std::vector<uint8_t> screen = test::still_stage(transparent ? 2 : 1);
    Model m;
    for (int i = 0; i < kWidth * kHeight; ++i) m.pixels[i] = through_dac(screen[i]);
    return m;
}

struct Place {
    int left, top, width, height;  // in cells; each cell holds two pixel rows
};

// Checks every cell against the picture: outside it the terminal's own blank;
// inside, each half cell shows the colour of one of the pixels it covers
// (whichever is sampled), so a half cell over one colour must show exactly
// that. Half cells that reach into the caption's 8 x 8 cells are left to
// check_caption. In 256 colours, `palette` maps picture colours to indices.
struct PictureCheck {
    int checked = 0;      // half cells compared
    int ship_cells = 0;   // of which over ship pixels only
};
PictureCheck check_picture(Screen s, int cols, int rows, const Place& p, const Model& m, int caption_len,
                           const std::function<Colour(Colour)>& palette) {
    PictureCheck result;
    EXPECT_EQ(static_cast<int>(s.size()), rows);
    for (int row = 0; row < rows && row < static_cast<int>(s.size()); ++row) {
        // tmux leaves out the cells at a line's end that were never written.
        EXPECT_LE(static_cast<int>(s[row].size()), cols) << "row " << row;
        s[row].resize(static_cast<size_t>(cols), ScreenCell{" ", {}, {}});
        for (int col = 0; col < cols; ++col) {
            const ScreenCell& cell = s[row][col];
            const int i = col - p.left, j = row - p.top;
            if (i < 0 || i >= p.width || j < 0 || j >= p.height) {
                EXPECT_TRUE(cell.ch == " " && cell.bg == Colour{}) << "margin cell " << col << "," << row;
                continue;
            }
            Colour shown[2];
            if (cell.ch == kUpperHalf) {
                shown[0] = cell.fg;
                shown[1] = cell.bg;
            } else if (cell.ch == " ") {
                shown[0] = shown[1] = cell.bg;
            } else {
                const double y0 = (2.0 * j) * kHeight / (2.0 * p.height);
                if (y0 < 8) continue;  // caption row
                ADD_FAILURE() << "unexpected '" << cell.ch << "' at " << col << "," << row;
                continue;
            }
            for (int half = 0; half < 2; ++half) {
                const double x0 = 1.0 * i * kWidth / p.width, x1 = (i + 1.0) * kWidth / p.width;
                const double y0 = (2.0 * j + half) * kHeight / (2.0 * p.height);
                const double y1 = (2.0 * j + half + 1) * kHeight / (2.0 * p.height);
                if (y0 < 8 && x0 < 8.0 * caption_len) continue;
                std::set<Colour> allowed;
                bool all_ship = true;
                for (int y = static_cast<int>(y0); y < y1 && y < kHeight; ++y)
                    for (int x = static_cast<int>(x0); x < x1 && x < kWidth; ++x) {
                        allowed.insert(palette(m.pixels[y * kWidth + x]));
                        all_ship = all_ship && m.ship(x, y);
                    }
                ++result.checked;
                if (all_ship) ++result.ship_cells;
                EXPECT_TRUE(allowed.count(shown[half]))
                    << "cell " << col << "," << row << (half ? " bottom" : " top") << " shows " << show(shown[half])
                    << ", first allowed " << show(*allowed.begin()) << " of " << allowed.size();
            }
        }
    }
    return result;
}

// The caption starts at the cell under the centre (4, 4) of its first 8 x 8
// cell, in white on colour 0 (black).
void check_caption(const Screen& s, const Place& p, const std::string& caption, Colour white, Colour black) {
    const int row = p.top + 4 * p.height / kHeight;
    const int col = p.left + 4 * p.width / kWidth;
    ASSERT_LT(row, static_cast<int>(s.size()));
    const std::string text = row_text(s, row);
    size_t at = 0;
    for (int c = 0; c < col && c < static_cast<int>(s[row].size()); ++c) at += s[row][c].ch.size();
    EXPECT_EQ(text.substr(at, caption.size()), caption) << "row " << row << ": " << text;
    for (size_t k = 0; k < caption.size() && col + k < s[row].size(); ++k) {
        const ScreenCell& cell = s[row][static_cast<size_t>(col) + k];
        EXPECT_EQ(cell.bg, black) << "caption cell " << k;
        if (cell.ch != " ") {
            EXPECT_EQ(cell.fg, white) << "caption cell " << k;
        }
    }
}

// ---------------------------------------------------------------------------
// The program in a tmux pane. The pane runs a script that waits for a line
// (so the test can set things up first), notes the terminal's modes, runs
// the program, and notes its exit status and the modes again.

class Pane {
public:
    Pane(int cols, int rows, const std::string& environment, const std::string& args)
        : socket_("spritedemo-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
        std::ofstream(dir_.file("tmux.conf")) << "set -g status off\nset -g history-limit 1000\n";
        std::ofstream(dir_.file("run.sh"))
            << "read go\n"
            << "cd " << quote(test::assets_dir()) << " || exit 99\n"
            << "ulimit -c 0\n"
            << "unset DISPLAY WAYLAND_DISPLAY COLORTERM\n"
            << environment << "\n"
            << "stty -g > " << quote(file("before")) << "\n"
            << "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " << quote(file("pid")) << " "
            << quote(SPRITEDEMO_PROGRAM) << " " << args << "\n"
            << "echo $? > " << quote(file("status.part")) << "\n"
            << "stty -g > " << quote(file("after")) << "\n"
            << "stty -a > " << quote(file("modes")) << "\n"
            << "mv " << quote(file("status.part")) << " " << quote(file("status")) << "\n"
            << "exec sleep 600\n";
        tmux("new-session -d -s t -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
             quote("exec /bin/sh " + quote(file("run.sh"))));
    }
    ~Pane() { tmux("kill-server"); }

    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string tmux(const std::string& args) const {
        return shell("tmux -L " + socket_ + " -f " + quote(dir_.file("tmux.conf")) + " " + args + " 2>&1");
    }
    void keys(const std::string& keys) const { tmux("send-keys -t t " + keys); }
    void go() const { keys("Enter"); }
    std::string capture() const { return tmux("capture-pane -p -e -N -t t"); }
    Screen screen() const { return parse_capture(capture()); }
    // All the pane's text, history too.
    std::string text() const { return tmux("capture-pane -p -J -S - -t t"); }
    // "1 0" while the program holds the terminal: alternate screen, no cursor.
    std::string state() const { return trim(tmux("display -p -t t '#{alternate_on} #{cursor_flag}'")); }
    bool shows(const std::string& s) const { return text().find(s) != std::string::npos; }
    bool finished() const { return access(file("status").c_str(), F_OK) == 0; }
    int status() const { return std::stoi(read_text(file("status"))); }
    pid_t pid() const { return static_cast<pid_t>(std::stol(read_text(file("pid")))); }

    // The terminal is as before the program: main screen, cursor shown,
    // the same modes (with echo and line editing on).
    void expect_restored() const {
        EXPECT_EQ(state(), "0 1");
        EXPECT_EQ(read_text(file("before")), read_text(file("after")));
        std::istringstream modes(read_text(file("modes")));
        std::set<std::string> words;
        for (std::string w; modes >> w;) words.insert(w);
        for (const char* on : {"echo", "icanon", "isig", "icrnl", "opost"}) EXPECT_TRUE(words.count(on)) << on;
    }

private:
    static inline int count_ = 0;
    test::TempDir dir_;
    std::string socket_;
};

#define SKIP_WITHOUT_TMUX() \
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed (Debian package tmux): terminal runs not tested"

// Half-block geometry: a cell is twice as tall as wide, so a 4:3 picture is
// 8/3 as many cells wide as it is tall. 100 x 30: 30 rows give 80 columns,
// centred from column 10. 64 x 40: 64 columns give 24 rows, from row 8.
constexpr Place kAt100x30{10, 0, 80, 30};
constexpr Place kAt64x40{0, 8, 64, 24};

Colour same(Colour c) { return c; }

TEST(TerminalRun, DrawsTheStagesInTrueColourAndEndsAsItFoundTheTerminal) {
    SKIP_WITHOUT_TMUX();
    Pane pane(100, 30, "export COLORTERM=truecolor", "--frontend terminal");
    pane.go();
    ASSERT_TRUE(wait_for([&] { return pane.shows(kFirstCaption); })) << pane.text();
    EXPECT_EQ(pane.state(), "1 0");

    const Screen first = pane.screen();
    const PictureCheck c1 = check_picture(first, 100, 30, kAt100x30, stage(false), 24, same);
    EXPECT_GT(c1.checked, 4000);
    EXPECT_GE(c1.ship_cells, 12);  // a 4 x 3 block of half cells lies over the ship alone
    check_caption(first, kAt100x30, kFirstCaption, rgb(255, 255, 255), rgb(0, 0, 0));

    pane.keys("a");
    ASSERT_TRUE(wait_for([&] { return pane.shows("Sprite version transparent"); })) << pane.text();
    const Screen second = pane.screen();
    check_picture(second, 100, 30, kAt100x30, stage(true), 26, same);
    check_caption(second, kAt100x30, "Sprite version transparent", rgb(255, 255, 255), rgb(0, 0, 0));

    // An arrow is an extended key: two codes, so stages 3 and 4 both go by.
    pane.keys("Up");
    ASSERT_TRUE(wait_for([&] { return pane.shows("Sprite version rotation"); })) << pane.text();
    // The ship turns: the pane keeps changing.
    for (int change = 0; change < 3; ++change) {
        const std::string before = pane.capture();
        EXPECT_TRUE(wait_for([&] { return pane.capture() != before; }, 3s)) << "the animation stands still";
    }

    pane.keys("Escape");
    ASSERT_TRUE(wait_for([&] { return pane.finished(); })) << pane.text();
    EXPECT_EQ(pane.status(), 0);
    const std::string text = pane.text();
    EXPECT_NE(text.find("Dump de sprite:"), std::string::npos) << text;
    EXPECT_NE(text.find("contact: spritedemo@example.org"), std::string::npos) << text;
    EXPECT_NE(text.find("https://spritedemo.example.org/"), std::string::npos) << text;
    pane.expect_restored();
}

TEST(TerminalRun, RefitsWhenResizedUses256ColoursAndEndsOnCtrlC) {
    SKIP_WITHOUT_TMUX();
    Pane pane(100, 30, "", "--frontend terminal");
    pane.go();
    ASSERT_TRUE(wait_for([&] { return pane.shows(kFirstCaption); })) << pane.text();
    // Without COLORTERM: xterm colours. Night blue (16, 24, 73) is cube
    // entry 17; black 16, white 231. Half cells over the background alone
    // must be 17; the rest some xterm colour.
    auto blue_only = [](Colour c) { return c == rgb(16, 24, 73) ? indexed(17) : Colour{Colour::indexed, -1}; };
    auto check_256 = [&](const Screen& s, int cols, int rows, const Place& place) {
        Screen copy = s;
        for (auto& row : copy)
            for (auto& cell : row) {
                // Any xterm colour but 17 stands for a ship pixel.
                for (Colour* c : {&cell.fg, &cell.bg})
                    if (c->kind == Colour::indexed && c->value != 17) *c = Colour{Colour::indexed, -1};
            }
        check_picture(copy, cols, rows, place, stage(false), 24, blue_only);
        check_caption(s, place, kFirstCaption, indexed(231), indexed(16));
    };
    check_256(pane.screen(), 100, 30, kAt100x30);

    pane.tmux("resize-window -t t -x 64 -y 40");
    ASSERT_TRUE(wait_for([&] { return row_text(pane.screen(), 8).rfind(kFirstCaption, 0) == 0; }))
        << pane.capture();
    check_256(pane.screen(), 64, 40, kAt64x40);

    pane.keys("C-c");
    ASSERT_TRUE(wait_for([&] { return pane.finished(); })) << pane.text();
    EXPECT_EQ(pane.status(), 130);
    pane.expect_restored();
}

TEST(TerminalRun, EveryWayOutRestoresTheTerminal) {
    SKIP_WITHOUT_TMUX();
    struct Case {
        int signal;
        int status;
    };
    // Signals the machine handles, and crashes the frontend itself handles.
    for (const Case c : {Case{SIGTERM, 143}, Case{SIGHUP, 129}, Case{SIGSEGV, 139}, Case{SIGABRT, 134}}) {
        SCOPED_TRACE(strsignal(c.signal));
        Pane pane(80, 25, "export COLORTERM=truecolor", "--frontend terminal");
        pane.go();
        ASSERT_TRUE(wait_for([&] { return pane.shows(kFirstCaption); })) << pane.text();
        ASSERT_EQ(pane.state(), "1 0");
        kill(pane.pid(), c.signal);
        ASSERT_TRUE(wait_for([&] { return pane.finished(); })) << pane.text();
        EXPECT_EQ(pane.status(), c.status);
        pane.expect_restored();
    }
}

TEST(TerminalRun, ChosenByAutoOnATerminalAndDrivenByAKeyScript) {
    SKIP_WITHOUT_TMUX();
    // No display: auto takes the terminal (stdin and stdout are one).
    Pane pane(80, 25, "export COLORTERM=24bit", "--keys '+20 space +20 space +20 space +40 space'");
    pane.tmux("pipe-pane -o -t t " + quote("cat > " + quote(pane.file("raw"))));
    pane.go();
    ASSERT_TRUE(wait_for([&] { return pane.finished(); })) << pane.text();
    EXPECT_EQ(pane.status(), 0);
    EXPECT_TRUE(pane.shows("Dump de sprite:")) << pane.text();
    pane.expect_restored();
    // What went to the terminal: the alternate screen, half blocks in 24-bit
    // colour, the first caption, and the way back.
    ASSERT_TRUE(wait_for([&] { return read_text(pane.file("raw")).find("Dump de sprite:") != std::string::npos; }));
    const std::string raw = read_text(pane.file("raw"));
    for (const char* part : {"\x1b[?1049h", "\x1b[?25l", kUpperHalf, "48;2;16;24;73", kFirstCaption, "\x1b[?25h",
                             "\x1b[?1049l"})
        EXPECT_NE(raw.find(part), std::string::npos) << testing::PrintToString(std::string(part));
    EXPECT_LT(raw.find("\x1b[?1049l"), raw.find("Dump de sprite:"));
}

// ---------------------------------------------------------------------------
// Without tmux: the program on a pseudo-terminal of the test's own.

struct PtyRun {
    int status = -1;
    std::string terminal;  // what the program wrote to the terminal
    std::string err;
    double seconds = 0;
};

// Runs the program from the assets directory. Standard input and output are
// the pseudo-terminal (cols x rows) or, when not `in_tty` / `out_tty`,
// /dev/null and a file. The terminal is read at most `bytes_per_read` bytes
// every `pause` (a slow terminal), then to the end.
PtyRun run_on_pty(const std::vector<std::string>& args, bool in_tty, bool out_tty, int cols = 80, int rows = 25,
                  size_t bytes_per_read = 65536,
                  std::chrono::milliseconds pause = 0ms, termios* modes_before = nullptr,
                  termios* modes_after = nullptr) {
    test::TempDir dir;
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    if (modes_before) tcgetattr(slave, modes_before);
    std::vector<std::string> argv_text = {SPRITEDEMO_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err_path = dir.file("err"), out_path = dir.file("out");

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        const int null_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in_tty ? slave : null_fd, 0);
        dup2(out_tty ? slave : out_fd, 1);
        dup2(err_fd, 2);
        close(master);
        if (chdir(test::assets_dir().c_str()) != 0) _exit(126);
        setenv("COLORTERM", "truecolor", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execv(argv[0], argv.data());
        _exit(127);
    }
    PtyRun run;
    std::vector<char> buffer(bytes_per_read);
    int status = 0;
    bool exited = false;
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) {
            ssize_t n = read(master, buffer.data(), buffer.size());
            if (n > 0) run.terminal.append(buffer.data(), static_cast<size_t>(n));
            if (n > 0 && pause > 0ms && !exited) std::this_thread::sleep_for(pause);
        } else if (exited) {
            break;  // exited and nothing more to read
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    if (modes_after) tcgetattr(slave, modes_after);
    close(slave);
    close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = read_text(err_path);
    return run;
}

TEST(TerminalRun, RefusedWithoutATerminal) {
    struct Case {
        bool in_tty, out_tty;
        const char* says;
    };
    for (const Case c : {Case{false, true, "input"}, Case{true, false, "output"}, Case{false, false, "input and output"}}) {
        SCOPED_TRACE(c.says);
        termios before{}, after{};
        const PtyRun run = run_on_pty({"--frontend", "terminal"}, c.in_tty, c.out_tty, 80, 25, 65536, 0ms, &before, &after);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("terminal"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string("standard ") + c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.terminal.find('\x1b'), std::string::npos) << testing::PrintToString(run.terminal);
        EXPECT_EQ(before.c_lflag, after.c_lflag);
    }
}

// Whether `s` is whole UTF-8 text and whole CSI sequences (ESC [ params
// final), as a terminal must be sent: nothing cut into by what follows. Only
// its very end may be cut off.
bool well_formed(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b == 0x1B) {
            if (i + 1 >= s.size()) return true;
            if (s[i + 1] != '[') return false;
            size_t j = i + 2;
            while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
            if (j >= s.size()) return true;
            if (s[j] < 0x40 || s[j] > 0x7E) return false;
            i = j + 1;
        } else if (b < 0x80) {
            ++i;
        } else {
            const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
            if (len == 0) return false;
            if (i + len > s.size()) return true;
            for (size_t k = 1; k < len; ++k)
                if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
            i += len;
        }
    }
    return true;
}

TEST(TerminalRun, ASlowTerminalNeverHoldsTheClockBack) {
    // 20 + 20 + 20 + 140 refreshes at 70.086 Hz: 2.85 s of keyed time. At
    // 200 x 60 the rotation alone needs some 100 KB a second, more than a
    // pseudo-terminal holds; this one takes about 2.5 KB a second. Time must
    // go on, and pictures be skipped.
    const auto args = std::vector<std::string>{"--frontend", "terminal", "--keys",
                                               "+20 space +20 space +20 space +140 space"};
    termios before{}, after{};
    const PtyRun slow = run_on_pty(args, true, true, 200, 60, 256, 100ms, &before, &after);
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_LT(slow.seconds, 2.85 + 2.5);
    EXPECT_GT(slow.seconds, 2.85 - 0.1);
    // It still ends cleanly: the way back, then the dump, and modes as found.
    // What was sent before is whole: a picture is never cut into by the
    // next; only the last one may be cut off by the way back (its CAN).
    const size_t back = slow.terminal.rfind("\x1b[?1049l");
    ASSERT_NE(back, std::string::npos);
    const size_t cancel = slow.terminal.rfind('\x18', back);
    ASSERT_NE(cancel, std::string::npos);
    EXPECT_TRUE(well_formed(slow.terminal.substr(0, cancel)));
    EXPECT_LT(back, slow.terminal.find("Dump de sprite:"));
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);

    // A terminal that keeps up is sent more in the same time.
    const PtyRun fast = run_on_pty(args, true, true, 200, 60);
    EXPECT_EQ(fast.status, 0) << fast.err;
    EXPECT_GT(fast.terminal.size(), slow.terminal.size());
}

}  // namespace
