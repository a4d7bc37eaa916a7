// Terminal frontend: the host itself. In mode 13h the controlling terminal is
// taken over like a full-screen program (alternate screen, hidden cursor, raw
// keys) and the picture is drawn pixel-exact where the terminal answers that
// it can (sixel, the kitty protocol), else in half blocks of 24-bit or 256
// colours with the BIOS captions as terminal text. Output never blocks: while
// the terminal is still taking one picture, newer ones replace each other and
// only the latest is drawn next, so time never falls behind. Back in text
// mode, and on every way out, the terminal is left as it was: also when a
// signal ends the process, and while the job is stopped (Ctrl+Z); when it
// goes on, the terminal is taken again and the picture drawn anew.
//
// One concern a file, this one the loop that joins them:
//   terminal_tty      the terminal's modes and the process's signals
//   terminal_detect   the questions asked at start and the answers read
//   terminal_keys     typed bytes as PC keys
//   terminal_picture  half blocks: cells, colours, the changed cells sent
//   terminal_pixels   pixels: what the terminal shows, drawn with
//   terminal_sixel,   sixel or
//   terminal_kitty    the kitty protocol, at the place terminal_place fits
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "frontend/frontends.h"
#include "frontend/terminal_detect.h"
#include "frontend/terminal_keys.h"
#include "frontend/terminal_picture.h"
#include "frontend/terminal_pixels.h"
#include "frontend/terminal_tty.h"
#include "platform/refresh_clock.h"

namespace frontend {
namespace {

constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";

class Terminal final : public pc::Host {
public:
    Terminal(const Settings& options, int out_fd, bool own_out_fd, bool truecolor)
        : out_fd_(out_fd),
          own_out_fd_(own_out_fd),
          truecolor_(truecolor),
          aspect_w_(options.aspect_square ? pc::kScreenWidth : 4),
          aspect_h_(options.aspect_square ? pc::kScreenHeight : 3),
          wanted_(options.graphics) {}
    ~Terminal() override {
        give_back();
        if (own_out_fd_) close(out_fd_);
    }

    uint64_t now() override { return clock_.now(); }

    void wait_until(uint64_t n) override {
        wait(n, [] { return false; });
    }

    // Also ends once a key is typed; paused, after a little while at most.
    void wait_for_input(uint64_t n) override {
        const auto give_up = std::chrono::steady_clock::now() + pc::kPausedWait;
        wait(n, [&] { return !events_.empty() || (paused_ && std::chrono::steady_clock::now() >= give_up); });
    }

