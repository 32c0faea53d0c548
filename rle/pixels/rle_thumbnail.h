// What `info` and the thumbnail need of a compressed file, found without the
// picture's raster: the facts of its stream from one pass that counts and
// paints nothing, and its thumbnail from the tokens folded straight into the
// scaled picture.
#pragma once

#include "area_scaler.h"
#include "rle_decoder.h"
#include "rle_stream.h"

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

// Each of these also reads the first `size` bytes of a source (a file read a
// window at a time: FileBytes) instead of bytes in memory, holding no more
// of it than one window, with the same answers, and ReadFailed with the
// source's reason when it gave fewer bytes than it had.
Result<StreamFacts> scanStream(detail::ByteSource& source, std::uint64_t size);
Result<Thumbnail> decodeThumbnail(detail::ByteSource& source, std::uint64_t size,
                                  std::uint32_t limit, DecodeLimits limits = {});

// The same at exactly `target` (neither side 0 nor larger than the
// picture's; a picture with no pixels gives no pixels): for a program that
// asks for a size of its own.
Result<Thumbnail> decodeScaled(std::span<const std::uint8_t> bytes, ThumbnailSize target,
                               DecodeLimits limits = {});
Result<Thumbnail> decodeScaled(detail::ByteSource& source, std::uint64_t size, ThumbnailSize target,
                               DecodeLimits limits = {});

} // namespace tarvo::rle
