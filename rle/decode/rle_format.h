// The Tarvo RLE picture format: a palette of 16-bit colour words and a stream
// of run-length tokens that index it. Files carry the ".bmp" extension but
// begin with "RL" where a Windows bitmap begins with "BM".
//
// File layout (all integers unsigned, little-endian):
//
//   offset 0        +----+----+----+----+---------+---------+---------+---------+
//                   | 'R'| 'L'| 0  | 0  | width   | height  | colours | gap len |
//                   +----+----+----+----+---------+---------+---------+---------+
//   offset 12       | palette: `colours` colour words, entry 0 first          |
//                   +---------------------------------------------------------+
//   12 + 2*colours  | gap: `gap len` filler bytes (writers put zeros)         |
//                   +---------------------------------------------------------+
//   then            | pixel stream, to the end of the file: the first byte    |
//                   | equal to 0xFE or 0xFF at or after the gap starts it     |
//                   +---------------------------------------------------------+
//
// Colour word:  bit 15..11 red (5) | 10..5 green (6) | 4..0 blue (5)
//
// Tokens (the first byte decides the kind):
//
//   00                one pixel of index 0 (black)
//   01..FC            one pixel of index (byte + base)
//   FD lo hi          base = lo + 256*hi; places no pixel
//   FE i n            n pixels of index (i + base); n = 0 places none
//   FF n              n pixels of index 0; n = 0 places none
//
// Pixels fill rows from the top, each row from the left. The base starts at 0
// and returns to 0 after every pixel that completes a row, even inside a run;
// a run keeps the index it was read with across a row end. Index 0 is black
// whatever palette entry 0 holds: writers store 0xF81F there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo {

using ColourWord = std::uint16_t;

// A 24-bit display colour.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

namespace rle {

inline constexpr std::uint8_t kMagic0 = 0x52; // 'R'
inline constexpr std::uint8_t kMagic1 = 0x4C; // 'L'
inline constexpr std::size_t kHeaderSize = 12;

inline constexpr std::uint8_t kOpBlackPixel = 0x00; // 00000000           one black pixel
inline constexpr std::uint8_t kOpLiteralLast =
    0xFC;                                           // 00000001..11111100 one pixel, index byte+base
inline constexpr std::uint8_t kOpBaseOffset = 0xFD; // 11111101 lo hi     set the base
inline constexpr std::uint8_t kOpRun = 0xFE;        // 11111110 i n       run of index i+base
inline constexpr std::uint8_t kOpBlackRun = 0xFF;   // 11111111 n         run of black

// What writers store in palette entry 0 (full red and blue): readers ignore it.
inline constexpr ColourWord kEntryZeroWord = 0xF81F;
inline constexpr ColourWord kBlackWord = 0x0000;
// The raster's colour before the stream paints it.
inline constexpr ColourWord kWhiteWord = 0xFFFF;
// The gap length our encoder writes, filled with zeros.
inline constexpr std::uint16_t kEncoderGapLength = 30;
// The largest run one token holds.
inline constexpr std::uint32_t kMaxRunLength = 255;
// Palette entries the 16-bit count field can state, entry 0 included.
inline constexpr std::uint32_t kMaxColourCount = 65535;
// Readers with a fixed 3000-entry palette table show indices only below this.
inline constexpr std::uint32_t kLegacyPaletteLimit = 3000;

// The first twelve bytes of a file.
struct RleHeader {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t colourCount = 0;
    std::uint16_t gapLength = 0;
};

} // namespace rle

// Expansion shifts each channel up and leaves the low bits zero: 0xFFFF is
// (248, 252, 248), and packing an expanded word gives the word back.
constexpr Rgb expandColourWord(ColourWord w) {
    return Rgb{static_cast<std::uint8_t>((w >> 11) << 3),
               static_cast<std::uint8_t>(((w >> 5) & 0x3F) << 2),
               static_cast<std::uint8_t>((w & 0x1F) << 3)};
}

constexpr ColourWord packColourWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<ColourWord>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
}

constexpr ColourWord packColourWord(Rgb c) {
    return packColourWord(c.red, c.green, c.blue);
}

} // namespace tarvo
