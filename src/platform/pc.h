// The emulated PC: VGA adapter (screen memory, DAC, input status port), video
// BIOS (mode set, cursor, text drawing), keyboard buffer and DOS console.
// It runs on a host's refresh clock; the system reaches it only through the
// port, interrupt and DOS-write calls below, as a DOS program reaches the real one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/keys.h"

namespace pc {

// Screen memory: the 64 KiB window at segment A000h.
extern uint8_t vga_memory[65536];

// Register file of a software interrupt call.
struct Regs {
    uint8_t ah = 0, al = 0, bh = 0, bl = 0, ch = 0, cl = 0, dh = 0, dl = 0;
};

// A palette is 1024 port writes: the DAC's ports are reached inline.
inline void outportb(uint16_t port, uint8_t value);
uint8_t inportb(uint16_t port);
// int 10h: AH=00h set mode AL; AH=02h cursor to row DH, column DL (page BH=0);
//          AH=0Eh teletype AL in colour BL.
// int 21h: AH=07h wait for a key, code in AL, no echo; AH=0Bh AL=FFh when a
//          key is waiting, else 0.
void int86(int number, Regs& regs);
// DOS write to standard output.
void dos_write(const char* bytes, size_t count);

// The palette DAC: 256 entries of 6-bit red, green, blue, programmed through
// the write-index port 3C8h and the data port 3C9h.
class Dac {
public:
    void write_index(uint8_t index) {
        index_ = index;
        component_ = 0;
    }
    void write_data(uint8_t value) {
        entries_[index_][component_] = value & 0x3F;
        if (++component_ == 3) {
            component_ = 0;
            ++index_;  // wraps at 256
        }
    }
    void load_default();
    const uint8_t (*entries() const)[3] { return entries_; }

private:
    uint8_t entries_[256][3] = {};
    uint8_t index_ = 0;
    uint8_t component_ = 0;
};

// How the refreshes went by in real time, as the machine saw them begin.
struct RefreshTiming {
    uint64_t refreshes = 0;  // refreshes that began
    uint64_t pictures = 0;   // new pictures the monitor showed
    uint64_t intervals = 0;  // gaps between them that were timed
    double seconds = 0;      // the time those gaps took
    double longest = 0;      // the longest gap between two refreshes, in seconds
};

// The BIOS keyboard buffer: 15 key words; keys typed while it is full are lost.
class KeyboardBuffer : public KeySink {
public:
    static constexpr int kCapacity = 15;
    void post(KeyWord key) override;
    bool empty() const { return count_ == 0; }
    KeyWord take();
    void clear() { head_ = count_ = 0; }

private:
    KeyWord keys_[kCapacity] = {};
    int head_ = 0;
    int count_ = 0;
};

// Standard output as DOS has it: unbuffered on the console, written in
// 512-byte blocks when redirected. Every write is checked; the first failure
// is kept and reported by the machine.
class StandardOutput {
public:
    static constexpr size_t kBlock = 512;
    void reset(bool console);
    void write(const char* bytes, size_t count);
    // Writes what the block holds. False once any write has failed.
    bool flush();
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    void write_through(const char* bytes, size_t count);
    bool console_ = false;
    char block_[kBlock] = {};
    size_t used_ = 0;
    std::string error_;
};

// How a run is set up.
struct MachineConfig {
    // Text goes to the console: drawn on the screen in mode 13h, shown as the
    // PC's characters in text mode. Otherwise standard output is taken as
    // redirected, as DOS does for a file: every byte goes there unchanged.
    bool console = false;
    // Keys typed on the refresh clock. Without a script, a host that cannot
    // type keys gets kDefaultKeyScript.
    std::optional<std::vector<ScriptedKey>> script;
    // Recorders: they see every picture after the host.
    std::vector<PictureObserver*> observers;
    // The program's current directory, as an emulator mounts its drive
    // (empty: the host's own).
    std::string directory;
};

class Machine {
public:
    // Attaches the machine to a host; resets every device to power-on state
    // and enters the configured directory. False with `error` set when the
    // directory cannot be entered.
    bool start(Host& host, MachineConfig config, std::string& error);
    void start(Host& host, MachineConfig config) {
        std::string ignored;
        start(host, std::move(config), ignored);
    }
    // Ends the program with `status`, after `message` (if any) on standard error.
    [[noreturn]] void end(int status, const std::string& message = "");
    // Completes the recordings, leaves the host as it was found and flushes
    // standard output (once). Returns `status`, or kOutputErrorStatus (with a
    // message on standard error) when some output could not be written.
    int finish(int status = 0);

