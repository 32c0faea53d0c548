// RleEncoder: a picture to Tarvo RLE bytes.
//
// Every pixel is reduced to a colour word; the palette holds the distinct
// words in the order a scan from the top row first meets them, black always
// at index 0; each row is written as runs of equal words, never crossing a
// row end. For pictures with at most 255 palette entries and runs of at most
// 255 pixels the bytes are those the Tarvo software writes. Beyond that, runs
// are split at 255 and indices above 255 are reached with the base-offset
// token, so any picture of up to 65535 distinct words decodes back exactly.
#pragma once

#include "rle_error.h"
#include "rle_format.h"
#include "rle_memory.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace tarvo::rle {

// A 24-bit picture: rows from the top, three bytes per pixel in the order
// blue, green, red; `stride` bytes from one row to the next.
struct Bgr24View {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
};

// A picture already reduced to colour words, rows from the top.
struct WordView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const ColourWord* data = nullptr;
    std::size_t stride = 0; // in words
};

struct EncodedImage {
    ByteBuffer bytes;              // on huge pages when it is large
    std::uint32_t colourCount = 0; // palette entries written, entry 0 included
};

class RleEncoder {
public:
    // SideTooLarge or TooManyColours when the picture cannot be written;
    // BadPicture for a null buffer or a stride shorter than a row.
    static Result<EncodedImage> encode(const Bgr24View& picture);
    static Result<EncodedImage> encode(const WordView& picture);

    // The same with the palette in a given order, as an editor's colour map
    // has it: black at index 0 as always, then the words of `paletteOrder`
    // in their order (black and repeated words passed over), whether the
    // picture uses them or not, then the picture's other words in the order
    // the scan meets them. An empty order gives encode(picture)'s bytes.
    static Result<EncodedImage> encode(const Bgr24View& picture,
                                       std::span<const ColourWord> paletteOrder);
    static Result<EncodedImage> encode(const WordView& picture,
                                       std::span<const ColourWord> paletteOrder);
};

} // namespace tarvo::rle
