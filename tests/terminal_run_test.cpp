// The program on a real terminal: run in tmux at a fixed size, the pane read
// back with its colours and compared with the picture worked out from
// assets/vaisseau.txt, keys typed through tmux, and the terminal's state
// checked after every way out, while the job is stopped and after it goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "models/ansi_terminal.h"
#include "models/tmux_pane.h"
#include "record/record_key.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using ansi::Colour;
using ansi::indexed;
using ansi::rgb;
using test::Pane;
using test::process_state;
using test::slurp;
using test::wait_for;

using Screen = ansi::Capture;

std::string row_text(const Screen& s, int row) {
    return row >= 0 && row < static_cast<int>(s.size()) ? ansi::text_of(s[row]) : std::string();
}

// ---------------------------------------------------------------------------
// The pictures the demo shows, from the drawing: stage 1 (the ship with its
// black surround) and stage 2 (the surround transparent), on colour 2.

constexpr int kWidth = 320, kHeight = 200;
constexpr int kShipX = 160 - 8, kShipY = 100 - 8;  // centred 16 x 16
const char kFirstCaption[] = "Sprite version ordinaire";
const char kUpperHalf[] = "\u2580";  // ▀: foreground above, background below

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
    int checked = 0;     // half cells compared
    int ship_cells = 0;  // of which over ship pixels only
};
PictureCheck check_picture(Screen s, int cols, int rows, const Place& p, const Model& m, int caption_len,
                           const std::function<Colour(Colour)>& palette) {
    PictureCheck result;
    EXPECT_EQ(static_cast<int>(s.size()), rows);
    for (int row = 0; row < rows && row < static_cast<int>(s.size()); ++row) {
        // tmux leaves out the cells at a line's end that were never written.
        EXPECT_LE(static_cast<int>(s[row].size()), cols) << "row " << row;
        s[row].resize(static_cast<size_t>(cols), ansi::Cell{});
        for (int col = 0; col < cols; ++col) {
            const ansi::Cell& cell = s[row][col];
            const int i = col - p.left, j = row - p.top;
            if (i < 0 || i >= p.width || j < 0 || j >= p.height) {
                EXPECT_TRUE(cell.ch == U' ' && cell.bg == Colour{}) << "margin cell " << col << "," << row;
                continue;
            }
            Colour shown[2];
            if (cell.ch == U'\u2580') {
                shown[0] = cell.fg;
                shown[1] = cell.bg;
            } else if (cell.ch == U' ') {
                shown[0] = shown[1] = cell.bg;
            } else {
                const double y0 = (2.0 * j) * kHeight / (2.0 * p.height);
                if (y0 < 8) continue;  // caption row
                ADD_FAILURE() << "unexpected '" << ansi::utf8(cell.ch) << "' at " << col << "," << row;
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
                    << "cell " << col << "," << row << (half ? " bottom" : " top") << " shows " << shown[half]
                    << ", first allowed " << *allowed.begin() << " of " << allowed.size();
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
    for (int c = 0; c < col && c < static_cast<int>(s[row].size()); ++c) at += ansi::utf8(s[row][c].ch).size();
    EXPECT_EQ(text.substr(at, caption.size()), caption) << "row " << row << ": " << text;
    for (size_t k = 0; k < caption.size() && col + k < s[row].size(); ++k) {
        const ansi::Cell& cell = s[row][static_cast<size_t>(col) + k];
        EXPECT_EQ(cell.bg, black) << "caption cell " << k;
        if (cell.ch != U' ') {
            EXPECT_EQ(cell.fg, white) << "caption cell " << k;
        }
    }
}

// ---------------------------------------------------------------------------
// The program in a tmux pane.

// Starts the program in `pane` and waits for its first picture: the first
// caption on the screen, the alternate screen on and the cursor hidden.
void start(const Pane& pane) {
    pane.go();
    ASSERT_TRUE(wait_for([&] { return pane.shows(kFirstCaption); })) << pane.text();
    ASSERT_EQ(pane.state(), "1 0");
}

// Half-block geometry: a cell is twice as tall as wide, so a 4:3 picture is
// 8/3 as many cells wide as it is tall. 100 x 30: 30 rows give 80 columns,
// centred from column 10. 64 x 40: 64 columns give 24 rows, from row 8.
constexpr Place kAt100x30{10, 0, 80, 30};
constexpr Place kAt64x40{0, 8, 64, 24};

Colour same(Colour c) { return c; }

// Stage 1 (or 2, `transparent`) as a 100 x 30 pane in true colour shows it,
// its caption included.
PictureCheck check_still(const Screen& s, bool transparent) {
    const PictureCheck c = check_picture(s, 100, 30, kAt100x30, stage(transparent), transparent ? 26 : 24, same);
    check_caption(s, kAt100x30, transparent ? "Sprite version transparent" : kFirstCaption, rgb(255, 255, 255),
                  rgb(0, 0, 0));
    return c;
}

TEST(TerminalRun, DrawsTheStagesInTrueColourAndEndsAsItFoundTheTerminal) {
    Pane pane(100, 30, "export COLORTERM=truecolor", "--frontend terminal");
    ASSERT_NO_FATAL_FAILURE(start(pane));

    const PictureCheck c1 = check_still(pane.screen(), false);
    EXPECT_GT(c1.checked, 4000);
    EXPECT_GE(c1.ship_cells, 12);  // a 4 x 3 block of half cells lies over the ship alone

    pane.keys("a");
    ASSERT_TRUE(wait_for([&] { return pane.shows("Sprite version transparent"); })) << pane.text();
    check_still(pane.screen(), true);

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
    Pane pane(100, 30, "", "--frontend terminal");
    ASSERT_NO_FATAL_FAILURE(start(pane));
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
    ASSERT_TRUE(wait_for([&] { return row_text(pane.screen(), 8).rfind(kFirstCaption, 0) == 0; })) << pane.capture();
    check_256(pane.screen(), 64, 40, kAt64x40);

    pane.keys("C-c");
    ASSERT_TRUE(wait_for([&] { return pane.finished(); })) << pane.text();
    EXPECT_EQ(pane.status(), 130);
    pane.expect_restored();
}

TEST(TerminalRun, EveryWayOutRestoresTheTerminal) {
    struct Case {
        int signal;
        int status;
    };
    // Signals the machine handles (it ends with 128 + n), crashes, and other
    // signals whose default action ends the process, which the frontend ends
    // it with after putting the terminal back: the shell sees 128 + n too.
    // QUIT is 3, USR1 10, PIPE 13, ALRM 14 on Linux.
    const Case cases[] = {{SIGTERM, 143}, {SIGHUP, 129},  {SIGSEGV, 139},
                          {SIGABRT, 134}, {SIGQUIT, 131}, {SIGUSR1, 138},
                          {SIGPIPE, 141}, {SIGALRM, 142}, {SIGRTMIN + 2, 128 + SIGRTMIN + 2}};
    for (const Case c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        Pane pane(80, 25, "export COLORTERM=truecolor", "--frontend terminal");
        ASSERT_NO_FATAL_FAILURE(start(pane));
        kill(pane.pid(), c.signal);
        ASSERT_TRUE(wait_for([&] { return pane.finished(); })) << pane.text();
        EXPECT_EQ(pane.status(), c.status);
        pane.expect_restored();
    }
}

TEST(TerminalRun, ASignalFoundIgnoredStaysIgnored) {
    // The shell starts the program with USR2 ignored (as nohup does HUP).
    Pane pane(80, 25, "trap '' USR2; export COLORTERM=truecolor", "--frontend terminal");
    ASSERT_NO_FATAL_FAILURE(start(pane));
    kill(pane.pid(), SIGUSR2);
    // The key is read after the signal came: the program is still running.
    pane.keys("a");
    ASSERT_TRUE(wait_for([&] { return pane.shows("Sprite version transparent"); })) << pane.text();
    EXPECT_FALSE(pane.finished());
    EXPECT_EQ(pane.state(), "1 0");
    pane.keys("Up");
    ASSERT_TRUE(wait_for([&] { return pane.shows("Sprite version rotation"); })) << pane.text();
    pane.keys("Escape");
    ASSERT_TRUE(wait_for([&] { return pane.finished(); })) << pane.text();
    EXPECT_EQ(pane.status(), 0);
    pane.expect_restored();
}

// ---------------------------------------------------------------------------
// Suspended and brought back, in a pane whose shell has job control; where
// no shell could continue the job, the kernel does not stop it.

// Stopped, with the terminal as the program found it.
void expect_suspended(const Pane& pane) {
    ASSERT_TRUE(wait_for([&] { return process_state(pane.pid()) == 'T'; })) << pane.text();
    EXPECT_EQ(pane.state(), "0 1");
    EXPECT_EQ(pane.modes(), slurp(pane.file("before")));
    EXPECT_FALSE(pane.finished());
}

// After the job goes on: the terminal taken again and the whole first
// picture drawn anew on the cleared alternate screen, keys read and the
// picture moving; the run then ends as usual.
void expect_resumed_and_ended(const Pane& pane) {
    ASSERT_TRUE(wait_for([&] {
        return pane.state() == "1 0" && row_text(pane.screen(), 0).find(kFirstCaption) != std::string::npos;
    })) << pane.capture();
    EXPECT_NE(process_state(pane.pid()), 'T');
    const Screen first = pane.screen();
    const PictureCheck c1 = check_picture(first, 100, 30, kAt100x30, stage(false), 24, same);
    EXPECT_GT(c1.checked, 4000);
    EXPECT_GE(c1.ship_cells, 12);
    check_caption(first, kAt100x30, kFirstCaption, rgb(255, 255, 255), rgb(0, 0, 0));

    pane.keys("a");
    ASSERT_TRUE(wait_for([&] { return pane.shows("Sprite version transparent"); })) << pane.text();
    check_picture(pane.screen(), 100, 30, kAt100x30, stage(true), 26, same);
    pane.keys("Up");
    ASSERT_TRUE(wait_for([&] { return pane.shows("Sprite version rotation"); })) << pane.text();
    for (int change = 0; change < 3; ++change) {
        const std::string before = pane.capture();
        EXPECT_TRUE(wait_for([&] { return pane.capture() != before; }, 3s)) << "the animation stands still";
    }
    pane.keys("Escape");
    ASSERT_TRUE(wait_for([&] { return pane.finished(); })) << pane.text();
    EXPECT_EQ(pane.status(), 0);
    pane.expect_restored();
}

TEST(TerminalRun, StoppedBySigtstpAndContinuedTakesTheTerminalBackAndRedrawsAll) {
    Pane pane(100, 30, "export COLORTERM=truecolor", "--frontend terminal", /*job_control=*/true);
    ASSERT_NO_FATAL_FAILURE(start(pane));
    kill(pane.pid(), SIGTSTP);
    ASSERT_NO_FATAL_FAILURE(expect_suspended(pane));
    kill(pane.pid(), SIGCONT);
    expect_resumed_and_ended(pane);
}

TEST(TerminalRun, CtrlZSuspendsTheJobAndFgBringsItBack) {
    Pane pane(100, 30, "export COLORTERM=truecolor", "--frontend terminal", /*job_control=*/true);
    ASSERT_NO_FATAL_FAILURE(start(pane));
    // In raw mode the terminal sends Ctrl+Z as a byte; the whole job stops,
    // and the shell says so on the main screen and prompts.
    pane.keys("C-z");
    ASSERT_NO_FATAL_FAILURE(expect_suspended(pane));
    ASSERT_TRUE(wait_for([&] { return pane.shows("Stopped"); })) << pane.text();
    pane.keys("fg", true);
    pane.keys("Enter");
    expect_resumed_and_ended(pane);
}

TEST(TerminalRun, CtrlZWhereNoShellCouldBringTheJobBackGoesOnWithTheTerminal) {
    // Without job control the kernel stops none of the job: the program
    // takes the terminal again at once, draws anew and reads the keys.
    Pane pane(100, 30, "export COLORTERM=truecolor", "--frontend terminal");
    ASSERT_NO_FATAL_FAILURE(start(pane));
    pane.keys("C-z");
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(process_state(pane.pid()), 'T');
    expect_resumed_and_ended(pane);
}

TEST(TerminalRun, CtrlPSavesThePictureOnScreenAndTypesNothing) {
    // The picture recorded as stage 1 begins is the one a screenshot in
    // stage 1 must hold, caption included.
    const test::TempDir dir;
    const std::string shots = dir.file("shots"), frames = dir.file("frames");
    Pane run(80, 25, "export COLORTERM=truecolor",
             "--frontend terminal --screenshot-dir " + test::quote(shots) + " --frames " + test::quote(frames));
    run.go();
    ASSERT_TRUE(wait_for([&] { return run.shows("Sprite version ordinaire"); })) << run.text();
    run.keys("C-p");
    ASSERT_TRUE(wait_for([&] { return access((shots + "/spritedemo-0001.png").c_str(), F_OK) == 0; }))
        << "no screenshot";
    test::Png shot, frame;
    ASSERT_TRUE(wait_for([&] { return test::read_png(shots + "/spritedemo-0001.png", shot); }));
    ASSERT_TRUE(test::read_png(frames + "/000001.png", frame));
    EXPECT_EQ(shot.pixels, frame.pixels);
    EXPECT_EQ(shot.palette, frame.palette);
    // Ctrl+P typed no key: the run is still in stage 1.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(run.shows("Sprite version transparent"));
    run.keys("C-c");
    ASSERT_TRUE(wait_for([&] { return run.finished(); })) << run.text();
    EXPECT_EQ(run.status(), 130);
}

// The line saying where the screenshot went waits for the terminal to be
// given back: the picture and the captions after Ctrl+P are exactly those
// without it (only changed cells are sent, so a line written over them
// would stay), and the line follows on the main screen, before the dump.
TEST(TerminalRun, CtrlPLeavesThePictureAndCaptionsAsTheyAreAndSaysWhereOnceTheTerminalIsBack) {
    const test::TempDir dir;
    const std::string shots = dir.file("shots");
    Pane pane(100, 30, "export COLORTERM=truecolor", "--frontend terminal --screenshot-dir " + test::quote(shots));
    ASSERT_NO_FATAL_FAILURE(start(pane));
    pane.keys("C-p");
    ASSERT_TRUE(wait_for([&] { return access((shots + "/spritedemo-0001.png").c_str(), F_OK) == 0; }))
        << "no screenshot";
    std::this_thread::sleep_for(300ms);
    check_still(pane.screen(), false);
    pane.keys("a");
    ASSERT_TRUE(wait_for([&] { return pane.shows("Sprite version transparent"); })) << pane.text();
    check_still(pane.screen(), true);
    EXPECT_FALSE(pane.shows("screenshot")) << pane.text();
    pane.keys("Up");
    ASSERT_TRUE(wait_for([&] { return pane.shows("Sprite version rotation"); })) << pane.text();
    pane.keys("Escape");
    ASSERT_TRUE(wait_for([&] { return pane.finished(); })) << pane.text();
    EXPECT_EQ(pane.status(), 0);
    const std::string text = pane.text();
    const size_t said = text.find("spritedemo: screenshot saved as " + shots + "/spritedemo-0001.png");
    EXPECT_NE(said, std::string::npos) << text;
    EXPECT_LT(said, text.find("Dump de sprite:")) << text;
    pane.expect_restored();
}

TEST(TerminalRun, CtrlRStartsAndStopsARecordingBesideTheScreenshotsAndTypesNothing) {
    if (!record::record_key_format())
        GTEST_SKIP() << "no recorder was built (install libavcodec-dev libavformat-dev libswscale-dev or libgif-dev)";
    const test::TempDir dir;
    const std::string shots = dir.file("shots");
    Pane run(80, 25, "export COLORTERM=truecolor",
             "--frontend terminal --screenshot-dir " + test::quote(shots) + " 2> " + test::quote(dir.file("err")));
    run.go();
    ASSERT_TRUE(wait_for([&] { return run.shows("Sprite version ordinaire"); })) << run.text();
    run.keys("C-r");
    ASSERT_TRUE(wait_for([&] { return test::slurp(dir.file("err")).find("recording to") != std::string::npos; }))
        << test::slurp(dir.file("err"));
    // Ctrl+R typed no key: the run is still in stage 1.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(run.shows("Sprite version transparent"));
    run.keys("Space");
    ASSERT_TRUE(wait_for([&] { return run.shows("Sprite version transparent"); })) << run.text();
    run.keys("C-r");
    ASSERT_TRUE(wait_for([&] { return test::slurp(dir.file("err")).find("saved as") != std::string::npos; }));
    const std::string name = std::string("spritedemo-0001") + record::extension(*record::record_key_format());
    EXPECT_EQ(test::slurp(dir.file("err")), "spritedemo: recording to " + shots + "/" + name +
                                                "\nspritedemo: recording saved as " + shots + "/" + name + "\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(shots)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_GT(std::filesystem::file_size(shots + "/" + name), 1000u);
    run.keys("C-c");
    ASSERT_TRUE(wait_for([&] { return run.finished(); })) << run.text();
    EXPECT_EQ(run.status(), 130);
}

// The refresh numbers of the frames recorded in `dir`, in order.
std::vector<long> frame_numbers(const std::string& dir) {
    std::vector<long> numbers;
    if (!std::filesystem::is_directory(dir)) return numbers;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name =
            entry.path().filename().string();  // NNNNNN.png; a frame being written has a name of its own
        if (name.size() == 10 && name.compare(6, 4, ".png") == 0 && std::isdigit(static_cast<unsigned char>(name[0])))
            numbers.push_back(std::stol(name.substr(0, 6)));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Ctrl+S pauses the PC: the last line says so, no picture is shown and no
// refresh counted meanwhile, and a key typed is lost; Ctrl+S resumes.
TEST(TerminalRun, CtrlSPausesThePcAndTheLastLineSaysSo) {
    const test::TempDir dir;
    const std::string frames = dir.file("frames");
    Pane run(80, 25, "export COLORTERM=truecolor", "--frontend terminal --frames " + test::quote(frames));
    run.go();
    ASSERT_TRUE(wait_for([&] { return run.shows("Sprite version ordinaire"); })) << run.text();
    run.keys("Space");
    run.keys("Space");
    run.keys("Space");
    ASSERT_TRUE(wait_for([&] { return frame_numbers(frames).size() > 30; }));
    run.keys("C-s");
    ASSERT_TRUE(wait_for([&] { return run.shows("paused: Ctrl+S resumes"); })) << run.text();
    EXPECT_EQ(ansi::text_of(run.screen().back()).find("paused: Ctrl+S resumes"), 29u) << "centred on the last line";
    std::this_thread::sleep_for(200ms);
    const size_t paused = frame_numbers(frames).size();
    const std::string held = run.capture();
    run.keys("x");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(frame_numbers(frames).size(), paused) << "pictures were shown while paused";
    EXPECT_EQ(run.capture(), held) << "the terminal changed while paused";
    EXPECT_FALSE(run.finished()) << "the key typed while paused reached the PC";
    run.keys("C-s");
    ASSERT_TRUE(wait_for([&] { return frame_numbers(frames).size() > paused + 30; }));
    EXPECT_FALSE(run.shows("paused")) << run.text();
    // One picture a refresh around the pause: its 1.5 s (105 refreshes) were never counted.
    const std::vector<long> numbers = frame_numbers(frames);
    long gap = 0;
    for (size_t i = 1; i < numbers.size(); ++i) gap = std::max(gap, numbers[i] - numbers[i - 1]);
    EXPECT_LT(gap, 20);
    run.keys("y");
    ASSERT_TRUE(wait_for([&] { return run.finished(); })) << run.text();
    EXPECT_EQ(run.status(), 0);
}

TEST(TerminalRun, ChosenByAutoOnATerminalAndDrivenByAKeyScript) {
    // No display: auto takes the terminal (stdin and stdout are one).
    Pane pane(80, 25, "export COLORTERM=24bit", "--keys '+20 space +20 space +20 space +40 space'");
    pane.tmux("pipe-pane -o -t t " + test::quote("cat > " + test::quote(pane.file("raw"))));
    pane.go();
    ASSERT_TRUE(wait_for([&] { return pane.finished(); })) << pane.text();
    EXPECT_EQ(pane.status(), 0);
    EXPECT_TRUE(pane.shows("Dump de sprite:")) << pane.text();
    pane.expect_restored();
    // What went to the terminal: the alternate screen, half blocks in 24-bit
    // colour, the first caption, and the way back.
    ASSERT_TRUE(wait_for([&] { return slurp(pane.file("raw")).find("Dump de sprite:") != std::string::npos; }));
    const std::string raw = slurp(pane.file("raw"));
    for (const char* part :
         {"\x1b[?1049h", "\x1b[?25l", kUpperHalf, "48;2;16;24;73", kFirstCaption, "\x1b[?25h", "\x1b[?1049l"})
        EXPECT_NE(raw.find(part), std::string::npos) << testing::PrintToString(std::string(part));
    EXPECT_LT(raw.find("\x1b[?1049l"), raw.find("Dump de sprite:"));
}

}  // namespace
