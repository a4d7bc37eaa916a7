// The emulated PC: VGA adapter (screen memory, DAC, input status port), video
// BIOS (mode set, cursor, text drawing), keyboard buffer and DOS console.
// It runs on a host's refresh clock; the system reaches it only through the
// port, interrupt and DOS-write calls below, as a DOS program reaches the real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

void outportb(uint16_t port, uint8_t value);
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
    void write_index(uint8_t index);
    void write_data(uint8_t value);
    void load_default();
    const uint8_t (*entries() const)[3] { return entries_; }

private:
    uint8_t entries_[256][3] = {};
    uint8_t index_ = 0;
    uint8_t component_ = 0;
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

// How a run is set up: where printed text goes, scripted keys, recording.
struct MachineConfig {
    bool console = false;                // standard output is a terminal
    std::vector<ScriptedKey> script;     // keys typed on the refresh clock
    std::string frames_dir;              // write each new mode 13h picture here
};

class Machine {
public:
    // Attaches the machine to a host; resets every device to power-on state.
    void start(Host& host, MachineConfig config);
    // Ends the program with `status`, after `message` (if any) on standard error.
    [[noreturn]] void end(int status, const std::string& message = "");
    // Leaves the host as it was found and flushes standard output (idempotent).
    void finish();

    void outportb(uint16_t port, uint8_t value);
    uint8_t inportb(uint16_t port);
    void int10(Regs& regs);
    void int21(Regs& regs);
    void write(const char* bytes, size_t count);

    uint64_t clock() const { return clock_; }
    int mode() const { return mode_; }
    const Dac& dac() const { return dac_; }
    Picture picture();

private:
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
    void refresh_text();
    void write_frame(uint64_t refresh);

    Host* host_ = nullptr;
    MachineConfig config_;
    size_t next_script_key_ = 0;
    uint64_t clock_ = 0;
    uint64_t retrace_seen_ = UINT64_MAX;
    bool finished_ = false;

    Dac dac_;
    KeyboardBuffer keyboard_;
    uint8_t pending_scan_ = 0;
    int mode_ = 3;
    int cursor_row_ = 0;
    int cursor_column_ = 0;
    TextCell text_[kTextRows][kTextColumns] = {};

    bool shown_valid_ = false;
    std::unique_ptr<uint8_t[]> shown_pixels_ = std::make_unique<uint8_t[]>(kScreenBytes);
    uint8_t shown_dac_[256][3] = {};
};

// The one machine the program runs on.
Machine& machine();

// Set by SIGINT, SIGTERM and SIGHUP: the machine ends with 128 + signal.
void install_signal_handlers();

}  // namespace pc
