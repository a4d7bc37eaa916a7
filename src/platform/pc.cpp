// The emulated PC: the refresh clock, the ports and interrupts, the keyboard
// buffer, standard output and the DOS console.
#include "platform/pc.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"

namespace pc {

namespace {

volatile std::sig_atomic_t g_signal = 0;
// Whether a signal can end the run: then a wait for a key wakes now and then
// to look.
bool g_signals_handled = false;

[[maybe_unused]] void on_signal(int number) { g_signal = number; }  // not installed in WebAssembly

constexpr uint8_t kRetraceBit = 0x08;
constexpr uint64_t kIdleRefreshes = 14;  // the longest sleep while waiting for a key: 0.2 s
constexpr uint8_t kDisplayDisabledBit = 0x01;

}  // namespace

// ---------------------------------------------------------------------------
// Keyboard buffer

void KeyboardBuffer::post(KeyWord key) {
    if (count_ == kCapacity) return;
    keys_[(head_ + count_) % kCapacity] = key;
    ++count_;
}

KeyWord KeyboardBuffer::take() {
    if (count_ == 0) return 0;
    KeyWord key = keys_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return key;
}

// ---------------------------------------------------------------------------
// Standard output

void StandardOutput::reset(bool console) {
    console_ = console;
    used_ = 0;
    error_.clear();
}

void StandardOutput::write_through(const char* bytes, size_t count) {
    // A signal that ends the run also ends a write blocked on a reader that
    // does not read; what is left is dropped, as the signal itself would drop it.
    while (count > 0 && error_.empty() && g_signal == 0) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone made the descriptor non-blocking: wait for room.
            pollfd fd{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&fd, 1, 100);
        } else {
            error_ = n < 0 ? std::strerror(errno) : "nothing could be written";
        }
    }
}

void StandardOutput::write(const char* bytes, size_t count) {
    if (console_) {
        write_through(bytes, count);
        return;
    }
    while (count > 0) {
        const size_t room = std::min(count, kBlock - used_);
        std::memcpy(block_ + used_, bytes, room);
        used_ += room;
        bytes += room;
        count -= room;
        if (used_ == kBlock) flush();
    }
}

bool StandardOutput::flush() {
    if (used_ > 0) write_through(block_, used_);
    used_ = 0;
    return error_.empty();
}

// ---------------------------------------------------------------------------
// Machine

