/*
 * Tests the conversion between 16-bit colour words and 8-bit channels: expanding shifts each field
 * up with zero low bits, packing drops those bits, and each of the 65536 words survives a round
 * trip.
 */
#include "rle_format.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(ColourWord, ExpandsWithLowBitsZero) {
    EXPECT_EQ(expandColourWord(0xFFFF), (Rgb{248, 252, 248}));
    EXPECT_EQ(expandColourWord(0xF800), (Rgb{248, 0, 0}));
    EXPECT_EQ(expandColourWord(0x07E0), (Rgb{0, 252, 0}));
    EXPECT_EQ(expandColourWord(0x001F), (Rgb{0, 0, 248}));
    // Each field's lowest bit alone: red and blue shift up three bits to 8, green up two to 4.
    EXPECT_EQ(expandColourWord(0x0821), (Rgb{8, 4, 8}));
}

TEST(ColourWord, PackingDropsLowBits) {
    EXPECT_EQ(packColourWord(255, 255, 255), 0xFFFF);
    // 255, 3 and 7 lose their low bits just as 248, 0 and 0 do.
    EXPECT_EQ(packColourWord(248, 0, 0), packColourWord(255, 3, 7));
    EXPECT_EQ(packColourWord(0, 4, 0), 0x0020);
}

TEST(ColourWord, PackingAnExpandedWordGivesItBack) {
    for (std::uint32_t w = 0; w <= 0xFFFF; ++w)
        ASSERT_EQ(packColourWord(expandColourWord(static_cast<ColourWord>(w))), w) << w;
}

} // namespace
} // namespace tarvo
