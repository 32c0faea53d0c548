// The plug-in's picture rules without GIMP, over every fuzz corpus: each
// file the decoder reads becomes a picture that shows the decoder's pixels,
// black transparent, through a colour map GIMP can hold. GIMP starts a
// plug-in afresh for every file, so gimp_plugin_test sends only the
// decoder's damaged files through GIMP itself.
#include "gimp_picture.h"
#include "rle_decoder.h"
#include "rle_stream.h"
#include "rle_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarvo::test::Bytes;

TEST(GimpPicture, EveryCorpusFileShowsTheDecodersPixels) {
    std::size_t pictures = 0;
    for (const auto& entry : fs::recursive_directory_iterator(TARVO_FUZZ_DIR)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().string());
        const Bytes bytes = tarvo::test::readFile(entry.path());
        const auto decoded = tarvo::rle::RleDecoder().decode(bytes);
        if (!decoded)
            continue;
        ++pictures;
        const auto picture = tarvo::gimp::editorPicture(decoded.value(), bytes);
        ASSERT_EQ(picture.width, decoded->width);
        ASSERT_EQ(picture.height, decoded->height);
        // Indexed exactly when the palette and the colours the raster
        // adds to it (white where nothing was painted) fit a colour map.
        // The palette as the decoder reads it: cut off by the end, black.
        const tarvo::rle::detail::ByteReader in(bytes);
        std::set<tarvo::ColourWord> inPalette{tarvo::rle::kBlackWord};
        for (std::uint32_t i = 1; i < decoded->colourCount; ++i)
            inPalette.insert(in.word(12 + 2 * std::uint64_t{i}));
        std::set<tarvo::ColourWord> added;
        for (const tarvo::ColourWord w : decoded->pixels)
            if (!inPalette.count(w))
                added.insert(w);
        const std::size_t entries = std::max<std::size_t>(decoded->colourCount, 1) + added.size();
        EXPECT_EQ(picture.indexed, decoded->colourCount <= 256 && entries <= 256);
        const std::size_t colours = picture.colourMap.size() / 3;
        if (picture.indexed) {
            EXPECT_EQ(colours, entries);
        }
        const std::size_t size = picture.indexed ? 2 : 4;
        ASSERT_EQ(picture.pixels.size(), decoded->pixels.size() * size);
        for (std::size_t i = 0; i < decoded->pixels.size(); ++i) {
            const tarvo::ColourWord w = decoded->pixels[i];
            const tarvo::Rgb c = tarvo::expandColourWord(w);
            const std::uint8_t* p = &picture.pixels[i * size];
            tarvo::Rgb shown;
            std::uint8_t alpha = 0;
            if (picture.indexed) {
                ASSERT_LT(p[0], colours);
                shown = {picture.colourMap[p[0] * 3u], picture.colourMap[p[0] * 3u + 1],
                         picture.colourMap[p[0] * 3u + 2]};
                alpha = p[1];
            } else {
                shown = {p[0], p[1], p[2]};
                alpha = p[3];
            }
            ASSERT_EQ(shown, c) << "pixel " << i;
            ASSERT_EQ(alpha, w == tarvo::rle::kBlackWord ? 0 : 255) << "pixel " << i;
        }
    }
    EXPECT_GT(pictures, 0u);
}

} // namespace

namespace tarvo::gimp {
namespace {

// The open dialog's preview has the opened picture's transparency: black,
// index 0, has alpha 0, at its own size and scaled.
TEST(GimpPreview, IndexZeroIsTransparentAsInTheOpenedPicture) {
    rle::DecodedImage d;
    d.width = 4;
    d.height = 2;
    d.pixels = {0xF800, 0x0000, 0x0000, 0x07E0, 0x0000, 0x0000, 0x0000, 0x0000};
    const rle::Thumbnail same = previewPicture(d, 16);
    ASSERT_EQ(same.channels, 4);
    ASSERT_EQ(same.width, 4u);
    const std::vector<std::uint8_t> expected{248, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 252, 0, 255,
                                             0,   0, 0, 0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0, 0};
    EXPECT_EQ(same.pixels, expected);
    // Halved: the right half of the top row is half green, half transparent.
    const rle::Thumbnail half = previewPicture(d, 2);
    ASSERT_EQ(half.width, 2u);
    ASSERT_EQ(half.height, 1u);
    // One opaque pixel of four on each side; the colour is the opaque
    // pixel's, not darkened by the transparent ones.
    EXPECT_NEAR(half.pixels[3], 64, 1);
    EXPECT_NEAR(half.pixels[7], 64, 1);
    EXPECT_NEAR(half.pixels[5], 252, 1);
}

} // namespace
} // namespace tarvo::gimp
