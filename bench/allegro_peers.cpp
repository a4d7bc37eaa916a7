// Allegro 4 peers, on 8-bit memory bitmaps (no display: SYSTEM_NONE): blit,
// draw_sprite, stretch_blit, rotate_sprite, load_pcx and clear_to_color,
// drawing what the demo's routines draw, where they draw it.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "fixtures.h"
#include "peers.h"

namespace bench {

namespace {

// The lambda initialises a function-local static, so Allegro is set up on the first call and later
// calls do nothing. Every path that makes or loads a bitmap comes through here first. A failed
// start ends the program with status 1.
void start_allegro() {
    static const bool started = [] {
        if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
            std::fprintf(stderr, "spritedemo_bench: Allegro cannot start: %s\n", allegro_error);
            std::exit(1);
        }
        set_color_depth(8);
        // With conversion off, a loaded picture keeps its own colour depth instead of being
        // changed to the current one.
        set_color_conversion(COLORCONV_NONE);
        return true;
    }();
    (void)started;
}

// The 320 x 200 drawing surface the back buffer stands for.
BITMAP* surface() {
    start_allegro();
    // Made once and shared by all the drawing benchmarks, so it still holds what the previous one
    // drew.
    static BITMAP* bitmap = create_bitmap_ex(8, 320, 200);
    return bitmap;
}

// The caller owns the result and must pass it to destroy_bitmap. Rows are copied one at a time
// through the bitmap's line pointers.
BITMAP* sprite_bitmap(int n) {
    start_allegro();
    BITMAP* b = create_bitmap_ex(8, n, n);
    const std::vector<unsigned char>& pixels = sprite_pixels(n);
    for (int y = 0; y < n; ++y) std::memcpy(b->line[y], pixels.data() + static_cast<size_t>(y) * n, n);
    return b;
}

// Allegro angles are 16.16 fixed-point 256ths of a turn.
fixed allegro_angle(float radians) { return ftofix(radians * 128.0 / 3.141592653589793); }

// Makes the compiler treat the pixels as read, so that it cannot drop the drawing being timed.
void consume(BITMAP* b) {
    benchmark::DoNotOptimize(b->line[0]);
    benchmark::ClobberMemory();
}

// A memory PACKFILE over a picture's bytes.
struct Reader {
    // Borrowed: the vector must outlive the reader.
    const std::vector<uint8_t>* bytes;
    // Offset of the next byte to read; the callbacks keep it between 0 and the vector's size.
    size_t at;
};
// Nothing to free, since the caller owns the Reader.
int r_close(void*) { return 0; }
int r_getc(void* u) {
    Reader* r = static_cast<Reader*>(u);
    return r->at < r->bytes->size() ? (*r->bytes)[r->at++] : EOF;
}
// Steps back without storing c, so the next read gives the byte already in the picture. At the
// start there is nothing to step back over, hence EOF.
int r_ungetc(int c, void* u) {
    Reader* r = static_cast<Reader*>(u);
    if (r->at == 0) return EOF;
    --r->at;
    return c;
}
// Reads at most what is left: asked for 128 bytes with 10 remaining, it copies 10 and returns 10;
// at the end it returns 0.
long r_read(void* p, long n, void* u) {
    Reader* r = static_cast<Reader*>(u);
    const long left = static_cast<long>(r->bytes->size() - r->at);
    const long k = n < left ? n : left;
    std::memcpy(p, r->bytes->data() + r->at, static_cast<size_t>(k));
    r->at += static_cast<size_t>(k);
    return k;
}
// The picture is read-only, so both write callbacks report that nothing was written.
int r_putc(int, void*) { return EOF; }
long r_write(const void*, long, void*) { return 0; }
// The offset counts forward from the current position. A negative one, or one past the end, is
// refused and the position stays put.
int r_seek(void* u, int offset) {
    Reader* r = static_cast<Reader*>(u);
    if (offset < 0 || r->at + static_cast<size_t>(offset) > r->bytes->size()) return -1;
    r->at += static_cast<size_t>(offset);
    return 0;
}
int r_eof(void* u) {
    Reader* r = static_cast<Reader*>(u);
    return r->at >= r->bytes->size();
}
int r_error(void*) { return 0; }
// Filled by position, so the order must follow the fields of PACKFILE_VTABLE.
PACKFILE_VTABLE kReaderTable = {r_close, r_getc, r_ungetc, r_read, r_putc, r_write, r_seek, r_eof, r_error};

// SkipWithError does not leave the timing loop, so callers must also break on null.
void check(BITMAP* b, benchmark::State& state) {
    if (b == nullptr) state.SkipWithError("load_pcx failed");
}

}  // namespace

bool peers_built() { return true; }

