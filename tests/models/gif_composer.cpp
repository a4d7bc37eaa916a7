// The tests' GIF composer.
#include "models/gif_composer.h"

#include <gif_lib.h>

#include <cstring>

namespace gif {
namespace {

// Turns a GIF file into the full screen left by each frame, both as colour indices and as RGB.
// read_gif lets giflib decode the file, then walks the images in order over two running screens,
// first undoing the frame before as its disposal asks, then drawing the new one and storing a copy
// of both. The order of undoing, saving and drawing within a turn must hold, or a later restore
// brings back the wrong picture.
std::vector<uint8_t> table_of(const ColorMapObject* map) {
    std::vector<uint8_t> table;
    if (map == nullptr) return table;
    for (int i = 0; i < map->ColorCount; ++i) {
        table.push_back(map->Colors[i].Red);
        table.push_back(map->Colors[i].Green);
        table.push_back(map->Colors[i].Blue);
    }
    return table;
}

// Needs two blocks in a row: the 11-byte name, then 3 bytes of which the first is 1 and the other
// two are the loop count, low byte first. A count of 0 means for ever; a finite count gives false.
bool is_netscape_loop(const ExtensionBlock* blocks, int count) {
    for (int i = 0; i + 1 < count; ++i)
        if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
            std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0 && blocks[i + 1].ByteCount == 3 &&
            blocks[i + 1].Bytes[0] == 1 && blocks[i + 1].Bytes[1] == 0 && blocks[i + 1].Bytes[2] == 0)
            return true;
    return false;
}

}  // namespace

::testing::AssertionResult read_gif(const std::string& path, Gif& gif) {
    int code = 0;
    GifFileType* file = DGifOpenFileName(path.c_str(), &code);
    if (file == nullptr) return ::testing::AssertionFailure() << path << ": " << GifErrorString(code);
    if (DGifSlurp(file) != GIF_OK) {
        // Read before closing, because DGifCloseFile frees the file object.
        const int error = file->Error;
        DGifCloseFile(file, &code);
        return ::testing::AssertionFailure() << path << ": " << GifErrorString(error);
    }
    // A file that fails to open or decode leaves the caller's gif untouched.
    gif = Gif{};
    gif.width = file->SWidth;
    gif.height = file->SHeight;
    gif.global = table_of(file->SColorMap);
    const size_t area = static_cast<size_t>(gif.width) * gif.height;
    std::vector<uint8_t> indices(area, static_cast<uint8_t>(file->SBackGroundColor));
    std::vector<uint8_t> rgb(area * 3, 0);
    std::vector<uint8_t> saved_indices, saved_rgb;
    const Frame* before = nullptr;
    for (int i = 0; i < file->ImageCount; ++i) {
        const SavedImage& image = file->SavedImages[i];
        if (is_netscape_loop(image.ExtensionBlocks, image.ExtensionBlockCount)) gif.loops_for_ever = true;
        Frame f;
        GraphicsControlBlock control{};
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        // Without a graphics control extension the frame keeps its defaults: no delay, no
        // disposal, no transparent index.
        if (DGifSavedExtensionToGCB(file, i, &control) == GIF_OK) {
            f.delay = control.DelayTime;
            f.disposal = control.DisposalMode;
            f.transparent = control.TransparentColor;
        }
        f.left = image.ImageDesc.Left;
        f.top = image.ImageDesc.Top;
        f.width = image.ImageDesc.Width;
        f.height = image.ImageDesc.Height;
        f.local = image.ImageDesc.ColorMap != nullptr;
        f.table = f.local ? table_of(image.ImageDesc.ColorMap) : gif.global;
        // What the frame before asked to be done with its area once shown.
        if (before != nullptr && before->disposal == DISPOSE_BACKGROUND) {
            for (int y = before->top; y < before->top + before->height && y < gif.height; ++y)
                for (int x = before->left; x < before->left + before->width && x < gif.width; ++x) {
                    const size_t p = static_cast<size_t>(y) * gif.width + x;
                    indices[p] = static_cast<uint8_t>(file->SBackGroundColor);
                    rgb[p * 3] = rgb[p * 3 + 1] = rgb[p * 3 + 2] = 0;
                }
        } else if (before != nullptr && before->disposal == DISPOSE_PREVIOUS) {
            // These copies were made in the earlier frame's own turn, because its disposal was
            // DISPOSE_PREVIOUS.
            indices = saved_indices;
            rgb = saved_rgb;
        }
        if (f.disposal == DISPOSE_PREVIOUS) {
            saved_indices = indices;
            saved_rgb = rgb;
        }
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const int v = image.RasterBits[static_cast<size_t>(y) * f.width + x];
                // A transparent pixel keeps both the index and the colour beneath it; pixels past
                // the screen's edge are cut off.
                if (v == f.transparent || f.top + y >= gif.height || f.left + x >= gif.width) continue;
                const size_t p = static_cast<size_t>(f.top + y) * gif.width + f.left + x;
                indices[p] = static_cast<uint8_t>(v);
                // Index 2 reads table bytes 6 to 8; an index past the table gives black. The
                // colour is fixed now because a later frame may give the same index another
                // colour.
                for (int c = 0; c < 3; ++c)
                    rgb[p * 3 + c] = static_cast<size_t>(v) * 3 + c < f.table.size() ? f.table[v * 3 + c] : 0;
            }
        f.indices = indices;
        f.rgb = rgb;
        gif.frames.push_back(std::move(f));
        // Set anew after each push_back, which may move the frames.
        before = &gif.frames.back();
    }
    // giflib keeps extensions that follow the last image on the file itself.
    if (is_netscape_loop(file->ExtensionBlocks, file->ExtensionBlockCount)) gif.loops_for_ever = true;
    DGifCloseFile(file, &code);
    return ::testing::AssertionSuccess();
}

}  // namespace gif
