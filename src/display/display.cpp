// The display device: modes, palette and console services over the emulated
// PC's ports and interrupts; the buffers and their copies.
#include "display/display.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/pc.h"

namespace spritedemo {

unsigned char* const ecran = pc::vga_memory;
unsigned char* virtuel = new (std::nothrow) unsigned char[kOctetsEcran];
unsigned char* bitmap = new (std::nothrow) unsigned char[taille];

namespace {
constexpr uint16_t kPortIndexDac = 0x3C8;
constexpr uint16_t kPortDonneesDac = 0x3C9;
constexpr uint16_t kPortEtat = 0x3DA;
constexpr uint8_t kBitRetour = 0x08;
constexpr int kLignesCachees = 8;  // rows 0-7 of the screen keep the caption
}  // namespace

void setmode(uint16_t mode) {
    pc::Regs r;
    r.ah = static_cast<uint8_t>(mode >> 8);
    r.al = static_cast<uint8_t>(mode);
    pc::int86(0x10, r);
}

void setpal(uint8_t coul, uint8_t r, uint8_t g, uint8_t b) {
    pc::outportb(kPortIndexDac, coul);
    pc::outportb(kPortDonneesDac, r);
    pc::outportb(kPortDonneesDac, g);
    pc::outportb(kPortDonneesDac, b);
}

void remplir(uint8_t couleur) { std::memset(virtuel, couleur, kOctetsEcran); }

void effacer() { std::memset(ecran, 0, kOctetsEcran); }

void afficher() { std::memcpy(ecran, virtuel, kOctetsEcran); }

void afficherP() {
    std::memcpy(ecran + kLignesCachees * kLargeurEcran, virtuel, (kHauteurEcran - kLignesCachees) * kLargeurEcran);
}

void attendvbl() {
    while ((pc::inportb(kPortEtat) & kBitRetour) == 0) {
    }
}

void gotoxy(int x, int y) {
    pc::Regs r;
    r.ah = 0x02;
    r.bh = 0;
    r.dh = static_cast<uint8_t>(y - 1);
    r.dl = static_cast<uint8_t>(x - 1);
    pc::int86(0x10, r);
}

int printf(const char* format, ...) {
    char court[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(court, sizeof court, format, args);
    va_end(args);
    if (n < 0) return n;
    if (static_cast<size_t>(n) < sizeof court) {
        pc::dos_write(court, static_cast<size_t>(n));
        return n;
    }
    std::vector<char> long_texte(static_cast<size_t>(n) + 1);
    va_start(args, format);
    std::vsnprintf(long_texte.data(), long_texte.size(), format, args);
    va_end(args);
    pc::dos_write(long_texte.data(), static_cast<size_t>(n));
    return n;
}

int getch() {
    pc::Regs r;
    r.ah = 0x07;
    pc::int86(0x21, r);
    return r.al;
}

void signaler(const std::string& message) { pc::machine().diagnostic(message); }

int kbhit() {
    pc::Regs r;
    r.ah = 0x0B;
    pc::int86(0x21, r);
    return r.al != 0;
}

}  // namespace spritedemo