// Counts the pixels on the surface that the rotations write, summed over all the driver angles;
// print_table divides the driver benchmark's time by it.
long peer_rotated_pixels(int n) {
    BITMAP* target = surface();
    BITMAP* s = create_bitmap_ex(8, n, n);
    // Colour 0 is transparent to rotate_sprite, so a sprite filled with 1 has every pixel drawn.
    clear_to_color(s, 1);
    long pixels = 0;
    for (float angle : driver_angles()) {
        // Without this, pixels left by the previous angle would be counted again.
        clear_to_color(target, 0);
        rotate_sprite(target, s, centred(n, 160), centred(n, 100), allegro_angle(angle));
        for (int y = 0; y < target->h; ++y)
            for (int x = 0; x < target->w; ++x) pixels += target->line[y][x] != 0;
    }
    destroy_bitmap(s);
    return pixels;
}

// The keys must match the peer names in pairs(): run_once skips a name it cannot find, and that
// ratio is then missing from the table.
void add_peers(Benchmarks& into) {
    for (int n : kSizes) {
        const std::string size = "/" + std::to_string(n);
        const int x = centred(n, 160), y = centred(n, 100);
        into["blit" + size] = [=](benchmark::State& state) {
            BITMAP* s = sprite_bitmap(n);
            for (auto _ : state) {
                blit(s, surface(), 0, 0, x, y, n, n);
                consume(surface());
            }
            destroy_bitmap(s);
        };
        into["draw_sprite" + size] = [=](benchmark::State& state) {
            BITMAP* s = sprite_bitmap(n);
            for (auto _ : state) {
                // Unlike blit, this tests each pixel and leaves out colour 0.
                draw_sprite(surface(), s, x, y);
                consume(surface());
            }
            destroy_bitmap(s);
        };
        for (const Factor& f : kFactors) {
            // The scaled routine's picture: ceil(n / factor) pixels square,
            // centred on (160, 100).
            const int m = static_cast<int>(std::ceil(static_cast<float>(n / f.value)));
            const std::string name = "stretch_blit/" + std::string(f.label) + size;
            into[name] = [=](benchmark::State& state) {
                BITMAP* s = sprite_bitmap(n);
                for (auto _ : state) {
                    // For n = 16 and a factor of 2, m is 8 and the box starts at (156, 96).
                    stretch_blit(s, surface(), 0, 0, n, n, 160 - m / 2, 100 - m / 2, m, m);
                    consume(surface());
                }
                destroy_bitmap(s);
            };
        }
        const std::pair<const char*, float> angles[] = {
            {"0", 0.0f}, {"pi_2", static_cast<float>(3.141592653589793 / 2)}, {"0.7", 0.7f}};
        for (auto [label, angle] : angles) {
            // Converted at registration, outside the timing: pi/2 becomes 64.0, a quarter of 256.
            const fixed a = allegro_angle(angle);
            into["rotate_sprite/" + std::string(label) + size] = [=](benchmark::State& state) {
                BITMAP* s = sprite_bitmap(n);
                for (auto _ : state) {
                    rotate_sprite(surface(), s, x, y, a);
                    consume(surface());
                }
                destroy_bitmap(s);
            };
        }
        into["rotate_sprite/driver" + size] = [=](benchmark::State& state) {
            BITMAP* s = sprite_bitmap(n);
            std::vector<fixed> a;
            for (float angle : driver_angles()) a.push_back(allegro_angle(angle));
            for (auto _ : state) {
                // One iteration draws every driver angle, so its time is for the whole turn, as in
                // putspriteR/driver.
                for (fixed angle : a) rotate_sprite(surface(), s, x, y, angle);
                consume(surface());
            }
            destroy_bitmap(s);
        };
    }

    for (const Picture& p : pictures()) {
        // p is captured by reference, so the picture must still exist when the benchmark runs.
        into["load_pcx/memory/" + p.name] = [&p](benchmark::State& state) {
            start_allegro();
            RGB palette[256];
            for (auto _ : state) {
                // A fresh Reader each time starts the picture again from byte 0.
                Reader reader{&p.file, 0};
                PACKFILE* f = pack_fopen_vtable(&kReaderTable, &reader);
                BITMAP* b = load_pcx_pf(f, palette);
                // load_pcx_pf leaves the file open, so it is closed here, before the null test can
                // break out of the loop.
                pack_fclose(f);
                check(b, state);
                if (b == nullptr) break;
                benchmark::DoNotOptimize(b->line[0][0]);
                // Each load allocates a new bitmap, so freeing it is part of the measured time.
                destroy_bitmap(b);
            }
        };
        into["load_pcx/file/" + p.name] = [&p](benchmark::State& state) {
            start_allegro();
            RGB palette[256];
            for (auto _ : state) {
                // Opens the picture by path on every iteration, so file access is timed along with
                // decoding.
                BITMAP* b = load_pcx(p.path.c_str(), palette);
                check(b, state);
                if (b == nullptr) break;
                benchmark::DoNotOptimize(b->line[0][0]);
                destroy_bitmap(b);
            }
        };
    }

    into["clear_to_color/320x200"] = [](benchmark::State& state) {
        for (auto _ : state) {
            clear_to_color(surface(), 0);
            consume(surface());
        }
    };
}

}  // namespace bench
