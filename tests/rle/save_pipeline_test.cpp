// The save pipeline: every kind of source gives the encoder's bytes of the
// same words, the colour rules and the reduction are those of their own
// functions, the counts a front end asks with, and the words it asks in.
#include "save_messages.h"
#include "save_pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using rle::PixelSource;

// A picture in every source layout: `words` distinct colours besides black
// spread over the word space, and some black pixels when asked, with
// padded rows. Its colours are display colours, so each layout packs to
// the same words.
struct Layouts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<ColourWord> words; // width x height, no padding
    // Each 24- and 32-bit buffer holds height rows at the strides sourcesOf repeats (width*3+5 and
    // width*4+8 bytes), and the bytes past each row are set to 0x5A.
    std::vector<std::uint8_t> bgr, rgba, bgra;
    // Rows are width+3 words long, and the three words past each row are 0x1234, so a reader that
    // strays into the padding gives a wrong word.
    std::vector<ColourWord> paddedWords;
};

// The colour words cycle through `colours` values in order, one non-black pixel after another, so
// each one appears whenever there are more coloured pixels than colours. For example, 100x40 with
// black leaves 4000 - 571 = 3429 coloured pixels, which is enough for 2999 or 3000 colours.
Layouts layouts(std::uint32_t width, std::uint32_t height, std::uint32_t colours, bool black) {
    Layouts l;
    l.width = width;
    l.height = height;
    const std::size_t pixels = std::size_t{width} * height;
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        // When black is asked for, every seventh pixel from index 3 is black, and `next` does not
        // advance on it, so black never takes a colour's turn.
        const bool isBlack = black && i % 7 == 3;
        // (k % colours) * 40499 % 65535 + 1 lies in 1..65535 and is never 0: k = 0 gives 1, and k
        // = 1 gives 40500.
        l.words.push_back(isBlack
                              ? rle::kBlackWord
                              : static_cast<ColourWord>((next++ % colours) * 40499 % 65535 + 1));
    }
    // The strides are longer than a row, so a source must step by the stride, not by the width, to
    // reach the same pixels.
    const std::size_t bgrStride = std::size_t{width} * 3 + 5,
                      quadStride = std::size_t{width} * 4 + 8;
    l.bgr.assign(bgrStride * height, 0x5A);
    l.rgba.assign(quadStride * height, 0x5A);
    l.bgra.assign(quadStride * height, 0x5A);
    l.paddedWords.assign((std::size_t{width} + 3) * height, 0x1234);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const ColourWord w = l.words[std::size_t{y} * width + x];
            // Each layout stores the expanded form of the colour word, so packing it back must
            // give that same word.
            const Rgb c = expandColourWord(w);
            std::uint8_t* b = l.bgr.data() + y * bgrStride + 3 * x;
            b[0] = c.blue, b[1] = c.green, b[2] = c.red;
            std::uint8_t* p = l.rgba.data() + y * quadStride + 4 * x;
            // Alpha 255 is opaque, so no alpha rule turns these pixels into index 0.
            p[0] = c.red, p[1] = c.green, p[2] = c.blue, p[3] = 255;
            std::uint8_t* q = l.bgra.data() + y * quadStride + 4 * x;
            q[0] = c.blue, q[1] = c.green, q[2] = c.red, q[3] = 255;
            l.paddedWords[std::size_t{y} * (width + 3) + x] = w;
        }
    return l;
}

// These strides must match the ones layouts() filled, or the sources would read the padding as
// pixels. The four sources are 24-bit BGR, 32-bit in both channel orders, and colour words.
std::vector<PixelSource> sourcesOf(const Layouts& l) {
    const std::size_t bgrStride = std::size_t{l.width} * 3 + 5,
                      quadStride = std::size_t{l.width} * 4 + 8;
    return {
        rle::Bgr24View{l.width, l.height, l.bgr.data(), bgrStride},
        rle::Rgba32View{l.width, l.height, l.rgba.data(), quadStride, rle::ChannelOrder::Rgba},
        rle::Rgba32View{l.width, l.height, l.bgra.data(), quadStride, rle::ChannelOrder::Bgra},
        rle::WordView{l.width, l.height, l.paddedWords.data(), std::size_t{l.width} + 3},
    };
}

struct PictureCase {
    const char* name;
    std::uint32_t width, height, colours;
    bool black;
};

