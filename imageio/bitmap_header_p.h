// What the header of a Windows-bitmap file says, read without Qt: Qt's reader
// gives 16-bit pictures as 32-bit ones and keeps no record of the file's depth.
// Private to this library: programs ask windowsBitmapFacts.
#pragma once

#include "picture.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace tarvo {

struct BitmapHeaderFacts {
    std::int32_t width = 0;
    std::int32_t height = 0; // negative for rows stored top-down
    int bitsPerPixel = 0;
    std::uint32_t compression = 0; // BI_RGB 0, BI_RLE8 1, BI_RLE4 2, BI_BITFIELDS 3...
    PixelDepth depth = PixelDepth::Rgb24;
    // For uncompressed rows: the file size the header asks for (where the
    // pixels start, plus every row). 0 for run-length rows, whose size only
    // decoding tells.
    std::uint64_t neededSize = 0;
};

// Empty unless the bytes begin with "BM", a known info-header size and a bit
// count Qt's reader takes (1, 4, 8, 16, 24, 32).
std::optional<BitmapHeaderFacts> readBitmapHeader(const QByteArray& bytes);

// True when the file is shorter than its header's uncompressed rows need.
bool isCutShort(const BitmapHeaderFacts& facts, const QByteArray& bytes);

} // namespace tarvo
