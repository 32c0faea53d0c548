// What `info` and the thumbnail need of a compressed file, found without the
// picture's raster: the facts of its stream from one pass that counts and
// paints nothing, and its thumbnail from the tokens folded straight into the
// scaled picture.
#pragma once

#include "area_scaler.h"
#include "rle_decoder.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvo::rle {

// Where the stream of a file starts and whether the decoder realigns it, as
// DecodedImage reports them.
struct StreamFacts {
    RleHeader header;
    std::size_t streamStart = 0;
    bool realigned = false;
    std::size_t restartOffset = 0; // when realigned
};

// NotCompressed as for the decoder; otherwise the facts, in time that
// follows the number of tokens and memory that does not grow with the
// picture's size.
Result<StreamFacts> scanStream(std::span<const std::uint8_t> bytes);

// The thumbnail of a compressed file, no side larger than `limit` (the rule
// of thumbnailSize), in the format's display colours: the area average of
// exactly the picture the decoder gives, realignment, white where the stream
// placed nothing and all. Its memory is the thumbnail and two of its rows;
// its time follows the number of tokens, not of pixels. NotCompressed, or
// TooLarge over limits.maxPixels, as for the decoder. A picture with no
// pixels gives a thumbnail of no pixels with the picture's sides.
Result<Thumbnail> decodeThumbnail(std::span<const std::uint8_t> bytes, std::uint32_t limit,
                                  DecodeLimits limits = {});

// The same at exactly `target` (neither side 0 nor larger than the
// picture's; a picture with no pixels gives no pixels): for a program that
// asks for a size of its own.
Result<Thumbnail> decodeScaled(std::span<const std::uint8_t> bytes, ThumbnailSize target,
                               DecodeLimits limits = {});

// How decodeInto lays a pixel out.
enum class PixelLayout {
    Rgb24,  // three bytes: red, green, blue
    Argb32, // a std::uint32_t 0xFFRRGGBB in the machine's byte order (QRgb)
};

// Paints the picture of a compressed file, in the display colours, straight
// into a buffer of header.width × header.height pixels the caller holds,
// rows `stride` bytes apart: exactly the picture the decoder gives (white
// where the stream places nothing), with no raster of its own, so that a
// loader handing out 8-bit pixels allocates the picture once. NotCompressed,
// or TooLarge over limits.maxPixels (before anything is painted), as for the
// decoder; `pixels` may be null then, and is only written on success.
Result<RleHeader> decodeInto(std::span<const std::uint8_t> bytes, std::uint8_t* pixels,
                             std::size_t stride, PixelLayout layout, DecodeLimits limits = {});

} // namespace tarvo::rle