// Few colours; just fitting the 3000-entry readers with black and without;
// one over; many more (as a photo has).
const PictureCase kPictures[] = {
    {"few colours and black", 31, 9, 5, true},
    {"2999 and black: fits", 100, 40, 2999, true},
    {"3000 without black: does not fit", 100, 40, 3000, false},
    {"3000 and black: does not fit", 100, 40, 3000, true},
    {"6616 and black", 128, 70, 6616, true},
};

// For each picture, every layout must prepare to the same words and counts and save to the plain
// encoder's bytes. With reduction, each must save to the bytes of reduceColours followed by the
// encoder.
TEST(SavePipeline, EverySourceGivesTheEncodersBytesAndTheCounts) {
    for (const PictureCase& c : kPictures) {
        SCOPED_TRACE(c.name);
        const Layouts l = layouts(c.width, c.height, c.colours, c.black);
        const auto plain =
            rle::RleEncoder::encode(rle::WordView{l.width, l.height, l.words.data(), l.width});
        ASSERT_TRUE(plain.ok());
        // The reduction runs on a copy, so l.words stays the picture each source holds.
        const auto reduced = [&] {
            std::vector<ColourWord> w = l.words;
            rle::reduceColours(w, l.width, l.height, rle::kFitLegacyReaders);
            return rle::RleEncoder::encode(rle::WordView{l.width, l.height, w.data(), l.width})
                .value();
        }();
        // Entry 0 is always in the palette, black or not, hence the + 1. As the case names have
        // it, 2999 colours make 3000 entries and fit, while 3000 make 3001 and do not.
        const bool fits = c.colours + 1 <= rle::kLegacyPaletteLimit;
        for (const PixelSource& source : sourcesOf(l)) {
            // The source's alternative index tells which layout a failure came from.
            SCOPED_TRACE(source.index());
            auto prepared = rle::preparePicture(source);
            ASSERT_TRUE(prepared.ok());
            EXPECT_EQ(prepared->colours.besidesBlack, c.colours);
            EXPECT_EQ(prepared->colours.hasBlack, c.black);
            EXPECT_EQ(prepared->colours.fitsLegacyReaders(), fits);
            EXPECT_EQ(prepared->words, (rle::Raster(l.words.begin(), l.words.end())));

            // Without options nothing is reduced: the before and after counts are both colours +
            // 1, and the bytes are the plain encoder's.
            const auto all = rle::savePicture(source);
            ASSERT_TRUE(all.ok());
            EXPECT_EQ(all->bytes, plain->bytes);
            EXPECT_EQ(all->entriesBefore, c.colours + 1);
            EXPECT_EQ(all->entriesAfter, c.colours + 1);
            EXPECT_EQ(all->fitsLegacyReaders(), fits);

            // The reduction must always end within the legacy limit while still reporting the
            // count it started from.
            rle::SaveOptions reduce;
            reduce.reduce = rle::kFitLegacyReaders;
            const auto fitted = rle::savePicture(source, reduce);
            ASSERT_TRUE(fitted.ok());
            EXPECT_EQ(fitted->bytes, reduced.bytes);
            EXPECT_EQ(fitted->entriesBefore, c.colours + 1);
            EXPECT_TRUE(fitted->fitsLegacyReaders());
            // A picture that fits is left as it is.
            if (fits) {
                EXPECT_EQ(fitted->bytes, plain->bytes);
            }
        }
    }
}

