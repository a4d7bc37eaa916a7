// The emulated PC: DAC, status port, video BIOS, keyboard, DOS console and
// the refresh clock that paces them.
#include "platform/pc.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/font.h"

namespace pc {

uint8_t vga_memory[65536];

namespace {

volatile std::sig_atomic_t g_signal = 0;

void on_signal(int number) { g_signal = number; }

// The 8 pixels of one glyph row, in memory order: `colour` where a bit is
// set (bit 7 leftmost), 0 elsewhere.
constexpr auto kGlyphMasks = [] {
    std::array<uint64_t, 256> masks{};
    for (int bits = 0; bits < 256; ++bits)
        for (int x = 0; x < 8; ++x)
            if (bits & (0x80 >> x)) {
                if constexpr (std::endian::native == std::endian::little)
                    masks[bits] |= uint64_t{0xFF} << (8 * x);
                else
                    masks[bits] |= uint64_t{0xFF} << (8 * (7 - x));
            }
    return masks;
}();

uint64_t glyph_row(uint8_t bits, uint8_t colour) { return kGlyphMasks[bits] & (colour * 0x0101010101010101ull); }

// The bytes of `now` that differ from `before`: [first, end), empty when
// they are alike. Compared a block at a time, from each end.
void changed_span(const uint8_t* before, const uint8_t* now, size_t& first, size_t& end) {
    constexpr size_t kBlock = 256;
    static_assert(kScreenBytes % kBlock == 0);
    size_t lo = 0, hi = kScreenBytes;
    while (lo < hi && std::memcmp(before + lo, now + lo, kBlock) == 0) lo += kBlock;
    while (hi > lo && std::memcmp(before + hi - kBlock, now + hi - kBlock, kBlock) == 0) hi -= kBlock;
    first = lo;
    end = hi;
}

constexpr uint8_t kRetraceBit = 0x08;
constexpr uint64_t kIdleRefreshes = 14;  // the longest sleep while waiting for a key: 0.2 s
constexpr uint8_t kDisplayDisabledBit = 0x01;

}  // namespace

// ---------------------------------------------------------------------------
// DAC

void Dac::load_default() {
    // The 16 classic colours, a 16-step grey ramp, a 6 x 6 x 6 colour cube,
    // and black for the last 8 entries.
    static constexpr uint8_t kClassic[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
        {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
    };
    std::memset(entries_, 0, sizeof entries_);
    std::memcpy(entries_, kClassic, sizeof kClassic);
    for (int i = 0; i < 16; ++i)
        entries_[16 + i][0] = entries_[16 + i][1] = entries_[16 + i][2] = static_cast<uint8_t>(i * 63 / 15);
    for (int i = 0; i < 216; ++i) {
        entries_[32 + i][0] = static_cast<uint8_t>(i / 36 * 63 / 5);
        entries_[32 + i][1] = static_cast<uint8_t>(i / 6 % 6 * 63 / 5);
        entries_[32 + i][2] = static_cast<uint8_t>(i % 6 * 63 / 5);
    }
    index_ = 0;
    component_ = 0;
}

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
    if (!config_.directory.empty() && chdir(config_.directory.c_str()) != 0) {
        error = config_.directory + ": " + std::strerror(errno);
        return false;
    }
    if (config_.script)
        script_ = *config_.script;
    else if (!host.interactive())
        script_ = *parse_key_script(kDefaultKeyScript, error);
    else
        script_.clear();
    stdout_.reset(config_.console);
    console_line_open_ = false;
    next_script_key_ = 0;
    clock_ = host.now();
    retrace_seen_ = UINT64_MAX;
    finished_ = false;
    timing_ = RefreshTiming{};
    screen_checked_ = false;
    keyboard_.clear();
    pending_scan_ = 0;
    std::memset(vga_memory, 0, sizeof vga_memory);
    dac_.load_default();
    mode_ = 3;
    cursor_row_ = cursor_column_ = 0;
    std::memset(text_, 0, sizeof text_);
    shown_valid_ = false;
    g_signal = 0;
    deliver_script();
    return true;
}

int Machine::finish(int status) {
    if (finished_ || host_ == nullptr) return status;
    finished_ = true;
    std::string error;
    for (PictureObserver* observer : config_.observers) {
        if (status == kOutputErrorStatus) {
            observer->abandon();
        } else if (!observer->finish(clock_, error)) {
            observer->abandon();
            std::fprintf(stderr, "spritedemo: %s\n", error.c_str());
            status = kOutputErrorStatus;
        }
    }
    host_->shutdown();
    if (!stdout_.flush() && status != kOutputErrorStatus) {
        std::fprintf(stderr, "spritedemo: cannot write standard output: %s\n", stdout_.error().c_str());
        status = kOutputErrorStatus;
    }
    return status;
}

void Machine::end(int status, const std::string& message) {
    if (!message.empty()) {
        // The message follows what the program printed before it.
        if (!finished_) stdout_.flush();
        std::fprintf(stderr, "spritedemo: %s\n", message.c_str());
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

void Machine::poll_host() {
    if (int status = host_->poll(input_)) end(status);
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
            // A real clock has already passed the refreshes up to now.
            const uint64_t reachable = host_->interactive() ? std::min(refresh, host_->now()) : refresh;
            next = std::max(next, std::min(reachable, next_key_due()));
        }
        host_->wait_until(next);
        const auto now = std::chrono::steady_clock::now();
        if (timing_.refreshes > 0) {
            // A jump of several refreshes spreads its time over them.
            const double gap = std::chrono::duration<double>(now - last_refresh_).count();
            timing_.seconds += gap;
            timing_.intervals += next - clock_;
            timing_.longest = std::max(timing_.longest, gap / static_cast<double>(next - clock_));
        }
        last_refresh_ = now;
        timing_.refreshes += next - clock_;
        clock_ = next;
        on_refresh(clock_);
    }
}

// Refresh `refresh` begins: the monitor shows the screen memory as it stands.
void Machine::on_refresh(uint64_t refresh) {
    if (g_signal != 0) end(128 + g_signal);
    deliver_script();
    poll_host();
    if (screen_checked_) return;
    screen_checked_ = true;
    if (mode_ != 0x13) return;
    // Only the span between the first and the last byte that changed is
    // copied: an animation frame changes a few rows of the 200.
    size_t first = 0, end = kScreenBytes;
    const bool dac_same = shown_valid_ && std::memcmp(shown_dac_, dac_.entries(), sizeof shown_dac_) == 0;
    if (shown_valid_) changed_span(shown_pixels_.get(), vga_memory, first, end);
    if (dac_same && first == end) return;
    std::memcpy(shown_pixels_.get() + first, vga_memory + first, end - first);
    std::memcpy(shown_dac_, dac_.entries(), sizeof shown_dac_);
    shown_valid_ = true;
    refresh_text(first, end);
    ++timing_.pictures;
    const Picture shown = picture();
    host_->show(refresh, shown);
    std::string error;
    for (PictureObserver* observer : config_.observers)
        if (!observer->show(refresh, shown, error)) fail_output(error);
}

Picture Machine::picture() { return Picture{shown_pixels_.get(), shown_dac_, text_}; }

// A screenshot is the user's request, not a recording: one that cannot be
// saved is reported and the run goes on.
void Machine::screenshot() {
    if (mode_ != 0x13 || !shown_valid_) return;  // text mode is the host's own screen
    for (PictureObserver* observer : config_.observers) {
        std::string error;
        if (!observer->snapshot(clock_, picture(), error)) diagnostic("cannot save the screenshot: " + error);
    }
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
    std::memset(vga_memory, 0, sizeof vga_memory);
    dac_.load_default();
    mode_ = mode;
    cursor_row_ = cursor_column_ = 0;
    std::memset(text_, 0, sizeof text_);
    shown_valid_ = false;
    screen_checked_ = false;
    host_->mode_changed(mode);
    std::string error;
    for (PictureObserver* observer : config_.observers)
        if (!observer->mode_changed(clock_, mode, error)) fail_output(error);
}

void Machine::int10(Regs& regs) {
    switch (regs.ah) {
        case 0x00: set_mode(regs.al & 0x7F); break;
        case 0x02:
            if (regs.bh == 0) {
                cursor_row_ = regs.dh;
                cursor_column_ = regs.dl;
            }
            break;
        case 0x0E: teletype(regs.al, regs.bl); break;
        default: break;
    }
}

void Machine::draw_glyph(int column, int row, uint8_t code, uint8_t colour) {
    const uint8_t* rows = glyph(code);
    for (int y = 0; y < 8; ++y) {
        const uint64_t pixels = glyph_row(rows[y], colour);
        std::memcpy(vga_memory + (row * 8 + y) * kScreenWidth + column * 8, &pixels, 8);
    }
    text_[row][column] = TextCell{code, colour};
    rows_drawn_ |= uint32_t{1} << row;
}

void Machine::scroll_up() {
    std::memmove(vga_memory, vga_memory + 8 * kScreenWidth, kScreenBytes - 8 * kScreenWidth);
    std::memset(vga_memory + kScreenBytes - 8 * kScreenWidth, 0, 8 * kScreenWidth);
    std::memmove(text_[0], text_[1], sizeof text_ - sizeof text_[0]);
    std::memset(text_[kTextRows - 1], 0, sizeof text_[0]);
    rows_drawn_ = (uint32_t{1} << kTextRows) - 1;
}

void Machine::teletype(uint8_t code, uint8_t colour) {
    if (mode_ != 0x13) return;
    // A cursor placed outside the screen is brought back to its edge.
    if (cursor_row_ >= kTextRows) cursor_row_ = kTextRows - 1;
    if (cursor_column_ >= kTextColumns) cursor_column_ = kTextColumns - 1;
    switch (code) {
        case '\r': cursor_column_ = 0; return;
        case '\b':
            if (cursor_column_ > 0) --cursor_column_;
            return;
        case '\a': return;
        case '\n': break;
        default:
            draw_glyph(cursor_column_, cursor_row_, code, colour);
            if (++cursor_column_ < kTextColumns) return;
            cursor_column_ = 0;
            break;
    }
    if (++cursor_row_ == kTextRows) {
        scroll_up();
        cursor_row_ = kTextRows - 1;
    }
}

// Text the BIOS drew is still standing only while its cell holds the glyph.
// Only the rows that can have changed are checked: those the BIOS drew on
// since the last check, and those the screen bytes [first, end) reach, the
// bytes that differ from the picture shown before. Every other row's cells
// were standing at the last check and their pixels are those of that
// picture, so they still stand.
void Machine::refresh_text(size_t first, size_t end) {
    uint32_t rows = rows_drawn_;
    rows_drawn_ = 0;
    if (first < end) {
        constexpr size_t kRowBytes = 8 * kScreenWidth;
        for (size_t row = first / kRowBytes; row <= (end - 1) / kRowBytes && row < kTextRows; ++row)
            rows |= uint32_t{1} << row;
    }
    for (int row = 0; row < kTextRows; ++row) {
        if ((rows >> row & 1) == 0) continue;
        for (int column = 0; column < kTextColumns; ++column) {
            TextCell& cell = text_[row][column];
            if (cell.code == 0) continue;
            const uint8_t* glyph_rows = glyph(cell.code);
            for (int y = 0; y < 8; ++y) {
                const uint64_t want = glyph_row(glyph_rows[y], cell.colour);
                if (std::memcmp(vga_memory + (row * 8 + y) * kScreenWidth + column * 8, &want, 8) != 0) {
                    cell = TextCell{};
                    break;
                }
            }
        }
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
                    // one is typed, the script's next is due, or a little while
                    // passed; then catch up with the host's clock.
                    host_->wait_for_input(std::min(next_key_due(), clock_ + kIdleRefreshes));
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

void Machine::write(const char* bytes, size_t count) {
    if (config_.console && mode_ == 0x13) {
        for (size_t i = 0; i < count; ++i) teletype(static_cast<uint8_t>(bytes[i]), 15);
        return;
    }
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
    std::fprintf(stderr, "spritedemo: %s\n", message.c_str());
    check_output();
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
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
