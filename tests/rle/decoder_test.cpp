#include "reference_decoder.h"
#include "rle_test_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace tarvo {
namespace {

using test::Bytes;
using test::decodeOk;
using test::rleFile;

constexpr ColourWord W = rle::kWhiteWord; // not painted
constexpr ColourWord K = 0x0000;          // black
constexpr ColourWord R = 0xF800;
constexpr ColourWord G = 0x07E0;
constexpr ColourWord E0 = rle::kEntryZeroWord;

struct PixelCase {
    const char* name;
    Bytes file;
    std::vector<ColourWord> pixels;
    bool realigned = false;
    // Checked where given.
    std::optional<std::size_t> streamStart = std::nullopt;
    std::optional<std::size_t> restartOffset = std::nullopt;
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << c.name;
}

// Entry 0, then `n - 1` entries of red.
std::vector<ColourWord> redPalette(std::size_t n) {
    std::vector<ColourWord> p(n, R);
    p[0] = E0;
    return p;
}

class DecodePixels : public ::testing::TestWithParam<PixelCase> {};

// The decoder, its checked pass alone and the tests' reference decoder all
// give the raster worked out by hand.
TEST_P(DecodePixels, GivesTheRaster) {
    const auto& c = GetParam();
    const auto img = decodeOk(c.file);
    EXPECT_EQ(img.pixels, c.pixels);
    EXPECT_EQ(img.realigned, c.realigned);
    if (c.streamStart) {
        EXPECT_EQ(img.streamStart, *c.streamStart);
    }
    if (c.restartOffset) {
        EXPECT_EQ(img.restartOffset, *c.restartOffset);
    }

    const auto checked = rle::detail::decodeCheckedOnly(c.file);
    ASSERT_TRUE(checked.ok());
    EXPECT_TRUE(test::sameDecode(checked.value(), img)) << "the checked pass";
    EXPECT_TRUE(test::sameDecode(test::referenceDecode(c.file), img)) << "the reference";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodePixels,
    ::testing::Values(
        PixelCase{"TwoRedPixels",
                  {0x52, 0x4C, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x1F,
                   0xF8, 0x00, 0xF8, 0xFE, 0x01, 0x02},
                  {R, R}},
        PixelCase{"EntryZeroIsBlackWhateverItHolds",
                  rleFile(4, 1, {0x1234, R}, {}, {0xFE, 0x00, 0x02, 0x00, 0xFE, 0x01, 0x01}),
                  {K, K, K, R}},
        PixelCase{"EmptyRunAndBaseTokenPlaceNothing",
                  rleFile(3, 1, {E0, R, G}, {},
                          {0xFE, 0x01, 0x00, 0xFF, 0x00, 0xFD, 0x01, 0x00, 0xFE, 0x00, 0x01, 0xFE,
                           0x01, 0x02}),
                  {R, G, G}},
        PixelCase{"RunWrapsIntoNextRow",
                  rleFile(4, 2, {E0, R}, {}, {0xFF, 0x02, 0xFE, 0x01, 0x05, 0xFF, 0x01}),
                  {K, K, R, R, R, R, R, K}},
        PixelCase{
            "BaseReturnsToZeroAtRowEnd",
            rleFile(2, 2, {E0, R, G}, {}, {0xFE, 0x01, 0x01, 0xFD, 0x01, 0x00, 0x01, 0x01, 0x01}),
            {R, G, R, R}},
        // The run keeps index 2 into the second row; the literal after it
        // sees base 0 because the run completed the first row.
        PixelCase{"BaseResetsInsideARunThatKeepsItsIndex",
                  rleFile(2, 2, {E0, R, G}, {},
                          {0xFE, 0x01, 0x01, 0xFD, 0x01, 0x00, 0xFE, 0x01, 0x02, 0x01}),
                  {R, G, G, R}},
        PixelCase{"IndexPastPaletteIsBlack",
                  rleFile(3, 1, {E0, R}, {}, {0xFE, 0x01, 0x01, 0xFE, 0x02, 0x01, 0x07}),
                  {R, K, K}},
        PixelCase{"NoRunTokenLeavesWhite", rleFile(2, 1, {E0, R}, {}, {0x01, 0x01}), {W, W}},
        PixelCase{"PixelsPastTheLastRowAreDropped",
                  rleFile(2, 1, {E0, R}, {}, {0xFE, 0x01, 0x05}),
                  {R, R}},
        PixelCase{"TruncatedOperandsReadAsZero",
                  rleFile(3, 1, {E0, R}, {}, {0xFE, 0x01, 0x03, 0xFE, 0x01}),
                  {R, R, R}},
        // The search skips the three literals; the pass ends at column 1 of
        // the second row, which is left alone.
        PixelCase{"PassEndingAtColumnOneIsLeftAlone",
                  rleFile(4, 2, {E0, R}, {}, {0x01, 0x01, 0x01, 0xFE, 0x01, 0x05}),
                  {R, R, R, R, R, W, W, W}},
        // Ends at column 3 of the second row: three pixels missing, so the
        // second pass starts three bytes before the run, at the literals.
        PixelCase{"RealignmentRecoversLeadingLiterals",
                  rleFile(6, 2, {E0, R}, {}, {0x01, 0x01, 0x01, 0xFE, 0x01, 0x09}),
                  std::vector<ColourWord>(12, R), true},
        // 3 x 1, a run of 5: the pass ends at column 2 of the row below, so
        // missing = 3 x 0 - 2 = -2 and the second pass starts two bytes after
        // the run token, at its count byte 05, read as a one-pixel token of
        // index 5: past the palette, so black.
        PixelCase{"TooManyPixelsRestartAfterTheRunToken",
                  rleFile(3, 1, {E0, R}, {}, {0xFE, 0x01, 0x05}),
                  {K, R, R},
                  true,
                  16,
                  18},
        // Base 0xFFFF plus the byte 0xFC is index 65787, past the palette:
        // black. Wrapped to 16 bits it would be 251, red in this palette.
        PixelCase{"BaseOffsetAddsWithoutWrapping",
                  rleFile(2, 1, redPalette(300), {},
                          {0xFF, 0x00, 0xFD, 0xFF, 0xFF, 0xFC, 0xFE, 0xFF, 0x01}),
                  {K, K}},
        // A base token with no operand or one, a black run with no count:
        // the missing bytes read as 0, so no pixel, and the rest of the row
        // stays white (the pass ends at column 1: no realignment).
        PixelCase{
            "CutOffBaseToken", rleFile(3, 1, {E0, R, G}, {}, {0xFE, 0x01, 0x01, 0xFD}), {R, W, W}},
        PixelCase{"CutOffBaseOperand",
                  rleFile(3, 1, {E0, R, G}, {}, {0xFE, 0x01, 0x01, 0xFD, 0x01}),
                  {R, W, W}},
        PixelCase{
            "CutOffBlackRun", rleFile(3, 1, {E0, R, G}, {}, {0xFE, 0x01, 0x01, 0xFF}), {R, W, W}},
        // The search starts past the end of the file (19 bytes): no stream.
        PixelCase{"GapLengthPastTheEndLeavesTheRasterWhite",
                  rleFile(2, 1, {E0, R}, {}, {0xFE, 0x01, 0x02}, -1, 500),
                  {W, W},
                  false,
                  19},
        // Zero width: no pixel lands and no row ends, so the pass ends with
        // x = 9 and missing = -9; the restart, 9 bytes after the run token
        // at 19, lies past the last byte (21) and places nothing.
        PixelCase{"RestartPastTheEndPlacesNothing",
                  rleFile(0, 6, {E0, R}, {}, {0x01, 0x01, 0x01, 0xFE, 0x01, 0x09}),
                  {},
                  true,
                  19,
                  28}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Decoder, ReportsHeaderFactsAndStreamStart) {
    const auto img = decodeOk(rleFile(6, 2, {E0, R}, {}, {0x01, 0x01, 0x01, 0xFE, 0x01, 0x09}));
    EXPECT_EQ(img.width, 6u);
    EXPECT_EQ(img.height, 2u);
    EXPECT_EQ(img.colourCount, 2u);
    EXPECT_EQ(img.gapLength, 0u);
    EXPECT_EQ(img.streamStart, 19u);
    EXPECT_TRUE(img.realigned);
    EXPECT_EQ(img.restartOffset, 16u);
}

TEST(Decoder, SearchSkipsBytesPastAShortGapField) {
    const Bytes filler{0x00, 0x05, 0x07, 0xFC};
    const Bytes stream{0xFE, 0x01, 0x02};
    const auto exact = decodeOk(rleFile(2, 1, {E0, R}, filler, stream, -1, 4));
    const auto shortField = decodeOk(rleFile(2, 1, {E0, R}, filler, stream, -1, 0));
    EXPECT_EQ(exact.pixels, (std::vector<ColourWord>{R, R}));
    EXPECT_EQ(shortField.pixels, exact.pixels);
    EXPECT_EQ(shortField.streamStart, exact.streamStart);
}

TEST(Decoder, PaletteIsNotCappedAndBelongsToOneDecode) {
    // 3002 entries; index 3001 reached through the base: 0x0B00 + 0xB9. The
    // stream opens with an empty black run, since the search starts it at
    // the first run token.
    std::vector<ColourWord> big(3002, R);
    big[0] = E0;
    big[3001] = G;
    const auto first = decodeOk(rleFile(1, 1, big, {}, {0xFE, 0xB9, 0x01}, -1, 0));
    const auto wide = decodeOk(
        rleFile(2, 1, big, {}, {0xFF, 0x00, 0xFD, 0x00, 0x0B, 0xFE, 0xB9, 0x01, 0x01}, -1, 0));
    EXPECT_EQ(first.pixels, (std::vector<ColourWord>{R}));
    EXPECT_EQ(wide.colourCount, 3002u);
    // The literal after the run uses the same base: index 2817.
    EXPECT_EQ(wide.pixels, (std::vector<ColourWord>{G, R}));

    // A later file with a small palette shows its out-of-range index as
    // black, not the colour the earlier file had there.
    const auto later = decodeOk(rleFile(1, 1, {E0, R}, {}, {0xFE, 0xB9, 0x01}));
    EXPECT_EQ(later.pixels, (std::vector<ColourWord>{K}));
}

TEST(Decoder, RealignmentBeforeTheFileStartDoesNotRun) {
    // 10x10 with two pixels placed: 98 missing, more than the run token's
    // offset, so the first pass stands.
    const auto img = decodeOk(rleFile(10, 10, {E0, R}, {}, {0xFE, 0x01, 0x02}));
    EXPECT_FALSE(img.realigned);
    EXPECT_EQ(img.pixels[0], R);
    EXPECT_EQ(img.pixels[1], R);
    EXPECT_EQ(img.pixels[2], W);

    // 4x4: 14 missing, restart at offset 2 (inside the header), which runs.
    const auto small = decodeOk(rleFile(4, 4, {E0, R}, {}, {0xFE, 0x01, 0x02}));
    EXPECT_TRUE(small.realigned);
    EXPECT_EQ(small.restartOffset, 2u);
    EXPECT_EQ(small.pixels.size(), 16u);
}

TEST(Decoder, ZeroSidesPlaceNoPixels) {
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        const auto img =
            decodeOk(rleFile(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), {E0, R},
                             {}, {0x01, 0x01, 0xFE, 0x01, 0x05, 0x01, 0xFD, 0x01}));
        EXPECT_TRUE(img.pixels.empty()) << w << "x" << h;
    }
}

