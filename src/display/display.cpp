// The display device: modes, palette and console services over the emulated
// PC's ports and interrupts; the buffers and their copies.
#include "display/display.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/pc.h"

namespace spritedemo {

unsigned char* const ecran = pc::vga_memory;
// With nothrow a full heap leaves null here instead of an exception before main;
// app::buffers_ready tests both pointers.
unsigned char* virtuel = new (std::nothrow) unsigned char[kScreenBytes];
unsigned char* bitmap = new (std::nothrow) unsigned char[taille];

namespace {
constexpr uint16_t kDacIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;
constexpr uint16_t kStatusPort = 0x3DA;
constexpr uint8_t kRetraceBit = 0x08;
constexpr int kCaptionRows = 8;  // rows 0-7 of the screen keep the caption
}  // namespace

// The high byte goes to AH, which selects the BIOS function: modes up to 255 leave it 0, set video
// mode.
void setmode(uint16_t mode) {
    pc::Regs r;
    r.ah = static_cast<uint8_t>(mode >> 8);
    r.al = static_cast<uint8_t>(mode);
    pc::int86(0x10, r);
}

void setpal(uint8_t coul, uint8_t r, uint8_t g, uint8_t b) {
    pc::outportb(kDacIndexPort, coul);
    pc::outportb(kDacDataPort, r);
    pc::outportb(kDacDataPort, g);
    pc::outportb(kDacDataPort, b);
}

void remplir(uint8_t couleur) { std::memset(virtuel, couleur, kScreenBytes); }

void effacer() { std::memset(ecran, 0, kScreenBytes); }

void afficher() { std::memcpy(ecran, virtuel, kScreenBytes); }

// Copies 192 x 320 = 61440 bytes to offset 2560, so the picture sits 8 rows lower than afficher
// shows it and the last 8 rows of the back buffer are not shown.
void afficherP() {
    std::memcpy(ecran + kCaptionRows * kScreenWidth, virtuel, (kScreenHeight - kCaptionRows) * kScreenWidth);
}

void attendvbl() {
    while ((pc::inportb(kStatusPort) & kRetraceBit) == 0) {
    }
}

// The BIOS counts from 0, so gotoxy(1, 1) sends row 0, column 0.
void gotoxy(int x, int y) {
    pc::Regs r;
    r.ah = 0x02;
    r.bh = 0;
    r.dh = static_cast<uint8_t>(y - 1);
    r.dl = static_cast<uint8_t>(x - 1);
    pc::int86(0x10, r);
}

int printf(const char* format, ...) {
    // A text without a conversion is written as it stands (the captions):
    // the formatter would copy it unchanged.
    if (std::strchr(format, '%') == nullptr) {
        const size_t length = std::strlen(format);
        // The return value is an int, so a longer text is refused before anything is written.
        if (length > static_cast<size_t>(std::numeric_limits<int>::max())) return -1;
        pc::dos_write(format, length);
        return static_cast<int>(length);
    }
    char short_text[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(short_text, sizeof short_text, format, args);
    va_end(args);
    if (n < 0) return n;
    // n is the length of the full text even when it was cut short: up to 255 characters fit with
    // the terminator, and from 256 on the text is formatted again.
    if (static_cast<size_t>(n) < sizeof short_text) {
        pc::dos_write(short_text, static_cast<size_t>(n));
        return n;
    }
    std::vector<char> long_text(static_cast<size_t>(n) + 1);
    // The first formatting used up args, so the list must be started again.
    va_start(args, format);
    std::vsnprintf(long_text.data(), long_text.size(), format, args);
    va_end(args);
    pc::dos_write(long_text.data(), static_cast<size_t>(n));
    return n;
}

int getch() {
    pc::Regs r;
    r.ah = 0x07;
    pc::int86(0x21, r);
    return r.al;
}

void report(const std::string& message) { pc::machine().diagnostic(message); }

// DOS function 0Bh only reports: AL is 0 when no key waits, and a waiting key stays for getch.
int kbhit() {
    pc::Regs r;
    r.ah = 0x0B;
    pc::int86(0x21, r);
    return r.al != 0;
}

}  // namespace spritedemo