    void outportb(uint16_t port, uint8_t value) {
        switch (port) {
            case 0x3C8: dac_.write_index(value); break;
            case 0x3C9: dac_.write_data(value); break;
            default: break;
        }
    }
    uint8_t inportb(uint16_t port);
    void int10(Regs& regs);
    void int21(Regs& regs);
    void write(const char* bytes, size_t count);
    // One line on standard error ("spritedemo: message"), after what
    // standard output holds so far.
    void diagnostic(const std::string& message);
    // Writes out what standard output's block holds.
    void flush_output() {
        stdout_.flush();
        check_output();
    }

    // The console's text ended within a line: a line written to the same
    // terminal after it must first end that one.
    bool console_line_open() const { return console_line_open_; }

    uint64_t clock() const { return clock_; }
    const RefreshTiming& timing() const { return timing_; }
    const Host* host() const { return host_; }
    int mode() const { return mode_; }
    const Dac& dac() const { return dac_; }
    Picture picture();

private:
    // What the host delivers: keys for the keyboard buffer, and screenshots.
    struct Input final : KeySink {
        Machine& machine;
        explicit Input(Machine& m) : machine(m) {}
        void post(KeyWord key) override { machine.keyboard_.post(key); }
        void screenshot() override { machine.screenshot(); }
    };

    void poll_host();
    void screenshot();
    [[noreturn]] void fail_output(const std::string& message);
    void check_output();
    uint64_t next_key_due() const;
    void sync();
    void step_to(uint64_t refresh);
    void on_refresh(uint64_t refresh);
    void deliver_script();
    bool key_waiting() const { return pending_scan_ || !keyboard_.empty(); }
    bool keys_can_come() const;
    void set_mode(uint8_t mode);
    void teletype(uint8_t code, uint8_t colour);
    void draw_glyph(int column, int row, uint8_t code, uint8_t colour);
    void scroll_up();
    void refresh_text(size_t first, size_t end);

    Host* host_ = nullptr;
    MachineConfig config_;
    std::vector<ScriptedKey> script_;
    Input input_{*this};
    StandardOutput stdout_;
    bool console_line_open_ = false;
    size_t next_script_key_ = 0;
    uint64_t clock_ = 0;
    uint64_t retrace_seen_ = UINT64_MAX;
    bool finished_ = false;
    RefreshTiming timing_;
    std::chrono::steady_clock::time_point last_refresh_{};
    // The screen was compared with the picture shown since the program last
    // ran: until it runs again, nothing on screen can change.
    bool screen_checked_ = false;

    Dac dac_;
    KeyboardBuffer keyboard_;
    uint8_t pending_scan_ = 0;
    int mode_ = 3;
    int cursor_row_ = 0;
    int cursor_column_ = 0;
    TextCell text_[kTextRows][kTextColumns] = {};
    // Bit r: the BIOS drew text row r since the text was last checked.
    uint32_t rows_drawn_ = 0;
    static_assert(kTextRows <= 32);

    bool shown_valid_ = false;
    std::unique_ptr<uint8_t[]> shown_pixels_ = std::make_unique<uint8_t[]>(kScreenBytes);
    uint8_t shown_dac_[256][3] = {};
};

// The one machine the program runs on, built on first use.
[[gnu::always_inline]] inline Machine& machine() {
    static Machine instance;
    return instance;
}

inline void outportb(uint16_t port, uint8_t value) { machine().outportb(port, value); }

// Set by SIGINT, SIGTERM and SIGHUP: the machine ends with 128 + signal.
void install_signal_handlers();

}  // namespace pc