    // Until refresh `n` begins or `done()`.
    template <typename Done>
    void wait(uint64_t n, Done done) {
        using namespace std::chrono;
        // Room to write is waited for too, unless the terminal said there was
        // room and then took nothing; then the write is tried again at the
        // next refresh (a pseudo-terminal reports room late, too).
        bool wait_for_room = true;
        for (;;) {
            service();
            if (clock_.now() >= n || done()) return;
            pc::RefreshClock::Clock::time_point until = clock_.time_of(n);
            if (paused_) until = std::min(until, steady_clock::now() + pc::kPausedWait);
            if (auto d = decoder_.deadline(); d && *d < until) until = *d;
            if (auto d = answers_.deadline(); d && *d < until) until = *d;
            if (probing_ && probe_until_ < until) until = probe_until_;
            auto wait = until - steady_clock::now();
            // time_of() is rounded down: never sleep less than a little.
            if (wait < microseconds(100)) wait = microseconds(100);
            pollfd fds[3];
            nfds_t count = 0;
            if (taken_ && term::tty::held() && input_open_) fds[count++] = pollfd{STDIN_FILENO, POLLIN, 0};
            if (output_pending() && wait_for_room) fds[count++] = pollfd{out_fd_, POLLOUT, 0};
            if (term::tty::wake_fd() >= 0) fds[count++] = pollfd{term::tty::wake_fd(), POLLIN, 0};
            const auto ns = duration_cast<nanoseconds>(wait).count();
            timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            ppoll(fds, count, &ts, nullptr);
            for (nfds_t i = 0; i < count; ++i) {
                if (fds[i].fd == STDIN_FILENO && (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
                    !(fds[i].revents & POLLIN))
                    input_open_ = false;  // hung up: the machine hears SIGHUP
                if (fds[i].fd == out_fd_ && fds[i].revents != 0) {
                    const size_t pending_now = out_.size() - out_done_;
                    write_out();
                    if (output_pending() && out_.size() - out_done_ == pending_now) wait_for_room = false;
                }
            }
        }
    }

    int poll(pc::KeySink& keys) override {
        service();
        int status = 0;
        for (const term::KeyEvent& e : events_) {
            if (e.kind == term::KeyEvent::Kind::interrupt) {
                status = 130;  // Ctrl+C, as SIGINT would end it
                break;
            }
            if (e.kind == term::KeyEvent::Kind::screenshot)
                keys.screenshot();  // Ctrl+P, the emulator's own key
            else if (e.kind == term::KeyEvent::Kind::record)
                keys.record();  // Ctrl+R, likewise
            else if (e.kind == term::KeyEvent::Kind::pause)
                keys.pause();  // Ctrl+S, likewise
            else
                keys.post(e.word);
        }
        events_.clear();
        return status;
    }

    bool interactive() const override { return true; }

    void mode_changed(int mode) override {
        if (mode == 0x13)
            take_over();
        else
            give_back();
    }

    // The picture is kept until the terminal can take it: only what changed
    // is copied, and what changed is gathered until it is drawn.
    void show(uint64_t, const pc::Picture& picture) override {
        const pc::Rect changed = pc::on_screen(picture.changed);
        for (int y = changed.y; y < changed.y + changed.h; ++y) {
            const size_t at = static_cast<size_t>(y * pc::kScreenWidth + changed.x);
            std::memcpy(pixels_.data() + at, picture.pixels + at, static_cast<size_t>(changed.w));
        }
        if (picture.palette_changed) std::memcpy(colours_, picture.colours, sizeof colours_);
        std::memcpy(text_, picture.text, sizeof text_);
        changed_ = pc::united(changed_, changed);
        palette_changed_ = palette_changed_ || picture.palette_changed;
        // A picture still waiting for the terminal is replaced: it is skipped.
        if (dirty_ && taken_) ++skipped_;
        have_picture_ = true;
        dirty_ = true;
        present();
    }

    // Paused, the last row of the terminal says so: the picture is fitted
    // above it meanwhile (a sixel picture always leaves it free).
    void set_paused(bool paused) override {
        paused_ = paused;
        clock_.set_paused(paused);
        if (!taken_) return;
        measure();
        present();
    }

    void shutdown() override { give_back(); }

    uint64_t pictures_skipped() const override { return skipped_; }

private:
    bool output_pending() const { return out_done_ < out_.size(); }

    void take_over() {
        if (taken_) return;
        term::tty::hold(out_fd_, own_out_fd_);
        taken_ = true;
        input_open_ = true;
        decoder_ = term::KeyDecoder{};
        events_.clear();
        have_picture_ = dirty_ = false;
        out_.assign(kEnterSequence);
        out_done_ = 0;
        // The terminal is asked once what it can show; pictures wait for its
        // answers (time does not).
        if (!asked_ && wanted_ != Graphics::blocks) {
            out_ += term::kGraphicsQueries;
            probing_ = asked_ = true;
            probe_until_ = std::chrono::steady_clock::now() + kProbeTimeout;
        }
        measure();
        write_out();
    }

    // Leaving before the answers came: they are waited for (as long as they
    // were to be), so that they do not reach whoever reads the terminal next.
    void drain_answers() {
        if (!probing_) return;
        while (!answers_.answers().attributes && input_open_) {
            const auto left = probe_until_ - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            pollfd fd{STDIN_FILENO, POLLIN, 0};
            const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            if (::poll(&fd, 1, ms) <= 0) break;
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) break;
            std::string typed;  // keys typed on the way out are dropped
            answers_.feed(std::string_view(buffer, static_cast<size_t>(n)), std::chrono::steady_clock::now(), typed);
        }
        end_probe();
    }

