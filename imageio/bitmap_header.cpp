// What a Windows bitmap's header says, read without Qt.
#include "bitmap_header_p.h"

#include <cstdlib>

namespace tarvo {

namespace {

// The info header's compression kinds whose pixel size is checked. The run-length
// kinds (1, RLE8, and 2, RLE4) have no pixel size to check in advance.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;
constexpr std::size_t kFileHeaderSize = 14;

// Every caller checks the size first. Under the sanitizers' instrumentation
// GCC 12 loses those checks and warns that an empty array's shared byte is
// indexed (-Warray-bounds), which no call does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
std::uint16_t u16At(const QByteArray& b, qsizetype at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b.constData()[at]) |
                                      (static_cast<std::uint8_t>(b.constData()[at + 1]) << 8));
}
#pragma GCC diagnostic pop

std::uint32_t u32At(const QByteArray& b, qsizetype at) {
    return static_cast<std::uint32_t>(u16At(b, at)) |
           (static_cast<std::uint32_t>(u16At(b, at + 2)) << 16);
}

// Masks of the 16-bit layouts, as the file's header states them.
PixelDepth depthOf16Bit(std::uint32_t compression, std::uint32_t red, std::uint32_t green,
                        std::uint32_t blue, std::uint32_t alpha) {
    if (compression == kBiRgb)
        return PixelDepth::Rgb555; // BI_RGB at 16 bits is 5-5-5 by definition
    if (alpha == 0 && red == 0xF800 && green == 0x07E0 && blue == 0x001F)
        return PixelDepth::Rgb565;
    if (alpha == 0 && red == 0x7C00 && green == 0x03E0 && blue == 0x001F)
        return PixelDepth::Rgb555;
    // Any other layout (4-4-4, 1-5-5-5 with alpha...) has no 16-bit depth of
    // ours that keeps it: keep 8 bits per channel, which holds what Qt read.
    return alpha != 0 ? PixelDepth::Rgb32 : PixelDepth::Rgb24;
}

} // namespace

std::optional<BitmapHeaderFacts> readBitmapHeader(const QByteArray& bytes) {
    if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M')
        return std::nullopt;
    BitmapHeaderFacts facts;
    const std::uint32_t infoSize = u32At(bytes, 14);
    std::uint32_t compression = kBiRgb;
    if (infoSize == 12) { // OS/2 BITMAPCOREHEADER: 16-bit sides
        facts.width = u16At(bytes, 18);
        facts.height = u16At(bytes, 20);
        facts.bitsPerPixel = u16At(bytes, 24);
    } else if (infoSize >= 16 && bytes.size() >= 30) {
        facts.width = static_cast<std::int32_t>(u32At(bytes, 18));
        facts.height = static_cast<std::int32_t>(u32At(bytes, 22));
        facts.bitsPerPixel = u16At(bytes, 28);
        if (infoSize >= 20 && bytes.size() >= 34)
            compression = u32At(bytes, 30);
    } else {
        return std::nullopt;
    }
    // Bit-field masks follow a 40-byte header, or sit inside the longer ones:
    // at offset 54 either way.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
        const int count = (compression == kBiAlphaBitfields || infoSize >= 56) ? 4 : 3;
        for (int i = 0; i < count && bytes.size() >= 58 + 4 * i; ++i)
            masks[i] = u32At(bytes, 54 + 4 * i);
    } else if (infoSize >= 56 && bytes.size() >= 70) {
        masks[3] = u32At(bytes, 66);
    }
    switch (facts.bitsPerPixel) {
    case 1:
        facts.depth = PixelDepth::Mono1;
        break;
    case 4:
        facts.depth = PixelDepth::Indexed4;
        break;
    case 8:
        facts.depth = PixelDepth::Indexed8;
        break;
    case 16:
        facts.depth = depthOf16Bit(compression, masks[0], masks[1], masks[2], masks[3]);
        break;
    case 24:
        facts.depth = PixelDepth::Rgb24;
        break;
    case 32:
        facts.depth = PixelDepth::Rgb32;
        break;
    default:
        return std::nullopt;
    }
    facts.compression = compression;
    if (compression == kBiRgb || compression == kBiBitfields || compression == kBiAlphaBitfields) {
        const std::uint64_t rowBytes =
            (static_cast<std::uint64_t>(std::abs(std::int64_t{facts.width})) *
                 static_cast<std::uint64_t>(facts.bitsPerPixel) +
             31) /
            32 * 4;
        const std::uint64_t rows = static_cast<std::uint64_t>(std::abs(std::int64_t{facts.height}));
        // Where the pixels start: the file header says so; the palette and
        // masks end there at the earliest.
        std::uint64_t start = u32At(bytes, 10);
        const std::uint64_t afterHeader = kFileHeaderSize + infoSize;
        if (start < afterHeader)
            start = afterHeader;
        facts.neededSize = start + rowBytes * rows;
    }
    return facts;
}

bool isCutShort(const BitmapHeaderFacts& facts, const QByteArray& bytes) {
    return facts.neededSize > static_cast<std::uint64_t>(bytes.size());
}

} // namespace tarvo
