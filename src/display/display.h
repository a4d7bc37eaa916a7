// The display device and its buffers: video modes, palette entries, the screen
// (`ecran`), the back buffer (`virtuel`), the pixel store (`bitmap`), presenting
// the back buffer, the vertical-retrace wait, and the console services.
#pragma once

#include <cstdint>
#include <string>

#include "platform/screen.h"

namespace spritedemo {

constexpr uint32_t taille = 256;  // bytes of the pixel store
constexpr uint16_t hauteur = 16;  // rows of the picture
constexpr uint16_t largeur = 16;  // bytes per row of the picture

// The screen geometry, as the adapter's mode 13h has it: 320 x 200, 64000 bytes.
constexpr int kScreenWidth = pc::kScreenWidth;
constexpr int kScreenHeight = pc::kScreenHeight;
constexpr int kScreenBytes = pc::kScreenBytes;

// Screen memory (segment A000h); never allocated, never released.
extern unsigned char* const ecran;
// Back buffer, 64000 bytes, and pixel store, `taille` bytes: allocated before
// the program's logic starts, in that order; null if the heap had no room.
extern unsigned char* virtuel;
extern unsigned char* bitmap;

// Video BIOS mode set (13h: 320 x 200 x 256; 3: text). Clears the screen and
// reloads the adapter's default palette.
void setmode(uint16_t mode);
// One DAC entry: index, then red, green, blue (the DAC keeps the low 6 bits).
void setpal(uint8_t coul, uint8_t r, uint8_t g, uint8_t b);

void remplir(uint8_t couleur);  // fill the back buffer with one colour
void effacer();                 // clear the screen to colour 0
void afficher();                // full presentation: back buffer to screen
void afficherP();               // partial: back-buffer rows 0-191 to screen rows 8-199
void attendvbl();               // return once the vertical-retrace bit is seen set

// Console services.
void gotoxy(int x, int y);  // text cursor to column x, row y, counted from 1
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int getch();  // wait for one key code and consume it, no echo
int kbhit();  // non-zero when a key code is waiting
// One line on standard error, after what standard output holds so far.
void report(const std::string& message);

}  // namespace spritedemo