    // The answers are in, or will not come: what the picture is shown with.
    void end_probe() {
        probing_ = false;
        const term::TerminalAnswers& a = answers_.answers();
        winsize ws{};
        const bool ws_pixels = ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel > 0 && ws.ws_ypixel > 0;
        const bool known =
            ws_pixels || (a.cell_width > 0 && a.cell_height > 0) || (a.text_width > 0 && a.text_height > 0);
        protocol_ = term::choose_graphics(wanted_, a, known);
        if (protocol_ != Graphics::blocks) {
            if (a.cell_width > 0 && a.cell_height > 0) {
                cell_width_ = a.cell_width;
                cell_height_ = a.cell_height;
            } else if (a.text_width > 0 && a.text_height > 0 && !ws_pixels) {
                cell_width_ = a.text_width / std::max(cols_, 1);
                cell_height_ = a.text_height / std::max(rows_, 1);
            }
            pixel_screen_.emplace(protocol_, a.colour_registers);
        }
        term::tty::set_kitty_images(protocol_ == Graphics::kitty);
        measure();
    }

    void give_back() {
        if (!taken_) return;
        // Unless a stop signal already put the terminal back: what the
        // terminal has not taken is dropped; the CAN that starts the way back
        // ends any sequence left half written.
        if (term::tty::held()) {
            drain_answers();
            out_.assign(term::tty::leave_sequence());
            out_done_ = 0;
            write_out_blocking();
        }
        term::tty::give_back();
        taken_ = false;
        have_picture_ = dirty_ = status_shown_ = false;
        events_.clear();
    }

    // After a stop, or any SIGCONT: the terminal is taken again as at the
    // start and the whole picture is drawn anew, as what the terminal shows
    // is not known. A terminal that cannot be had is left alone until the
    // next SIGCONT.
    void take_back() {
        if (!term::tty::take_back()) return;
        out_.assign(kEnterSequence);
        out_done_ = 0;
        measure();
        write_out();
    }

    // Takes in whatever is ready now: a new size, the end of a stop, typed
    // bytes, room to write.
    void service() {
        if (!taken_) return;
        const term::tty::Noted noted = term::tty::take_noted();
        if (noted.continued) {
            take_back();
        } else if (noted.resized) {
            measure();
        }
        if (!term::tty::held()) return;  // put back by a signal, and not taken again yet
        read_input();
        const auto now = std::chrono::steady_clock::now();
        // An escape sequence cut off at the end of a read is the key
        // decoder's after all: typed when it came.
        std::string held;
        term::AnswerReader::Time since;
        answers_.expire(now, held, since);
        if (!held.empty()) decoder_.feed(held, since, events_);
        decoder_.expire(now, events_);
        if (probing_ && (answers_.answers().attributes || now >= probe_until_)) end_probe();
        write_out();
        present();
    }

    void read_input() {
        if (!input_open_) return;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                // The terminal's answers are taken out; the rest was typed.
                std::string typed;
                answers_.feed(std::string_view(buffer, static_cast<size_t>(n)), std::chrono::steady_clock::now(),
                              typed);
                std::string_view bytes = typed;
                // Ctrl+Z suspends, as in a shell. With ISIG off in raw mode the
                // terminal sends it as the byte 0x1A instead of sending SIGTSTP
                // to the job, so that is done here: the terminal is put back
                // and the whole process group sent SIGTSTP, as the terminal
                // would have sent it. The keys typed before and after it are
                // taken in order.
                for (size_t z; (z = bytes.find('\x1a')) != std::string_view::npos;) {
                    decoder_.feed(bytes.substr(0, z), std::chrono::steady_clock::now(), events_);
                    bytes.remove_prefix(z + 1);
                    term::tty::stop_job();
                }
                decoder_.feed(bytes, std::chrono::steady_clock::now(), events_);
                // Not in our modes now (a read could wait): the rest once taken back.
                if (!term::tty::held() || static_cast<size_t>(n) < sizeof buffer) return;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    }