bool Machine::start(Host& host, MachineConfig config, std::string& error) {
    host_ = &host;
    config_ = std::move(config);
    finished_ = false;
    ending_ = false;
    paused_ = false;
    // A script may be long: it is moved, never copied.
    if (config_.script)
        script_ = std::move(*config_.script);
    else if (!host.interactive())
        script_ = *parse_key_script(kDefaultKeyScript, error);
    else
        script_ = KeyScript{};
    stdout_.reset(config_.console);
    console_line_open_ = false;
    next_script_key_ = 0;
    clock_ = host.now();
    retrace_seen_ = UINT64_MAX;
    screen_checked_ = false;
    keyboard_.clear();
    pending_scan_ = 0;
    std::memset(vga_memory, 0, sizeof vga_memory);
    bios_.set_mode(3);  // power-on: text mode, the default palette
    monitor_.attach(host, config_.observers);
    g_signal = 0;
    deliver_script();
    // Last: a start that fails is still a run, of nothing, that finish() ends.
    if (!config_.directory.empty() && chdir(config_.directory.c_str()) != 0) {
        error = config_.directory + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int Machine::finish(int status) {
    if (finished_ || host_ == nullptr) return status;
    finished_ = true;
    const bool program_ended = !ending_ && config_.console;
    if (program_ended && config_.stdout_terminal && console_line_open_) {
        // The shell's prompt starts a line of its own; a file gets only the program's bytes.
        stdout_.write("\n", 1);
        console_line_open_ = false;
    }
    // Standard output's last block first: whatever the end adds on standard
    // error (--stats, a failure) comes after all the program printed, also
    // when both go to one file.
    if (!stdout_.flush() && status != kOutputErrorStatus) {
        std::fprintf(stderr, "spritedemo: cannot write standard output: %s\n", stdout_.error().c_str());
        status = kOutputErrorStatus;
    }
    // The host is shown the text screen as the program left it.
    if (program_ended && bios_.mode() == 3) scan_text(clock_);
    const bool text_shown = program_ended && bios_.mode() == 3 && monitor_.showing();
    std::string error;
    if (!monitor_.finish(summary(), status == kOutputErrorStatus, error)) {
        say(error);
        status = kOutputErrorStatus;
    }
    if (text_shown && !config_.stdout_terminal && status != kOutputErrorStatus && host_->hold_text_screen())
        status = hold_text_screen(status);
    host_->shutdown();
    return status;
}

RunSummary Machine::summary() const {
    RunSummary run;
    run.refresh = clock_;
    run.timing = monitor_.timing();
    run.console_line_open = console_line_open_;
    if (host_ != nullptr) {
        run.pictures_skipped = host_->pictures_skipped();
        run.cpu_seconds = host_->cpu_seconds();
    }
    return run;
}

void Machine::end(int status, const std::string& message) {
    ending_ = true;
    if (!message.empty()) {
        // The message follows what the program printed before it.
        if (!finished_) stdout_.flush();
        say(message);
    }
    status = finish(status);
    std::fflush(stderr);
    std::exit(status);
}

void Machine::fail_output(const std::string& message) {
    // The recordings cannot be trusted: they are removed, not completed.
    end(kOutputErrorStatus, message);
}

void Machine::check_output() {
    if (g_signal != 0) end(128 + g_signal);
    if (stdout_.failed()) fail_output("cannot write standard output: " + stdout_.error());
}

bool Machine::keys_can_come() const { return next_script_key_ < script_.size() || host_->interactive(); }

uint64_t Machine::next_key_due() const {
    return next_script_key_ < script_.size() ? script_[next_script_key_].at : UINT64_MAX;
}

void Machine::deliver_script() {
    while (next_script_key_ < script_.size() && script_[next_script_key_].at <= clock_)
        keyboard_.post(script_[next_script_key_++].key);
}

// While the PC is paused, nothing of it runs: the host's clock stands, and
// only the host's own requests (screenshots, the end of the pause, quitting)
// and signals are taken in.
void Machine::poll_host() {
    if (int status = host_->poll(input_)) end(status);
    if (int status = sit_out_pause()) end(status);
}

// Returns once the PC is not paused (0), or with the status the user (by
// quitting) or a signal asked to end with.
int Machine::sit_out_pause() {
    while (paused_) {
        if (g_signal != 0) return 128 + g_signal;
        host_->wait_for_input(host_->now() + kIdleRefreshes);
        if (int status = host_->poll(input_)) return status;
    }
    return 0;
}

void Machine::toggle_pause() {
    paused_ = !paused_;
    const auto now = std::chrono::steady_clock::now();
    if (paused_)
        paused_since_ = now;
    else
        monitor_.paused_for(now - paused_since_);  // a pause is no gap between refreshes
    host_->set_paused(paused_);
}

// Catches up with the host's clock without waiting; also the point where
// keys, quit requests and signals are taken in.
void Machine::sync() {
    if (g_signal != 0) end(128 + g_signal);
    screen_checked_ = false;  // the program ran since the last refresh
    uint64_t now = host_->now();
    if (now > clock_) step_to(now);
    poll_host();
}

// Runs the clock to `refresh`. The program is not running meanwhile, so once
// one refresh has compared the screen, later ones cannot find it changed: on
// a host whose clock is virtual the clock then jumps straight to the next
// scripted key (or to `refresh`), so a long wait costs no more than a short one.
void Machine::step_to(uint64_t refresh) {
    while (clock_ < refresh) {
        uint64_t next = clock_ + 1;
        if (screen_checked_) {
            // A real clock has already passed the refreshes up to now. In
            // text mode the screen changes by itself as it blinks.
            const uint64_t reachable = host_->interactive() ? std::min(refresh, host_->now()) : refresh;
            uint64_t due = next_key_due();
            if (bios_.mode() == 3) due = std::min(due, next_blink(clock_));
            next = std::max(next, std::min(reachable, due));
        }
        host_->wait_until(next);
        monitor_.count_refreshes(next - clock_);
        clock_ = next;
        on_refresh(clock_);
    }
}

// Refresh `refresh` begins: the monitor shows the screen memory as it stands.
void Machine::on_refresh(uint64_t refresh) {
    if (g_signal != 0) end(128 + g_signal);
    deliver_script();
    poll_host();
    if (bios_.mode() == 3) {
        if (!screen_checked_ || blink_phase(refresh) != text_phase_) scan_text(refresh);
        screen_checked_ = true;
        return;
    }
    if (screen_checked_) return;
    screen_checked_ = true;
    if (bios_.mode() != 0x13) return;
    if (!monitor_.scan(vga_memory, dac_.entries(), dac_.writes())) return;
    bios_.check_text(monitor_.changed());
    std::string error;
    if (!monitor_.show(refresh, picture(), error)) fail_output(error);
}

// The adapter scans text mode out as it stands at refresh `refresh`; what
// differs from the picture shown goes to the host. False when nothing does.
bool Machine::scan_text(uint64_t refresh) {
    text_phase_ = blink_phase(refresh);
    scan_out_text(text_memory, bios_.cursor_row(), bios_.cursor_column(), refresh, text_screen_.get());
    if (!monitor_.scan(text_screen_.get(), kTextScreenWidth, kTextScreenHeight, dac_.entries())) return false;
    monitor_.show_text(refresh, picture());
    return true;
}

// The program has ended: the text screen stays on the host, blinking as the
// adapter makes it, until a key comes (typed after the end: the one that
// ended the animation is still waiting), the user closes the host or a
// signal comes. The run's own status stands, but for a signal's.
int Machine::hold_text_screen(int status) {
    keyboard_.clear();
    pending_scan_ = 0;
    for (;;) {
        if (g_signal != 0) return 128 + g_signal;
        if (key_waiting() || !keys_can_come()) return status;
        host_->wait_for_input(std::min(next_key_due(), std::min(next_blink(clock_), clock_ + kIdleRefreshes)));
        if (const uint64_t now = host_->now(); now > clock_) {
            clock_ = now;
            deliver_script();
            if (blink_phase(clock_) != text_phase_) scan_text(clock_);
        }
        if (host_->poll(input_) != 0 || sit_out_pause() != 0) return g_signal != 0 ? 128 + g_signal : status;
    }
}

// A screenshot is the user's request, not a recording: one that cannot be
// saved is reported and the run goes on. In text mode it is the text screen.
void Machine::screenshot() {
    if (!monitor_.showing()) return;
    std::vector<std::string> errors;
    monitor_.snapshot(clock_, picture(), errors);
    for (const std::string& error : errors) diagnostic("cannot save the screenshot: " + error);
}

// The record key, like a screenshot, is the user's request: a recording that
// cannot start or be saved is reported and the run goes on.
void Machine::record_key() {
    if (bios_.mode() != 0x13 || !monitor_.showing()) return;  // only mode 13h is recorded
    std::vector<std::string> errors;
    monitor_.record_key(clock_, picture(), errors);
    for (const std::string& error : errors) diagnostic(error);
}

// ---------------------------------------------------------------------------
// Ports

uint8_t Machine::inportb(uint16_t port) {
    if (port != 0x3DA) return 0xFF;
    sync();
    // Each refresh's retrace is seen once; a later read waits for the next.
    if (retrace_seen_ == clock_) step_to(clock_ + 1);
    retrace_seen_ = clock_;
    return kRetraceBit | kDisplayDisabledBit;
}

// ---------------------------------------------------------------------------
// Video BIOS

void Machine::set_mode(uint8_t mode) {
    bios_.set_mode(mode);
    screen_checked_ = false;
    std::string error;
    if (!monitor_.mode_changed(clock_, mode, error)) fail_output(error);
}

void Machine::int10(Regs& regs) {
    switch (regs.ah) {
        case 0x00: set_mode(regs.al & 0x7F); break;
        case 0x02:
            if (regs.bh == 0) bios_.set_cursor(regs.dh, regs.dl);
            break;
        case 0x0E: bios_.teletype(regs.al, regs.bl); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------
// DOS console

void Machine::int21(Regs& regs) {
    switch (regs.ah) {
        case 0x07:
            sync();
            while (!key_waiting()) {
                if (!keys_can_come()) end(3, "the program waits for a key and the key script has none left");
                if (!host_->interactive()) {
                    // Without a host that types, the next key can only be the script's.
                    step_to(std::max(clock_ + 1, next_key_due()));
                } else if (!screen_checked_) {
                    step_to(clock_ + 1);  // the monitor shows what the program drew
                } else {
                    // Nothing on screen can change until a key comes: sleep until
                    // one is typed, the script's next is due, or (when a signal
                    // could have come) a little while passed; then catch up
                    // with the host's clock.
                    const uint64_t look = g_signals_handled ? clock_ + kIdleRefreshes : UINT64_MAX;
                    host_->wait_for_input(std::min(next_key_due(), look));
                    if (const uint64_t now = host_->now(); now > clock_) step_to(now);
                    poll_host();
                }
            }
            if (pending_scan_) {
                regs.al = pending_scan_;
                pending_scan_ = 0;
            } else {
                KeyWord key = keyboard_.take();
                regs.al = static_cast<uint8_t>(key & 0xFF);
                if (regs.al == 0) pending_scan_ = static_cast<uint8_t>(key >> 8);
            }
            break;
        case 0x0B:
            sync();
            if (!key_waiting() && !keys_can_come())
                end(3, "the program waits for a key and the key script has none left");
            regs.al = key_waiting() ? 0xFF : 0x00;
            break;
        default: break;
    }
}

// The console's text on the screen: each byte through the BIOS teletype,
// a line feed as carriage return and line feed (the C library's text mode)
// and in text mode a tab as spaces to the next multiple of 8 columns, as
// DOS's console device writes them.
void Machine::put_console_text(const char* bytes, size_t count) {
    const auto* codes = reinterpret_cast<const uint8_t*>(bytes);
    const bool text_mode = bios_.mode() == 3;  // a tab is spaces there
    for (size_t i = 0; i < count; ++i) {
        // Up to the next code this loop treats apart, the BIOS takes the run at once.
        size_t end = i;
        while (end < count && codes[end] != '\n' && (codes[end] != '\t' || !text_mode)) ++end;
        if (end > i) {
            bios_.teletype(codes + i, end - i, 15);
            i = end;
            if (i == count) break;
        }
        const uint8_t code = codes[i];
        if (code == '\n') bios_.teletype('\r', 15);
        if (code == '\t' && text_mode) {
            do bios_.teletype(' ', 15);
            while (bios_.cursor_column() % 8 != 0);
            continue;
        }
        bios_.teletype(code, 15);
    }
}

void Machine::write(const char* bytes, size_t count) {
    if (config_.console) put_console_text(bytes, count);
    if (config_.console && bios_.mode() == 0x13) return;
    if (!config_.console) {
        stdout_.write(bytes, count);
    } else {
        std::string text;
        append_cp437(text, bytes, count);
        stdout_.write(text.data(), text.size());
        if (count > 0) console_line_open_ = bytes[count - 1] != '\n';
    }
    check_output();
}

void Machine::diagnostic(const std::string& message) {
    stdout_.flush();
    say(message);
    check_output();
}

bool ending_requested() { return g_signal != 0; }

// Compiled to WebAssembly (the web page) the program gets no signals: there
// is nothing to handle, and a wait need not wake to look for one.
void install_signal_handlers() {
#ifndef __EMSCRIPTEN__
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    g_signals_handled = true;
#endif
}

// ---------------------------------------------------------------------------
// The calls a DOS program makes

uint8_t inportb(uint16_t port) { return machine().inportb(port); }

void int86(int number, Regs& regs) {
    if (number == 0x10)
        machine().int10(regs);
    else if (number == 0x21)
        machine().int21(regs);
}

void dos_write(const char* bytes, size_t count) { machine().write(bytes, count); }

}  // namespace pc
