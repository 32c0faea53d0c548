#include "rle_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>

namespace tarvo {
namespace {

using test::Bytes;
using test::TestPicture;

constexpr ColourWord K = 0x0000;
constexpr ColourWord R = 0xF800;
constexpr ColourWord G = 0x07E0;
constexpr ColourWord B = 0x001F;

// The bytes after the header, palette and 30-byte gap.
Bytes streamOf(const rle::EncodedImage& e) {
    const std::size_t start = rle::kHeaderSize + 2 * std::size_t{e.colourCount} + 30;
    return Bytes(e.bytes.begin() + static_cast<std::ptrdiff_t>(start), e.bytes.end());
}

Bytes encodeStream(const TestPicture& p) {
    const auto e = test::encodePicture(p);
    if (!e)
        throw std::runtime_error(e.failure().message());
    return streamOf(e.value());
}

TEST(Encoder, OneBlackPixelFile) {
    const auto e = test::encodePicture({1, 1, {K}});
    ASSERT_TRUE(e.ok());
    Bytes expected{0x52, 0x4C, 0x00, 0x00, 0x01, 0x00, 0x01,
                   0x00, 0x01, 0x00, 0x1E, 0x00, 0x1F, 0xF8};
    expected.insert(expected.end(), 30, 0x00);
    expected.insert(expected.end(), {0xFE, 0x00, 0x01});
    EXPECT_EQ(e->bytes, expected);
    EXPECT_EQ(e->colourCount, 1u);
}

struct StreamCase {
    const char* name;
    TestPicture picture;
    Bytes stream;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(EncodeStream, WritesTheTokens) {
    EXPECT_EQ(encodeStream(GetParam().picture), GetParam().stream);
}

std::vector<ColourWord> row(std::initializer_list<std::pair<ColourWord, int>> runs) {
    std::vector<ColourWord> out;
    for (auto [w, n] : runs)
        out.insert(out.end(), static_cast<std::size_t>(n), w);
    return out;
}

// GCC 12 at -O3 warns that these temporaries' vectors may be used
// uninitialized while they are copied into the generator: they are all
// initialized (a false positive of its inlining).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
INSTANTIATE_TEST_SUITE_P(
    Rows, EncodeStream,
    ::testing::Values(
        StreamCase{"MiddleBlackRunIsShort", {3, 1, {K, K, R}}, {0xFF, 0x02, 0xFE, 0x01, 0x01}},
        StreamCase{"LastBlackRunIsLong", {3, 1, {R, K, K}}, {0xFE, 0x01, 0x01, 0xFE, 0x00, 0x02}},
        StreamCase{
            "EachRowStartsAFreshRun", {2, 2, {R, R, R, R}}, {0xFE, 0x01, 0x02, 0xFE, 0x01, 0x02}},
        StreamCase{"LongRunsSplitAt255",
                   {600, 1, row({{R, 600}})},
                   {0xFE, 0x01, 0xFF, 0xFE, 0x01, 0xFF, 0xFE, 0x01, 0x5A}},
        StreamCase{"LongBlackRunsSplit",
                   {900, 1, row({{K, 600}, {R, 300}})},
                   {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5A, 0xFE, 0x01, 0xFF, 0xFE, 0x01, 0x2D}},
        StreamCase{"OnlyTheFinalPieceOfARowEndTakesTheLongForm",
                   {301, 1, row({{R, 1}, {K, 300}})},
                   {0xFE, 0x01, 0x01, 0xFF, 0xFF, 0xFE, 0x00, 0x2D}}),
    [](const auto& tc) { return std::string(tc.param.name); });
#pragma GCC diagnostic pop

TEST(Encoder, ChannelsThatPackAlikeShareOneEntry) {
    // The middle pixel, every low bit set, is read with the next pixel's
    // first byte (the ends of a row are read apart).
    const std::uint8_t bgr[] = {0, 0, 248, 7, 3, 255, 0, 0, 248};
    const auto e = rle::RleEncoder::encode(rle::Bgr24View{3, 1, bgr, 9});
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->colourCount, 2u);
    EXPECT_EQ(streamOf(e.value()), (Bytes{0xFE, 0x01, 0x03}));
}

TEST(Encoder, PaletteFollowsScanOrderTopRowFirst) {
    const auto e = test::encodePicture({2, 2, {G, R, B, G}});
    ASSERT_TRUE(e.ok());
    const Bytes palette(e->bytes.begin() + 12, e->bytes.begin() + 20);
    EXPECT_EQ(palette, (Bytes{0x1F, 0xF8, 0xE0, 0x07, 0x00, 0xF8, 0x1F, 0x00}));
}

TEST(Encoder, ReachesHighIndicesThroughTheBase) {
    // One row of 300 distinct colours, then slot 5 again; a second row that
    // starts with slot 2 relies on the base being back at 0.
    TestPicture p{302, 2, {}};
    for (std::uint16_t i = 1; i <= 300; ++i)
        p.words.push_back(static_cast<ColourWord>(i));
    p.words.push_back(5);
    p.words.push_back(300);
    p.words.insert(p.words.end(), 302, 2);
    const auto e = test::encodePicture(p);
    ASSERT_TRUE(e.ok());
    const Bytes s = streamOf(e.value());
    // Slot 256 is the 256th colour: FD 00 01 then FE 00 01; slot 257 keeps the base.
    const Bytes slot256{0xFD, 0x00, 0x01, 0xFE, 0x00, 0x01, 0xFE, 0x01, 0x01};
    EXPECT_NE(std::search(s.begin(), s.end(), slot256.begin(), slot256.end()), s.end());
    // Back to slot 5 needs the base at 0 again; the row ends on slot 300.
    const Bytes tail{0xFD, 0x00, 0x00, 0xFE, 0x05, 0x01, 0xFD, 0x00, 0x01,
                     0xFE, 0x2C, 0x01, 0xFE, 0x02, 0xFF, 0xFE, 0x02, 0x2F};
    ASSERT_GE(s.size(), tail.size());
    EXPECT_TRUE(
        std::equal(tail.begin(), tail.end(), s.end() - static_cast<std::ptrdiff_t>(tail.size())));
    EXPECT_EQ(test::decodeOk(e->bytes).pixels, p.words);
}

TEST(Encoder, RefusesWhatTheFormatCannotHold) {
    const std::uint8_t pixel[3] = {};
    EXPECT_EQ(rle::RleEncoder::encode(rle::Bgr24View{65536, 1, pixel, 65536 * 3}).error(),
              rle::Error::SideTooLarge);
    EXPECT_EQ(rle::RleEncoder::encode(rle::Bgr24View{1, 65536, pixel, 3}).error(),
              rle::Error::SideTooLarge);
    EXPECT_EQ(rle::RleEncoder::encode(rle::Bgr24View{4, 1, pixel, 3}).error(),
              rle::Error::BadPicture);

    std::vector<ColourWord> all(65536);
    std::iota(all.begin(), all.end(), ColourWord{0});
    EXPECT_EQ(rle::RleEncoder::encode(rle::WordView{256, 256, all.data(), 256}).error(),
              rle::Error::TooManyColours);

    // One word fewer fits exactly: 65535 entries, black included.
    all.back() = 0;
    const auto fits = rle::RleEncoder::encode(rle::WordView{256, 256, all.data(), 256});
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(fits->colourCount, 65535u);
    EXPECT_EQ(test::decodeOk(fits->bytes).pixels, all);
}

TEST(Encoder, EmptyPictureIsAHeaderPaletteAndGap) {
    const auto e = test::encodePicture({0, 3, {}});
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->bytes.size(), 12u + 2u + 30u);
    EXPECT_TRUE(test::decodeOk(e->bytes).pixels.empty());
}

// The palette words after entry 0, as the file lists them.
std::vector<ColourWord> paletteOf(const rle::EncodedImage& e) {
    std::vector<ColourWord> out;
    for (std::uint32_t i = 1; i < e.colourCount; ++i)
        out.push_back(static_cast<ColourWord>(e.bytes[12 + 2 * i] | e.bytes[13 + 2 * i] << 8));
    return out;
}

TEST(Encoder, GivenPaletteOrderComesFirstThenScanOrder) {
    const TestPicture p{4, 1, {B, R, K, 0x1234}};
    const auto bgr = p.bgr();
    const rle::Bgr24View view{p.width, p.height, bgr.data(), p.width * 3u};
    // Black and the repeated R are passed over; G is kept though no pixel
    // has it; 0x1234 is not listed and comes last.
    const ColourWord order[] = {R, K, G, R, B};
    const auto e = rle::RleEncoder::encode(view, order);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(paletteOf(e.value()), (std::vector<ColourWord>{R, G, B, 0x1234}));
    EXPECT_EQ(streamOf(e.value()),
              (Bytes{0xFE, 0x03, 0x01, 0xFE, 0x01, 0x01, 0xFF, 0x01, 0xFE, 0x04, 0x01}));
    EXPECT_EQ(test::decodeOk(e->bytes).pixels, p.words);

    // The word form takes the same order to the same bytes, and an empty
    // order is the plain encoder.
    const auto words = rle::RleEncoder::encode(rle::WordView{4, 1, p.words.data(), 4}, order);
    ASSERT_TRUE(words.ok());
    EXPECT_EQ(words->bytes, e->bytes);
    const auto plain = rle::RleEncoder::encode(view, {});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->bytes, test::encodePicture(p)->bytes);
}

