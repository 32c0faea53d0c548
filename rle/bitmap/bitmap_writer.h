// The Windows-bitmap writer on the C++ standard library alone, shared by the
// viewer, the command-line tool, the plugins (through imageio) and the web
// page: a picture's rows in one of a few in-memory layouts to the bytes of a
// Windows-bitmap file.
//
// The file: rows bottom-up, each padded to 4 bytes; 1, 4 and 8 bits with
// their palette; 16 bits 5-6-5 as BI_BITFIELDS (masks F800 07E0 001F); 16
// bits 5-5-5 as BI_RGB, which means 5-5-5 to every reader; 24 bits; 32 bits
// as BI_RGB with the fourth byte 0, or with a version 4 header and an alpha
// mask when the alpha is kept.
#pragma once

#include "rle_memory.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvo::bmp {

// How the source's rows hold their pixels.
enum class SourcePixels {
    Indices,     // one byte a pixel, a palette index (for 1, 4 and 8 bits)
    ColourWords, // one 16-bit 5-6-5 colour word a pixel, in the machine's byte order
    Argb32,      // one 32-bit 0xAARRGGBB a pixel, in the machine's byte order
    Rgba8888,    // four bytes a pixel: red, green, blue, alpha (a browser canvas's)
};

struct BitmapPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitsPerPixel = 24; // 1, 4, 8, 16, 24 or 32
    // 16 bits: 5-6-5 with bit-field masks, else 5-5-5.
    bool rgb565 = false;
    // 32 bits: the version 4 header with an alpha mask, and the alpha kept;
    // else the fourth byte of each pixel is 0.
    bool alpha = false;
    std::int32_t dotsPerMeterX = 0; // negative values are written as 0
    std::int32_t dotsPerMeterY = 0;
    // 0xAARRGGBB entries, written in this order (alpha left out): for 1, 4
    // and 8 bits, at most 2, 16 or 256 of them.
    std::span<const std::uint32_t> palette;
    SourcePixels pixels = SourcePixels::Argb32;
    // Rows from the top, `stride` bytes apart.
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
};

// The size of the picture's file, or 0 when it has none: no pixels, a size
// past the format's 32-bit fields, a depth it does not know, a palette too
// long for the depth, indices for a true-colour depth or colours for a
// palette one.
std::uint64_t bitmapFileSize(const BitmapPicture& picture);

// Writes the file, bitmapFileSize(picture) bytes, at `out`. A colour word
// is expanded by the compressed format's rule (each channel shifted up, the
// low bits zero) for depths other than 5-6-5, whose words are copied.
void writeBitmap(const BitmapPicture& picture, std::uint8_t* out);

// The same into a buffer of its own; empty when the picture has no file.
rle::ByteBuffer encodeBitmap(const BitmapPicture& picture);

} // namespace tarvo::bmp
