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
constexpr long kHeaderBytes = 128;
constexpr long kPaletteBytes = 768;
constexpr uint8_t kRunMarker = 0xC0;
}  // namespace

size_t decode_rle(RleState& etat, const uint8_t* octets, size_t n, unsigned char* image, uint32_t taille) {
    size_t i = 0;
    while (i < n && !rle_complete(etat, taille)) {
        uint8_t data = octets[i++];
        if (etat.nb_octets >= 0) {
            for (int k = 0; k < etat.nb_octets && etat.index < taille; ++k) image[etat.index++] = data;
            etat.nb_octets = -1;
            etat.packet_seen = true;
        } else if ((data & kRunMarker) == kRunMarker) {
            etat.nb_octets = data & 0x3F;
        } else {
            if (etat.index < taille) image[etat.index++] = data;
            etat.packet_seen = true;
        }
    }
    return i;
}

namespace {

// Closes a descriptor when the load ends, however it ends.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

int refuse(const char** reason, const char* why) {
    if (reason) *reason = why;
    return 0;
}

// Opens `nomfich` for reading if it is a regular file and gives its size.
// The open never waits (a FIFO without a writer would block it for ever);
// anything that is not a regular file is refused at once. The descriptor
// stays non-blocking, which changes nothing for a regular file's reads.
// -1 with `reason` set otherwise.
int open_picture(const char* nomfich, off_t& length, const char** reason) {
    static char message[4096 + 128];
    const int fd = open(nomfich, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // The directory looked in, so that a user who ran the program from
        // elsewhere sees where it was sought.
        const int why = errno;
        char directory[4096];
        if (getcwd(directory, sizeof directory) == nullptr) std::strcpy(directory, ".");
        std::snprintf(message, sizeof message, "cannot be opened in %s: %s", directory, std::strerror(why));
        refuse(reason, message);
        return -1;
    }
    struct stat st {};
    const char* kind = nullptr;
    if (fstat(fd, &st) != 0)
        kind = "cannot be examined";
    else if (S_ISDIR(st.st_mode))
        kind = "is a directory, not a picture file";
    else if (S_ISFIFO(st.st_mode))
        kind = "is a FIFO, not a picture file";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        kind = "is a device, not a picture file";
    else if (!S_ISREG(st.st_mode))
        kind = "is not a regular file";
    if (kind != nullptr) {
        close(fd);
        refuse(reason, kind);
        return -1;
    }
    length = st.st_size;
    return fd;
}

// Reads up to `n` bytes at `offset`, going on after a short read or a
// signal. Returns the count read (short only at the end of the file), or -1.
ssize_t read_at(int fd, uint8_t* into, size_t n, off_t offset) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, into + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

int loadpcx(const char* nomfich, uint32_t taille, unsigned char* image, const char** reason) {
    off_t length = 0;
    const FileDescriptor fichpcx(open_picture(nomfich, length, reason));
    if (fichpcx.get() < 0) return 0;
    if (length < kHeaderBytes + kPaletteBytes) return refuse(reason, "file too short to hold a header and a palette");

    // A file that fits in one block is read with one call: its palette is
    // then its last 768 bytes there. A larger one has its palette read on
    // its own, then its pixel data block by block.
    uint8_t block[16384];
    uint8_t palette_copy[kPaletteBytes];
    const uint8_t* palette = palette_copy;
    const bool whole = length <= static_cast<off_t>(sizeof block);
    if (whole) {
        if (read_at(fichpcx.get(), block, static_cast<size_t>(length), 0) != length)
            return refuse(reason, "cannot be read");
        palette = block + length - kPaletteBytes;
    } else if (read_at(fichpcx.get(), palette_copy, kPaletteBytes, length - kPaletteBytes) != kPaletteBytes) {
        return refuse(reason, "cannot read the palette");
    }

    // Decode into a scratch copy first: a picture cut short changes nothing.
    std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[taille ? taille : 1]);
    if (!pixels) return refuse(reason, "no memory to decode the picture");
    RleState etat;
    if (whole) {
        decode_rle(etat, block + kHeaderBytes, static_cast<size_t>(length - kHeaderBytes), pixels.get(), taille);
    } else {
        for (off_t offset = kHeaderBytes; !rle_complete(etat, taille) && offset < length;) {
            const ssize_t got = read_at(fichpcx.get(), block, sizeof block, offset);
            if (got < 0) return refuse(reason, "cannot be read");
            if (got == 0) break;
            decode_rle(etat, block, static_cast<size_t>(got), pixels.get(), taille);
            offset += got;
        }
    }
    if (!rle_complete(etat, taille)) return refuse(reason, "pixel data ends before the picture is complete");

    for (uint16_t coul = 0; coul < 256; ++coul)
        setpal(static_cast<uint8_t>(coul), palette[3 * coul] >> 2, palette[3 * coul + 1] >> 2,
               palette[3 * coul + 2] >> 2);
    std::memcpy(image, pixels.get(), taille);
    return 1;
}

}  // namespace spritedemo
