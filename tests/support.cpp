// Shared test fixtures: the ship's drawing, temporary directories, files, PPMs, PNGs.
#include "support.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace test {

std::string assets_dir() { return SPRITEDEMO_ASSETS; }

// The file is parsed on the first call only, and later calls return the same object. If parsing
// throws, the static stays uninitialised and the next call tries again.
const Drawing& ship_drawing() {
    static const Drawing drawing = [] {
        Drawing d;
        std::ifstream in(assets_dir() + "/vaisseau.txt");
        if (!in) throw std::runtime_error("cannot read vaisseau.txt");
        std::map<char, int> legend;
        std::string line;
        int section = 0;
        while (std::getline(in, line)) {
            if (line == "legend")
                section = 1;
            else if (line == "picture")
                section = 2;
            else if (section == 1 && !line.empty() && line[0] != ';') {
                // A legend line holds a symbol, its palette index and three components. Extraction
                // skips blanks, so a space cannot be a symbol.
                std::istringstream fields(line);
                char symbol;
                int index, r, g, b;
                fields >> symbol >> index >> r >> g >> b;
                legend[symbol] = index;
                d.palette[index][0] = static_cast<uint8_t>(r);
                d.palette[index][1] = static_cast<uint8_t>(g);
                d.palette[index][2] = static_cast<uint8_t>(b);
            } else if (section == 2) {
                // at() throws for a symbol missing from the legend, so the legend section must
                // come before the picture. Row lengths are not checked, only the total of 256
                // pixels.
                for (char c : line) d.pixels.push_back(static_cast<uint8_t>(legend.at(c)));
            }
        }
        if (d.pixels.size() != 256) throw std::runtime_error("vaisseau.txt is not 16 x 16");
        return d;
    }();
    return drawing;
}

std::vector<uint8_t> still_stage(int stage) {
    const auto& ship = ship_drawing().pixels;
    std::vector<uint8_t> screen(pc::kScreenBytes, stage == 3 ? 0 : 2);
    if (stage == 3) {
        // Each source pixel fills a 10 x 10 block of the centred 160 x 160 square. Screen pixel
        // (95, 47) takes row 27 / 10 = 2 and column 15 / 10 = 1, which is index 33.
        for (int y = 20; y < 180; ++y)
            for (int x = 80; x < 240; ++x) screen[y * 320 + x] = ship[(y - 20) / 10 * 16 + (x - 80) / 10];
        return screen;
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t v = ship[y * 16 + x];
            // Stage 1 copies zeros too, while stage 2 leaves the background 2 showing through
            // them.
            if (stage == 1 || v != 0) screen[(92 + y) * 320 + 152 + x] = v;
        }
    return screen;
}

ConsoleScreen console_screen(const std::string& bytes) {
    ConsoleScreen s;
    auto down = [&s] {
        if (++s.row < 25) return;
        // Dropping the first 80 cells and appending 80 blanks keeps the size at 2000, so the
        // cursor can stay on row 24.
        s.codes.erase(s.codes.begin(), s.codes.begin() + 80);
        s.codes.insert(s.codes.end(), 80, ' ');
        s.row = 24;
    };
    auto put = [&](uint8_t code) {
        s.codes[static_cast<size_t>(s.row * 80 + s.column)] = code;
        // The wrap happens as soon as the last column is filled, so column stays within 0 to 79
        // and the index above is in range. A line feed right after 80 characters therefore skips a
        // whole row.
        if (++s.column == 80) {
            s.column = 0;
            down();
        }
    };
    for (const char c : bytes) {
        const auto code = static_cast<uint8_t>(c);
        switch (code) {
            case '\n':
                s.column = 0;
                down();
                break;
            case '\r': s.column = 0; break;
            case '\b':
                if (s.column > 0) --s.column;
                break;
            case '\a': break;
            case '\t':
                // At least one space is written, so a tab at column 8 moves to 16. From column 79
                // the wrap to column 0 ends the loop.
                do put(' ');
                while (s.column % 8 != 0);
                break;
            default: put(code);
        }
    }
    return s;
}

std::string demo_text_mode_output() {
    std::string out = "Dump de sprite:\n\n";
    const auto& ship = ship_drawing().pixels;
    for (int y = 0; y < 16; ++y) {
        out += '\n';
        for (int x = 0; x < 16; ++x) {
            // Pixel values go out as raw bytes, zeros included, so values such as 10 act as
            // control codes in console_screen.
            out += static_cast<char>(ship[y * 16 + x]);
            out += ' ';
        }
    }
    return out + "\n\nspritedemo " SPRITEDEMO_VERSION
                 "\ncontact: spritedemo@example.org\nhttps://spritedemo.example.org/";
}

Rgb shown_colour(int index) {
    const uint8_t* c = ship_drawing().palette[index];
    // For example, 100 is cut to 25 and widened to 100 | 1 = 101, while 255 comes back as 255.
    auto widen = [](int v) { return ((v >> 2) << 2) | ((v >> 2) >> 4); };
    return Rgb{widen(c[0]), widen(c[1]), widen(c[2])};
}

TempDir::TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "spritedemo-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and name then holds the
    // real path.
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(file(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool read_ppm(const std::string& path, Image& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> image.width >> image.height >> maxval) || magic != "P6" || maxval != 255) return false;
    // One whitespace byte separates the header from the pixels. Left unread, it would shift every
    // component by one.
    in.get();
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(image.rgb.data()), image.rgb.size()));
}

std::string text(const Rgb& c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

bool read_png(const std::string& path, Png& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Only files with their own palette are accepted, because libpng would otherwise build a
    // colour map and the indices would not be the file's.
    if (!(image.format & PNG_FORMAT_FLAG_COLORMAP)) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB_COLORMAP;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // Both size macros depend on image.format, so it must be set before them.
    out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    out.palette.assign(PNG_IMAGE_COLORMAP_SIZE(image), 0);
    bool ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, out.palette.data()) != 0;
    out.palette.resize(static_cast<size_t>(image.colormap_entries) * 3);
    return ok;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

char process_state(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // The process name sits in parentheses and may itself contain ')' or spaces, so the search
    // runs from the end. In "42 (a) b) S 1" the state is two past the last ')'.
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

}  // namespace test