TEST(Decoder, RejectsWhatIsNotCompressed) {
    const rle::RleDecoder decoder;
    const Bytes valid = rleFile(1, 1, {E0}, {}, {0xFF, 0x01});
    const Bytes tooShort(valid.begin(), valid.begin() + 11);
    Bytes bitmap = valid;
    bitmap[0] = 'B';
    bitmap[1] = 'M';
    for (const Bytes& b : {Bytes{}, tooShort, bitmap}) {
        const auto r = decoder.decode(b);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), rle::Error::NotCompressed);
    }
    // Exactly the header is a valid, empty-streamed file.
    const Bytes headerOnly(valid.begin(), valid.begin() + 12);
    EXPECT_EQ(decodeOk(headerOnly).pixels, (std::vector<ColourWord>{W}));
}

TEST(Decoder, AnswersTooLargeBeforeAllocating) {
    const auto huge = rleFile(65535, 65535, {E0}, {}, {0xFF, 0x01});
    const auto r = rle::RleDecoder().decode(huge);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), rle::Error::TooLarge);
    EXPECT_NE(r.failure().message().find("65535x65535"), std::string::npos);

    const rle::RleDecoder limited(rle::DecodeLimits{100});
    EXPECT_TRUE(limited.decode(rleFile(10, 10, {E0}, {}, {0xFF, 0x01})).ok());
    EXPECT_EQ(limited.decode(rleFile(10, 11, {E0}, {}, {0xFF, 0x01})).error(),
              rle::Error::TooLarge);
}