TEST(Encoder, GivenPaletteLongerThanThePicture) {
    // More listed colours than a 1 x 1 picture could hold, past index 255:
    // the palette is written whole and the pixel reaches its slot.
    std::vector<ColourWord> order;
    for (std::uint16_t i = 1; i <= 400; ++i)
        order.push_back(static_cast<ColourWord>(i));
    const ColourWord pixel = 300;
    const auto e = rle::RleEncoder::encode(rle::WordView{1, 1, &pixel, 1}, order);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->colourCount, 401u);
    EXPECT_EQ(paletteOf(e.value()), order);
    // The stream still begins with a run token, which readers search for.
    EXPECT_EQ(streamOf(e.value()), (Bytes{0xFF, 0x00, 0xFD, 0x00, 0x01, 0xFE, 0x2C, 0x01}));
    EXPECT_EQ(test::decodeOk(e->bytes).pixels, (std::vector<ColourWord>{pixel}));

    // An order that fills the palette (65535 entries with black) leaves no
    // slot for a colour it does not list; an order that overflows it fails.
    std::vector<ColourWord> full(65534);
    std::iota(full.begin(), full.end(), ColourWord{1});
    const ColourWord listed = 65534;
    EXPECT_TRUE(rle::RleEncoder::encode(rle::WordView{1, 1, &listed, 1}, full).ok());
    const ColourWord unlisted = 65535;
    EXPECT_EQ(rle::RleEncoder::encode(rle::WordView{1, 1, &unlisted, 1}, full).error(),
              rle::Error::TooManyColours);
    full.push_back(65535);
    EXPECT_EQ(rle::RleEncoder::encode(rle::WordView{1, 1, &listed, 1}, full).error(),
              rle::Error::TooManyColours);
}

} // namespace
} // namespace tarvo