    // The terminal's size and the picture's place in it; everything is drawn anew.
    void measure() {
        winsize ws{};
        if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            cols_ = ws.ws_col;
            rows_ = ws.ws_row;
        }
        if (pixel_screen_) {
            // The kernel's pixel size follows resizes and font changes, when
            // the terminal sets it; else the cell's, as it answered.
            int cw = cell_width_, ch = cell_height_;
            if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
                cw = ws.ws_xpixel / cols_;
                ch = ws.ws_ypixel / rows_;
            }
            const term::TerminalAnswers& a = answers_.answers();
            const int rows = paused_ && protocol_ != Graphics::sixel ? rows_ - 1 : rows_;
            pixel_screen_->resize(term::fit_pixels(protocol_, cols_, rows, cw, ch, aspect_w_, aspect_h_,
                                                   protocol_ == Graphics::sixel ? a.sixel_width : 0,
                                                   protocol_ == Graphics::sixel ? a.sixel_height : 0));
        }
        // Unknown: the next picture clears and draws all.
        cells_.resize(term::fit(cols_, paused_ ? rows_ - 1 : rows_, aspect_w_, aspect_h_), cols_, rows_);
        dirty_ = have_picture_;
    }

    // Draws the latest picture once the terminal has taken the previous one
    // (and once it said what it can show).
    void present() {
        if (!taken_ || !term::tty::held() || !dirty_ || output_pending() || probing_) return;
        const pc::Picture picture{pixels_.data(), colours_, text_, changed_, palette_changed_};
        out_.clear();
        out_done_ = 0;
        if (status_shown_ && !paused_) {
            out_ += "\x1b[" + std::to_string(rows_) + ";1H\x1b[2K";
            status_shown_ = false;
        }
        if (pixel_screen_ && !pixel_screen_->place().empty()) {
            pixel_screen_->update(picture, out_);
            kitty_shown_ = protocol_ == Graphics::kitty;
        } else {
            // Half blocks, also where no pixel picture fits (a terminal that
            // says its cells are under a pixel, or that its largest sixel
            // image is a few pixels): never a blank screen. The kitty image
            // a larger size showed goes.
            if (kitty_shown_) out_ += term::kKittyDeleteAll;
            kitty_shown_ = false;
            cells_.update(picture, truecolor_, out_);
        }
        if (paused_) {
            const int left = std::max(0, (cols_ - static_cast<int>(kPausedLine.size())) / 2);
            out_ += "\x1b[" + std::to_string(rows_) + ";" + std::to_string(left + 1) + "H\x1b[0;7m";
            out_.append(kPausedLine.substr(0, static_cast<size_t>(cols_)));
            out_ += "\x1b[0m";
            status_shown_ = true;
        }
        dirty_ = false;
        changed_ = pc::Rect{};
        palette_changed_ = false;
        write_out();
    }

    // Writes what the terminal takes without waiting. While a signal has the
    // terminal put back, nothing is written; the picture is drawn anew after.
    void write_out() {
        while (output_pending() && term::tty::held()) {
            ssize_t n = write(out_fd_, out_.data() + out_done_, out_.size() - out_done_);
            if (n > 0) {
                out_done_ += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                break;  // the terminal is gone: nothing more can be shown
            }
        }
        out_.clear();
        out_done_ = 0;
    }

