// The emulated PC: the machine that keeps the refresh clock, answers the
// ports (the DAC's, the input status port's retrace bit) and the interrupts
// (int 10h to the video BIOS, int 21h to the DOS console), and owns the
// pieces of hardware: the adapter's memory and DAC (adapter.h), the video
// BIOS (video_bios.h), the monitor (monitor.h), the keyboard buffer and
// standard output (below). It runs on a host's refresh clock; the system
// reaches it only through the port, interrupt and DOS-write calls below, as
// a DOS program reaches the real one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/adapter.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/monitor.h"
#include "platform/text_mode.h"
#include "platform/video_bios.h"

namespace pc {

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
    // Text goes to the console: drawn on the screen in mode 13h, written into
    // the text memory and shown as the PC's characters on standard output in
    // text mode. Otherwise standard output is taken as redirected, as DOS
    // does for a file: every byte goes there unchanged.
    bool console = false;
    // Standard output is a terminal, where the user sees the console's text.
    // Then a last line the text left open is ended when the run ends, as
    // shells that mark a missing line break do; when it is not one, a host
    // that shows text screens keeps the last one once the program has ended,
    // until the user types a key or closes it (Host::hold_text_screen).
    bool stdout_terminal = false;
    // Keys typed on the refresh clock. Without a script, a host that cannot
    // type keys gets kDefaultKeyScript.
    std::optional<KeyScript> script;
    // Recorders: they see every picture after the host.
    std::vector<PictureObserver*> observers;
    // The program's current directory, as an emulator mounts its drive
    // (empty: the host's own).
    std::string directory;
};

// The machine: the refresh clock, the ports, the interrupts and the DOS
// console's services, over the pieces of hardware it owns. Time moves only
// here: at each refresh that begins the monitor looks at the screen.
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
    // Completes the recordings (each observer is told how the run went),
    // leaves the host as it was found and flushes standard output (once).
    // Returns `status`, or kOutputErrorStatus (with a message on standard
    // error) when some output could not be written. When the program itself
    // has ended (not through end()), on the console first: a line left open
    // on a terminal is ended, and a host that shows the text screen is shown
    // its last state and, when standard output is no terminal, keeps it until
    // the user dismisses it (a signal then gives its status).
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

    uint64_t clock() const { return clock_; }
    // How the run went so far.
    RunSummary summary() const;
    int mode() const { return bios_.mode(); }
    bool paused() const { return paused_; }
    const Dac& dac() const { return dac_; }
    const VideoBios& bios() const { return bios_; }
    // The picture the monitor shows, with the text standing on it.
    Picture picture() const { return monitor_.picture(bios_.text()); }

private:
    // What the host delivers: keys for the keyboard buffer (none while the
    // PC is paused: it is not there to take them), screenshots, the record
    // key and pauses.
    struct Input final : KeySink {
        Machine& machine;
        explicit Input(Machine& m) : machine(m) {}
        void post(KeyWord key) override {
            if (!machine.paused_) machine.keyboard_.post(key);
        }
        void screenshot() override { machine.screenshot(); }
        void record() override { machine.record_key(); }
        void pause() override { machine.toggle_pause(); }
    };

    void poll_host();
    void screenshot();
    void record_key();
    void toggle_pause();
    int sit_out_pause();
    int hold_text_screen(int status);
    bool scan_text(uint64_t refresh);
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
    void put_console_text(const char* bytes, size_t count);

    Host* host_ = nullptr;
    MachineConfig config_;
    KeyScript script_;
    Input input_{*this};
    StandardOutput stdout_;
    bool console_line_open_ = false;
    size_t next_script_key_ = 0;
    uint64_t clock_ = 0;
    uint64_t retrace_seen_ = UINT64_MAX;
    bool finished_ = false;
    bool ending_ = false;  // end() was called: the run stops as it stands
    bool paused_ = false;
    std::chrono::steady_clock::time_point paused_since_{};
    // The blinking's phase of the text screen last scanned.
    uint64_t text_phase_ = 0;
    // The screen was compared with the picture shown since the program last
    // ran: until it runs again, nothing on screen can change.
    bool screen_checked_ = false;

    Dac dac_;
    VideoBios bios_{vga_memory, text_memory, dac_};
    Monitor monitor_;
    // Text mode as the adapter scans it out, for the monitor to compare.
    std::unique_ptr<uint8_t[]> text_screen_ =
        std::make_unique<uint8_t[]>(static_cast<size_t>(kTextScreenWidth) * kTextScreenHeight);
    KeyboardBuffer keyboard_;
    uint8_t pending_scan_ = 0;
};

// The one machine the program runs on, built on first use.
[[gnu::always_inline]] inline Machine& machine() {
    static Machine instance;
    return instance;
}

inline void outportb(uint16_t port, uint8_t value) { machine().outportb(port, value); }

// Set by SIGINT, SIGTERM and SIGHUP: the machine ends with 128 + signal.
void install_signal_handlers();
// Whether one of them came: the run is ending, and a long piece of work (a
// recorder writing out a long still) may stop where it is.
bool ending_requested();

}  // namespace pc