// There is one pixel per alpha case. 127 is below half of 255 and 0 is fully transparent, so with
// alphaToIndexZero both the green and the blue pixel become 0x0000.
TEST(SavePipeline, AlphaOpaqueBlackAndPaletteOrderAreTheirFunctionsRules) {
    // red, half-transparent green, opaque black, transparent blue
    const std::uint8_t rgba[] = {248, 0, 0, 255, 0, 252, 0, 127, 0, 0, 0, 255, 0, 0, 248, 0};
    const rle::Rgba32View view{4, 1, rgba, 16, rle::ChannelOrder::Rgba};
    struct Case {
        const char* name;
        bool alphaToIndexZero, opaqueBlack;
        std::vector<ColourWord> words;
    };
    // opaqueBlack turns the opaque black pixel into 0x0020 rather than 0x0000, which keeps it
    // apart from the black word. The red pixel is 0xF800 in every case.
    const Case cases[] = {
        {"alpha below half to index 0", true, false, {0xF800, 0x0000, 0x0000, 0x0000}},
        {"and opaque black kept", true, true, {0xF800, 0x0000, 0x0020, 0x0000}},
        {"alpha ignored", false, false, {0xF800, 0x07E0, 0x0000, 0x001F}},
        {"alpha ignored, opaque black kept", false, true, {0xF800, 0x07E0, 0x0020, 0x001F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rle::SaveOptions options;
        options.alphaToIndexZero = c.alphaToIndexZero;
        options.opaqueBlack = c.opaqueBlack;
        const auto prepared = rle::preparePicture(view, options);
        ASSERT_TRUE(prepared.ok());
        EXPECT_EQ(std::vector<ColourWord>(prepared->words.begin(), prepared->words.end()), c.words);
        const auto saved = rle::savePicture(view, options);
        ASSERT_TRUE(saved.ok());
        EXPECT_EQ(saved->bytes,
                  rle::RleEncoder::encode(rle::WordView{4, 1, c.words.data(), 4}).value().bytes);
    }
    // The palette order is the encoder's.
    const std::vector<ColourWord> order{0x001F, 0x1234, 0xF800};
    rle::SaveOptions ordered;
    ordered.alphaToIndexZero = false;
    // The order names 0x1234, which is absent from the picture, and leaves out 0x07E0. Whatever
    // the encoder does with that, savePicture must pass the order through and give the same bytes.
    ordered.paletteOrder = order;
    const std::vector<ColourWord> words{0xF800, 0x07E0, 0x0000, 0x001F};
    EXPECT_EQ(rle::savePicture(view, ordered).value().bytes,
              rle::RleEncoder::encode(rle::WordView{4, 1, words.data(), 4}, order).value().bytes);
}

TEST(SavePipeline, PicturesItCannotTakeAreErrors) {
    const std::uint8_t pixel[4] = {};
    struct Case {
        const char* name;
        PixelSource source;
        rle::Error error;
    };
    // Width 65536 does not fit the 16-bit header field. Even with height 0 and null rows, the
    // expected error is SideTooLarge, not BadPicture.
    const Case cases[] = {
        {"null rows", rle::Bgr24View{2, 2, nullptr, 6}, rle::Error::BadPicture},
        {"stride shorter than a row", rle::Rgba32View{2, 1, pixel, 4, rle::ChannelOrder::Rgba},
         rle::Error::BadPicture},
        {"word stride shorter than a row",
         rle::WordView{2, 1, reinterpret_cast<const ColourWord*>(pixel), 1},
         rle::Error::BadPicture},
        {"wider than the header holds", rle::WordView{65536, 0, nullptr, 65536},
         rle::Error::SideTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = rle::savePicture(c.source);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), c.error);
    }
    // No pixels at all: the format's empty file.
    const auto empty = rle::savePicture(rle::Bgr24View{});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->bytes, rle::RleEncoder::encode(rle::Bgr24View{}).value().bytes);
    // No case here makes the conversion run out of memory, so that error is checked by its message
    // text alone.
    EXPECT_EQ(std::string(rle::errorMessage(rle::Error::OutOfMemory)),
              "not enough memory to convert the picture");
}

TEST(SaveMessages, TheQuestionNamesBlackOnlyWhenThePictureHasIt) {
    struct Case {
        rle::ColourCount colours;
        std::string question;
    };
    // ColourCount holds the count besides black and whether black is present. Both cases total
    // 5136 entries, but only the one with black says "black included"; the other says the file
    // adds black as entry 0.
    const Case cases[] = {
        {{5135, true},
         "This picture has 5136 colours, black included. Programs of the Tarvo software show at "
         "most 3000: in a file of more, some pixels show wrong colours there."},
        {{5135, false},
         "This picture has 5135 colours; its file holds black too, as entry 0, 5136 in all. "
         "Programs of the Tarvo software show at most 3000: in a file of more, some pixels show "
         "wrong colours there."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rle::colourQuestion(c.colours), c.question);
    // 6617 is the entry count of 6616 colours plus black, as in the last picture of kPictures.
    EXPECT_EQ(rle::paletteWarning(6617),
              "6617 palette entries, more than readers with a 3000-entry table can show");
    // The expected text is built from the constant, so the number in the answer follows
    // kLegacyPaletteLimit.
    EXPECT_EQ(std::string(rle::reduceAnswer()),
              "Reduce to " + std::to_string(rle::kLegacyPaletteLimit) + " colours");
}

} // namespace
} // namespace tarvo
