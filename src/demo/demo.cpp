// The demo driver: the still stages, the rotation, the dump and the credits.
#include "demo/demo.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "display/display.h"
#include "image/pcx.h"
#include "sprite/extended.h"
#include "sprite/sprite.h"

#ifndef SPRITEDEMO_VERSION
// Must be a string literal, since kCredits joins it to its neighbours at compile time.
#define SPRITEDEMO_VERSION "unknown"
#endif

namespace spritedemo {

namespace {

constexpr double kPi = 3.141592653589793;

const char* const kCredits =
    "\n\n"
    "spritedemo " SPRITEDEMO_VERSION
    "\n"
    "contact: spritedemo@example.org\n"
    "https://spritedemo.example.org/";

}  // namespace

// The 256 entries make one full turn: 64 is a quarter, 128 a half. The angle is worked out in
// Extended, then rounded to double for rule_cos.
void build_cos_table(float CosTable[256]) {
    for (int i = 0; i < 256; ++i)
        CosTable[i] = static_cast<float>(rule_cos((Extended(i) * Extended(kPi) / Extended(128)).to_double()));
}

float frame_angle(float cosine) { return (Extended(cosine) * Extended(2) * Extended(kPi)).to_float(); }

namespace {

// Plain, transparent and scaled, one key each.
void still_stages(tsprite& vaisseau) {
    getsprite(0, 0, largeur, hauteur, &vaisseau);
    // The sprite's top left corner when centred on the screen: 16 x 16 goes to 152, 92.
    const int16_t x1 = static_cast<int16_t>(160 - vaisseau.x / 2);
    const int16_t y1 = static_cast<int16_t>(100 - vaisseau.y / 2);

    putsprite(x1, y1, &vaisseau);
    afficher();
    // The caption comes after afficher, whose copy of the whole screen would wipe it out.
    gotoxy(1, 1);
    printf("Sprite version ordinaire");
    getch();

    remplir(2);
    putspriteT(x1, y1, &vaisseau);
    afficher();
    gotoxy(1, 1);
    printf("Sprite version transparent");
    getch();

    remplir(0);
    putspriteE(160, 100, 0.1f, &vaisseau);
    afficher();
    gotoxy(1, 1);
    printf("Sprite version changment d'echelle");
    getch();
}

// Swings the sprite by 2 pi cos(2 pi n / 256) in frame n, one frame per
// retrace, until a key is waiting (the key is left unread).
void rotation(tsprite& vaisseau) {
    // afficherP leaves the top 8 rows alone, so without this the end of the longer previous
    // caption would stay beside the new one.
    effacer();
    // Eight bits wrap from 255 to 0, which keeps the index inside the table and the swing
    // continuous.
    uint8_t angle = 0;
    float CosTable[256];
    build_cos_table(CosTable);

    while (!kbhit()) {
        remplir(0);
        putspriteR(160, 100, frame_angle(CosTable[angle]), &vaisseau);
        attendvbl();
        afficherP();
        gotoxy(1, 1);
        printf("Sprite version rotation");
        ++angle;
    }
}

}  // namespace

int main() {
    setmode(0x13);
    remplir(2);
    const char* reason = nullptr;
    if (loadpcx("vaisseau.pcx", taille, bitmap, &reason) == 0) {
        // Back to text mode first, because the mode set clears the screen and would take the
        // message with it.
        setmode(3);
        printf("ERREUR: Incapable de charger vaisseau.pcx!\n");
        if (reason != nullptr) report(std::string("vaisseau.pcx: ") + reason);
        return 1;
    }

    tsprite vaisseau;
    still_stages(vaisseau);
    rotation(vaisseau);

    setmode(3);
    printf("Dump de sprite:\n\n");
    // Writes the 256 bytes of the pixel store as raw characters, 16 to a line.
    for (int y = 0; y < 16; ++y) {
        printf("\n");
        for (int x = 0; x < 16; ++x) printf("%c ", bitmap[y * 16 + x]);
    }
    // Passed as an argument, so a % in the version would be written as it stands.
    printf("%s", kCredits);

    delete[] bitmap;
    delete[] virtuel;
    delete[] vaisseau.graphics;
    return 0;
}

}  // namespace spritedemo
