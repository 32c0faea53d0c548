// The whole picture of a compressed file in display colours, painted into a
// buffer its caller holds: what the image plugins and the pixbuf loader hand
// out, with no raster of the decoder's own in between.
#pragma once

#include "rle_decoder.h"
#include "rle_stream.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvo::rle {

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

// The same from the first `size` bytes of a source read a window at a time
// (FileBytes), holding one window of it. A source that gives fewer bytes
// than it has answers ReadFailed with its reason, after painting what it
// read.
Result<RleHeader> decodeInto(detail::ByteSource& source, std::uint64_t size, std::uint8_t* pixels,
                             std::size_t stride, PixelLayout layout, DecodeLimits limits = {});

} // namespace tarvo::rle
