// The tests' pixel terminal: sixel images and kitty graphics commands
// decoded into the pixels a terminal would show.
#include "models/pixel_terminal.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pixels {

// Plays a byte stream of CSI, sixel and kitty sequences onto a screen of pixels and reports the
// first thing it does not accept. Terminal::apply splits the stream and hands string bodies to
// sixel, which paints into screen at the cursor, or to kitty, which keeps images of its own that
// at() lays over the screen. An empty string means success throughout. The cursor, the images and
// a half-received kitty command last from one apply to the next, and last_image records the area
// last drawn or edited.
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }
std::ostream& operator<<(std::ostream& o, const Rect& r) {
    return o << r.x << "," << r.y << " " << r.w << " x " << r.h;
}

namespace {

// Gives -1 for a character outside the alphabet, '=' included, so the caller must deal with
// padding first.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// A placed image covering the point hides the screen's own pixel. The point must lie on the
// screen, as the final lookup does not check it.
Rgb Terminal::at(int x, int y) const {
    for (const auto& [id, im] : images) {
        const int ix = x - im.left, iy = y - im.top;
        if (im.placed && ix >= 0 && iy >= 0 && ix < im.width && iy < im.height)
            return im.pixels[static_cast<size_t>(iy) * im.width + ix];
    }
    return screen[static_cast<size_t>(y) * width() + x];
}

std::string Terminal::apply(const std::string& s) {
    // Edits are joined into one rectangle within a single apply; the next call starts a new one.
    edit_started = false;
    for (size_t i = 0; i < s.size();) {
        // Each turn must begin at an ESC with a byte after it, so plain text is a fault here.
        if (s[i] != '\x1b' || i + 1 >= s.size()) return "a byte outside a sequence at " + std::to_string(i);
        const char kind = s[i + 1];
        if (kind == '[') {
            size_t j = i + 2;
            while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
            if (j >= s.size()) return "a cut CSI";
            const std::string params = s.substr(i + 2, j - i - 2);
            const char final = s[j];
            if (final == 'H') {
                int r = 1, c = 1;
                // Both numbers are required, so a bare ESC [ H is refused. They count from 1,
                // while row and col count from 0.
                if (std::sscanf(params.c_str(), "%d;%d", &r, &c) != 2) return "CUP " + params;
                if (r < 1 || r > rows || c < 1 || c > cols) return "the cursor sent off the screen";
                row = r - 1;
                col = c - 1;
            } else if (final == 'J' && params == "2") {
                for (Rgb& p : screen) p = Rgb{};
                ++clears;
            } else if (!(final == 'm' && params == "0")) {
                return "CSI " + params + final;
            }
            i = j + 1;
            continue;
        }
        const size_t end = s.find("\x1b\\", i);
        if (end == std::string::npos) return "a string without its end";
        const std::string body = s.substr(i + 2, end - i - 2);
        std::string fault;
        if (kind == 'P')
            fault = sixel(body);
        else if (kind == '_')
            fault = kitty(body);
        else
            fault = std::string("ESC ") + kind;
        if (!fault.empty()) return fault;
        i = end + 2;
    }
    return "";
}

// Refuses the last text row as well: with rows 24 and ch 16, y from 368 on is a fault.
std::string Terminal::paint(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return "a pixel off the screen";
    if (y >= (rows - 1) * ch) return "a sixel in the last row: the terminal would scroll";
    screen[static_cast<size_t>(y) * width() + x] = c;
    return "";
}

std::string Terminal::sixel(const std::string& body) {
    // P1;P2 q, raster attributes, then the sixels.
    const size_t q = body.find('q');
    // The second parameter, 1, leaves unset pixels as they were, which matches the loop below: it
    // paints set bits and skips the rest.
    if (q == std::string::npos || body.substr(0, q) != "9;1") return "sixel introducer " + body.substr(0, 8);
    size_t i = q + 1;
    int pan = 0, pad = 0, w = 0, h = 0, used = 0;
    if (i >= body.size() || body[i] != '"' ||
        std::sscanf(body.c_str() + i + 1, "%d;%d;%d;%d%n", &pan, &pad, &w, &h, &used) != 4 || pan != 1 || pad != 1)
        return "no 1:1 raster attributes";
    // used counts the characters after the quote, so 1 more steps over the quote itself.
    i += 1 + static_cast<size_t>(used);
    ++sixel_images;
    const int ox = col * cw, oy = row * ch;
    last_image = Rect{ox, oy, w, h};
    // Registers last for one image, so an image must define the colours it uses.
    std::map<int, Rgb> registers;
    int current = -1, x = 0, band = 0;
    while (i < body.size()) {
        const char c = body[i];
        if (c == '#') {
            int n = 0, mode = 0, r = 0, g = 0, b = 0, len = 0;
            // The five-number form must be tried first: the short form would also match the start
            // of a definition and leave its ';' to be refused as a sixel byte.
            if (std::sscanf(body.c_str() + i + 1, "%d;%d;%d;%d;%d%n", &n, &mode, &r, &g, &b, &len) == 5) {
                if (mode != 2 || r > 100 || g > 100 || b > 100) return "colour definition";
                // Percents back to 8 bits, rounded, as a terminal does.
                auto back = [](int p) { return static_cast<int>(std::lround(p * 255.0 / 100.0)); };
                // 50 percent is 127.5, which rounds to 128.
                registers[n] = Rgb{back(r), back(g), back(b)};
                ++registers_defined;
            } else if (std::sscanf(body.c_str() + i + 1, "%d%n", &n, &len) == 1) {
                if (!registers.count(n)) return "register " + std::to_string(n) + " used undefined";
            } else {
                return "a bad #";
            }
            // A definition also selects its register, so sixels may follow it directly.
            current = n;
            i += 1 + static_cast<size_t>(len);
            continue;
        }
        int repeat = 1;
        size_t at = i;
        if (c == '!') {
            int len = 0;
            if (std::sscanf(body.c_str() + i + 1, "%d%n", &repeat, &len) != 1) return "a bad repeat";
            // In "!12~" the count takes 2 characters, so at lands on '~', drawn 12 times.
            at = i + 1 + static_cast<size_t>(len);
            if (at >= body.size()) return "a repeat of nothing";
        }
        const char s = body[at];
        if (s == '$') {
            // Back to the left edge of the same band, so another colour can be laid over it.
            x = 0;
        } else if (s == '-') {
            x = 0;
            ++band;
        } else if (s >= 63 && s <= 126) {
            if (current < 0) return "sixels before a colour";
            // A character less 63 gives six pixels from the top down, lowest bit first: '@' is 1,
            // the top pixel, and '~' is 63, all six. x moves on even where no bit is set.
            for (int k = 0; k < repeat; ++k, ++x)
                for (int bit = 0; bit < 6; ++bit)
                    if ((s - 63) & (1 << bit)) {
                        const int y = band * 6 + bit;
                        if (x >= w || y >= h) return "a sixel outside the raster size";
                        std::string fault = paint(ox + x, oy + y, registers[current]);
                        if (!fault.empty()) return fault;
                    }
        } else {
            return std::string("sixel byte ") + s;
        }
        i = at + 1;
    }
    return "";
}

// "a=T,f=24" gives a as "T" and f as "24". A key without '=' gets an empty value, and a repeated
// key keeps its last one.
std::map<std::string, std::string> Terminal::keys_of(const std::string& keys) {
    std::map<std::string, std::string> out;
    for (size_t at = 0; at < keys.size();) {
        size_t comma = keys.find(',', at);
        if (comma == std::string::npos) comma = keys.size();
        const std::string kv = keys.substr(at, comma - at);
        const size_t eq = kv.find('=');
        out[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
        at = comma + 1;
    }
    return out;
}

// Takes one chunk of a command. Chunks with m=1 are stored and answered with success; the chunk
// without it decodes the joined data and carries out the action.
std::string Terminal::kitty(const std::string& body) {
    if (body.empty() || body[0] != 'G') return "APC " + body.substr(0, 10);
    const size_t semi = body.find(';');
    const std::string keys = body.substr(1, semi == std::string::npos ? std::string::npos : semi - 1);
    const std::string data = semi == std::string::npos ? "" : body.substr(semi + 1);
    if (data.size() > 4096) return "a kitty chunk of " + std::to_string(data.size());
    std::map<std::string, std::string> k = keys_of(keys);
    if (k["q"] != "2") return "a kitty command that the terminal would answer: " + keys;
    // Empty kitty_keys means no command is under way. The first chunk's keys are kept because
    // later ones may carry just m and q; q is known to be there by now, so a size of 2 with m
    // present proves it.
    if (kitty_keys.empty()) {
        kitty_keys = keys;
        // kitty 0.26 drops a frame edit sent in chunks.
        if (k["a"] == "f" && k["m"] == "1") return "a frame edit in chunks";
    } else if (k.size() != 2 || !k.count("m")) {
        return "keys other than m and q in a following chunk: " + keys;
    }
    kitty_data += data;
    if (k["m"] == "1") return "";
    // The action and sizes come from the first chunk, not from the one just read.
    k = keys_of(kitty_keys);
    kitty_keys.clear();
    std::string bytes;
    int acc = 0, bits = 0;
    for (char c : kitty_data) {
        if (c == '=') break;
        const int v = base64_value(c);
        if (v < 0) return "not base64";
        // Older bits stay above the wanted ones in acc, and the mask drops them. "TW" is 19 and
        // 22: 19 << 6 | 22 is 1238, and shifted right by the 4 bits left over it gives 77, 'M'.
        acc = acc << 6 | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    kitty_data.clear();
    ++kitty_commands;
    // A missing key counts as 0.
    auto number = [&](const char* key) { return k.count(key) ? std::atoi(k[key].c_str()) : 0; };
    const std::string action = k["a"];
    if (action == "d") {
        if (k["d"] != "A") return "a delete of another kind";
        images.clear();
        return "";
    }
    if (k["f"] != "24") return "not RGB";
    const int id = number("i"), w = number("s"), h = number("v");
    if (k.count("o")) {
        // Compressed as zlib does (RFC 1950): zlib's own inflate reads it.
        if (k["o"] != "z") return "a compression other than zlib: " + k["o"];
        // The spare byte lets data one byte too long inflate, to be caught by the size check
        // below; anything longer fails in uncompress. Negative sizes count as 0.
        std::string plain(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0) * 3 + 1, '\0');
        uLongf length = plain.size();
        if (uncompress(reinterpret_cast<Bytef*>(plain.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                       bytes.size()) != Z_OK)
            return "zlib data that does not inflate";
        plain.resize(length);
        bytes.swap(plain);
    }
    // The size must match exactly: 2 x 2 pixels take 12 bytes.
    if (static_cast<int>(bytes.size()) != w * h * 3) return "the data is not s x v pixels";
    auto pixel = [&](int n) {
        return Rgb{static_cast<uint8_t>(bytes[3 * n]), static_cast<uint8_t>(bytes[3 * n + 1]),
                   static_cast<uint8_t>(bytes[3 * n + 2])};
    };
    if (action == "T") {
        const int ox = number("X"), oy = number("Y");
        // The offsets must stay inside the cursor's cell, and C=1 asks the terminal not to move
        // the cursor.
        if (ox >= cw || oy >= ch || k["C"] != "1") return "a bad placement: " + keys;
        KittyImage im;
        im.width = w;
        im.height = h;
        for (int n = 0; n < w * h; ++n) im.pixels.push_back(pixel(n));
        im.left = col * cw + ox;
        im.top = row * ch + oy;
        im.placed = true;
        // Checked before the image is stored, so a refused one does not replace an earlier image
        // of the same id.
        if (im.left + w > width() || im.top + h > height()) return "an image past the screen";
        images[id] = im;
        last_image = Rect{im.left, im.top, w, h};
        return "";
    }
    if (action == "f") {
        if (k["r"] != "1" || !images.count(id)) return "an edit of no frame: " + keys;
        // A reference, so the edit changes the stored image and shows through at() straight away.
        KittyImage& im = images[id];
        const int x0 = number("x"), y0 = number("y");
        if (x0 < 0 || y0 < 0 || x0 + w > im.width || y0 + h > im.height) return "an edit off the image";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) im.pixels[static_cast<size_t>(y0 + y) * im.width + x0 + x] = pixel(y * w + x);
        // Pieces of one edit add up to one rectangle.
        const Rect piece{im.left + x0, im.top + y0, w, h};
        if (edit_started) {
            // The smallest rectangle around both: 10 x 5 at 0,0 and 10 x 5 at 20,0 give 30 x 5 at
            // 0,0, the gap included.
            const int ex = std::min(last_image.x, piece.x), ey = std::min(last_image.y, piece.y);
            const int ex1 = std::max(last_image.x + last_image.w, piece.x + piece.w);
            const int ey1 = std::max(last_image.y + last_image.h, piece.y + piece.h);
            last_image = Rect{ex, ey, ex1 - ex, ey1 - ey};
        } else {
            last_image = piece;
            edit_started = true;
        }
        return "";
    }
    return "kitty action " + action;
}

}  // namespace pixels
