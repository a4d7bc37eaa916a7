// An animated PNG read back by the format's own rules, written here apart
// from any encoder: chunks and their CRCs, acTL, fcTL, IDAT and fdAT in
// sequence, zlib's inflate, the five row filters, then each frame composed
// on the canvas with its dispose and blend operations. 8-bit RGB, RGBA and
// palette pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct ApngFrame {
    int x = 0, y = 0, width = 0, height = 0;  // the region the frame stores
    int delay_num = 0, delay_den = 0;         // as stored (a denominator of 0 means 100)
    int dispose = 0, blend = 0;
    std::vector<uint8_t> rgba;  // the whole canvas once the frame is drawn, 4 bytes a pixel
};

struct Apng {
    int width = 0, height = 0;
    int colour_type = 0;
    uint32_t frame_count = 0;  // as acTL says
    uint32_t plays = 0;        // 0: for ever
    bool default_image_is_frame = false;
    std::vector<ApngFrame> frames;
};

// False with `error` set when the file is not a well-formed animated PNG.
bool read_apng(const std::string& path, Apng& apng, std::string& error);

}  // namespace test
