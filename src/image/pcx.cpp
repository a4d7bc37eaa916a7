// The PCX loader: the run-length decoder and the file wrapper.
#include "image/pcx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "display/display.h"

// The loader's byte count keeps its name, `taille`, though the pixel store's
// size of the same name is in scope: the two are the same quantity whenever
// the driver calls it.
#pragma GCC diagnostic ignored "-Wshadow"

namespace spritedemo {

namespace {
constexpr long kEntete = 128;
constexpr long kPalette = 768;
constexpr uint8_t kMarqueur = 0xC0;
}  // namespace

size_t decoderle(EtatRle& etat, const uint8_t* octets, size_t n, unsigned char* image, uint32_t taille) {
    size_t i = 0;
    while (i < n && !rlefini(etat, taille)) {
        uint8_t data = octets[i++];
        if (etat.nb_octets >= 0) {
            for (int k = 0; k < etat.nb_octets && etat.index < taille; ++k) image[etat.index++] = data;
            etat.nb_octets = -1;
            etat.paquet = true;
        } else if ((data & kMarqueur) == kMarqueur) {
            etat.nb_octets = data & 0x3F;
        } else {
            if (etat.index < taille) image[etat.index++] = data;
            etat.paquet = true;
        }
    }
    return i;
}

namespace {

struct Fermeture {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

int echec(const char** raison, const char* pourquoi) {
    if (raison) *raison = pourquoi;
    return 0;
}

// Opens `nomfich` for reading if it is a regular file. The open never waits
// (a FIFO without a writer would block it for ever); anything that is not a
// regular file is refused at once. Null with `raison` set otherwise.
std::FILE* ouvre(const char* nomfich, const char** raison) {
    static char message[4096 + 128];
    const int fd = open(nomfich, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // The directory looked in, so that a user who ran the program from
        // elsewhere sees where it was sought.
        const int pourquoi = errno;
        char dossier[4096];
        if (getcwd(dossier, sizeof dossier) == nullptr) std::strcpy(dossier, ".");
        std::snprintf(message, sizeof message, "cannot be opened in %s: %s", dossier, std::strerror(pourquoi));
        echec(raison, message);
        return nullptr;
    }
    struct stat st {};
    const char* genre = nullptr;
    if (fstat(fd, &st) != 0)
        genre = "cannot be examined";
    else if (S_ISDIR(st.st_mode))
        genre = "is a directory, not a picture file";
    else if (S_ISFIFO(st.st_mode))
        genre = "is a FIFO, not a picture file";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        genre = "is a device, not a picture file";
    else if (!S_ISREG(st.st_mode))
        genre = "is not a regular file";
    std::FILE* fichier = nullptr;
    if (genre == nullptr && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) fichier = fdopen(fd, "rb");
    if (fichier == nullptr) {
        close(fd);
        echec(raison, genre != nullptr ? genre : "cannot be read");
    }
    return fichier;
}

}  // namespace

int loadpcx(const char* nomfich, uint32_t taille, unsigned char* image, const char** raison) {
    std::unique_ptr<std::FILE, Fermeture> fichpcx(ouvre(nomfich, raison));
    if (!fichpcx) return 0;

    uint8_t palette[kPalette];
    if (std::fseek(fichpcx.get(), 0, SEEK_END) != 0) return echec(raison, "cannot be read");
    long longueur = std::ftell(fichpcx.get());
    if (longueur < kEntete + kPalette) return echec(raison, "file too short to hold a header and a palette");
    if (std::fseek(fichpcx.get(), -kPalette, SEEK_END) != 0 ||
        std::fread(palette, 1, kPalette, fichpcx.get()) != static_cast<size_t>(kPalette))
        return echec(raison, "cannot read the palette");

    // Decode into a scratch copy first: a picture cut short changes nothing.
    std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[taille ? taille : 1]);
    if (!pixels) return echec(raison, "no memory to decode the picture");
    if (std::fseek(fichpcx.get(), kEntete, SEEK_SET) != 0) return echec(raison, "cannot be read");
    EtatRle etat;
    uint8_t bloc[4096];
    while (!rlefini(etat, taille)) {
        size_t lus = std::fread(bloc, 1, sizeof bloc, fichpcx.get());
        if (lus == 0) return echec(raison, "pixel data ends before the picture is complete");
        decoderle(etat, bloc, lus, pixels.get(), taille);
    }

    for (uint16_t coul = 0; coul < 256; ++coul)
        setpal(static_cast<uint8_t>(coul), palette[3 * coul] >> 2, palette[3 * coul + 1] >> 2,
               palette[3 * coul + 2] >> 2);
    std::memcpy(image, pixels.get(), taille);
    return 1;
}

}  // namespace spritedemo