TEST(Decoder, EveryPrefixOfAFileDecodesSafely) {
    std::vector<ColourWord> palette{E0, R, G, 0x001F};
    const Bytes full = rleFile(5, 3, palette, Bytes(4, 0),
                               {0xFE, 0x01, 0x03, 0xFF, 0x02, 0xFD, 0x01, 0x00, 0x01, 0x02, 0xFE,
                                0x02, 0x04, 0x00, 0x03, 0xFE, 0x00, 0x02});
    const rle::RleDecoder decoder;
    for (std::size_t n = 0; n <= full.size(); ++n) {
        const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        const auto r = decoder.decode(prefix);
        if (n < rle::kHeaderSize) {
            EXPECT_FALSE(r.ok()) << n;
            continue;
        }
        ASSERT_TRUE(r.ok()) << n;
        EXPECT_EQ(r->pixels.size(), 15u) << n;
    }
}

TEST(Decoder, HugeStatedPaletteAndSizesInATinyFile) {
    // 4096x4096 with 65535 palette entries stated and none present.
    const Bytes b = rleFile(4096, 4096, {}, {}, {}, 65535, 65535);
    const auto img = decodeOk(b);
    EXPECT_EQ(img.colourCount, 65535u);
    EXPECT_EQ(img.pixels.size(), 4096u * 4096u);
    EXPECT_EQ(img.pixels.front(), W);
    EXPECT_EQ(img.streamStart, b.size());
}

} // namespace
} // namespace tarvo
