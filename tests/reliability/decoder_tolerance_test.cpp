// Decoder tolerances that README's "How damaged files are read" lists and the
// codec's own tests do not show: a realignment after too many pixels, a base
// offset that must not wrap, cut-off base and black-run tokens, a gap length
// past the end, and a restart past the end of the file.
#include "rle_decoder.h"
#include "rle_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using tarvo::ColourWord;

constexpr ColourWord W = 0xFFFF; // not painted
constexpr ColourWord K = 0x0000;
constexpr ColourWord R = 0xF800;
constexpr ColourWord E0 = 0xF81F;

// Header, palette (entry 0 first) and stream, with no gap bytes; the gap
// length field says `gapLength`.
Bytes rleFile(std::uint16_t width, std::uint16_t height, const std::vector<ColourWord>& palette,
              const Bytes& stream, std::uint16_t gapLength = 0) {
    return tarvo::test::rleFile(width, height, palette, {}, stream, -1, gapLength);
}

tarvo::rle::DecodedImage decode(const Bytes& b) {
    auto r = tarvo::rle::RleDecoder().decode(b);
    EXPECT_TRUE(r.ok());
    return r.ok() ? std::move(r).value() : tarvo::rle::DecodedImage{};
}

TEST(DecoderTolerance, TooManyPixelsRestartAfterTheRunToken) {
    // 3 x 1, a run of 5: the pass ends at column 2 of the row below, so
    // missing = 3 x 0 - 2 = -2 and the second pass starts two bytes after the
    // run token, at its count byte 05, read as a one-pixel token of index 5:
    // past the palette, so black.
    const auto img = decode(rleFile(3, 1, {E0, R}, {0xFE, 0x01, 0x05}));
    EXPECT_TRUE(img.realigned);
    EXPECT_EQ(img.restartOffset, img.streamStart + 2);
    EXPECT_EQ(img.pixels, (std::vector<ColourWord>{K, R, R}));
}

TEST(DecoderTolerance, BaseOffsetAddsWithoutWrapping) {
    // Base 0xFFFF plus the byte 0xFC is index 65787, past the palette: black.
    // Wrapped to 16 bits it would be 251, which this palette holds as red.
    std::vector<ColourWord> palette(300, R);
    palette[0] = E0;
    const auto img =
        decode(rleFile(2, 1, palette, {0xFF, 0x00, 0xFD, 0xFF, 0xFF, 0xFC, 0xFE, 0xFF, 0x01}));
    EXPECT_EQ(img.pixels, (std::vector<ColourWord>{K, K}));
}

TEST(DecoderTolerance, CutOffTokensPlaceNothing) {
    const std::vector<ColourWord> palette{E0, R, 0x07E0};
    // FD with no operand, FD with one, FF with no count: the missing bytes
    // read as 0, so no pixel; the rest of the row stays white.
    for (const Bytes& tail : {Bytes{0xFD}, Bytes{0xFD, 0x01}, Bytes{0xFF}}) {
        Bytes stream{0xFE, 0x01, 0x01};
        stream.insert(stream.end(), tail.begin(), tail.end());
        EXPECT_EQ(decode(rleFile(3, 1, palette, stream)).pixels, (std::vector<ColourWord>{R, W, W}))
            << int(tail.size());
    }
}

TEST(DecoderTolerance, GapLengthPastTheEndLeavesTheRasterWhite) {
    const Bytes file = rleFile(2, 1, {E0, R}, {0xFE, 0x01, 0x02}, 500);
    const auto img = decode(file);
    EXPECT_EQ(img.streamStart, file.size());
    EXPECT_FALSE(img.realigned);
    EXPECT_EQ(img.pixels, (std::vector<ColourWord>{W, W}));
}

TEST(DecoderTolerance, RestartPastTheEndPlacesNothing) {
    // Zero width: no pixel lands and no row ends, so the pass ends with
    // x = 9 and missing = -9; the restart lies past the last byte.
    const Bytes file = rleFile(0, 6, {E0, R}, {0x01, 0x01, 0x01, 0xFE, 0x01, 0x09});
    const auto img = decode(file);
    EXPECT_TRUE(img.realigned);
    EXPECT_GT(img.restartOffset, file.size());
    EXPECT_TRUE(img.pixels.empty());
}

} // namespace