    // At the end: waits for the terminal to take the rest, but not forever.
    // A pseudo-terminal may take bytes long before it reports room, so the
    // write is tried again every few milliseconds.
    void write_out_blocking() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            write_out();
            if (!output_pending() || std::chrono::steady_clock::now() > give_up) break;
            pollfd fd{out_fd_, POLLOUT, 0};
            ::poll(&fd, 1, 5);
        }
        out_.clear();
        out_done_ = 0;
    }

    static constexpr std::string_view kPausedLine = "paused: Ctrl+S resumes";

    pc::RefreshClock clock_;
    const int out_fd_;
    const bool own_out_fd_;
    const bool truecolor_;
    const int aspect_w_, aspect_h_;
    const Graphics wanted_;  // --graphics
    bool taken_ = false;
    bool input_open_ = true;

    term::KeyDecoder decoder_;
    std::vector<term::KeyEvent> events_;

    // The latest picture shown, drawn when the terminal can take it.
    std::vector<uint8_t> pixels_ = std::vector<uint8_t>(pc::kScreenBytes);
    pc::Rgb colours_[256] = {};
    pc::TextCell text_[pc::kTextRows][pc::kTextColumns] = {};
    pc::Rect changed_;  // what changed since the picture last drawn
    bool palette_changed_ = false;
    bool have_picture_ = false;
    bool dirty_ = false;
    bool paused_ = false;
    bool status_shown_ = false;  // the last row says the PC is paused
    uint64_t skipped_ = 0;

    int cols_ = 80, rows_ = 24;
    term::CellScreen cells_;  // what the terminal shows once `out_` is written

    // Pixel pictures: the terminal's answers, and the picture in pixels once
    // a protocol is chosen (else half blocks). A terminal that does not say
    // its pixel size, forced to a protocol, is taken to have cells of 10 x 20.
    static constexpr std::chrono::milliseconds kProbeTimeout{200};
    term::AnswerReader answers_;
    bool asked_ = false, probing_ = false;
    std::chrono::steady_clock::time_point probe_until_{};
    Graphics protocol_ = Graphics::blocks;
    std::optional<term::PixelScreen> pixel_screen_;
    bool kitty_shown_ = false;  // a kitty image may be on the screen
    int cell_width_ = 10, cell_height_ = 20;
    std::string out_;
    size_t out_done_ = 0;
};

}  // namespace

std::unique_ptr<pc::Host> open_terminal(const Settings& options, std::string& error) {
    const bool in_tty = isatty(STDIN_FILENO) != 0, out_tty = isatty(STDOUT_FILENO) != 0;
    if (!in_tty || !out_tty) {
        error = std::string("the terminal frontend needs a terminal, and standard ") +
                (!in_tty && !out_tty ? "input and output are not one"
                 : !in_tty           ? "input is not one"
                                     : "output is not one");
        return nullptr;
    }
    if (!term::tty::keep_modes(error)) return nullptr;
    // A descriptor of our own on the terminal, so that making it non-blocking
    // does not change the one standard output shares with the shell.
    int fd = -1;
    if (const char* name = ttyname(STDOUT_FILENO)) fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool own = fd >= 0;
    if (!own) fd = STDOUT_FILENO;
    const char* colorterm = std::getenv("COLORTERM");
    const bool truecolor =
        colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
    return std::make_unique<Terminal>(options, fd, own, truecolor);
}

constexpr Choice<Graphics> kGraphics[] = {{"auto", Graphics::automatic},
                                          {"sixel", Graphics::sixel},
                                          {"kitty", Graphics::kitty},
                                          {"blocks", Graphics::blocks}};
const Option kGraphicsOption = choice_option<&Settings::graphics, kGraphics>(
    "--graphics",
    "how the terminal shows the picture: pixel-exact in sixel or the kitty\n"
    "graphics protocol, or in half blocks; auto asks the terminal and waits\n"
    "up to 200 ms (tried: kitty 0.26 answers the kitty query, xterm -ti vt340\n"
    "lists sixel in its attributes, tmux 3.3 neither: half blocks)");

// The terminal's own keys, which the PC never sees (the key decoder gives
// them apart).
constexpr HostKey kTerminalKeys[] = {
    {"Ctrl+P", "save a screenshot", ""},
    {"Ctrl+R", "start or stop a recording", ""},
    {"Ctrl+S", "pause and resume the PC", ""},
    {"Ctrl+Z", "suspend; fg resumes", ""},
    {"Ctrl+C", "quit", ""},
};

const Frontend& terminal_frontend() {
    static const Frontend row{"terminal",
                              "the controlling terminal: pixels (sixel, kitty) or half blocks; Ctrl+P saves a "
                              "screenshot",
                              true,
                              {&kAspectOption, &kGraphicsOption},
                              kTerminalKeys,
                              open_terminal,
                              [] { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }};
    return row;
}

}  // namespace frontend
