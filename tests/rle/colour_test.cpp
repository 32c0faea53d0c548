// Colour preparation before encoding: alpha to index 0, opaque black kept
// visible, and the colour reduction.
#include "colour_reducer.h"
#include "colour_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace tarvo {
namespace {

int distance2(Rgb a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const int dr = a.red - r, dg = a.green - g, db = a.blue - b;
    return dr * dr + dg * dg + db * db;
}

struct PixelCase {
    const char* name;
    std::uint8_t r, g, b, a;
    bool opaqueBlack;
    ColourWord expected;
};

const PixelCase kPixels[] = {
    {"alpha 0", 200, 100, 50, 0, false, 0x0000},
    {"alpha 127, below half", 200, 100, 50, 127, false, 0x0000},
    {"alpha 128, half", 200, 100, 50, 128, false, packColourWord(200, 100, 50)},
    {"alpha 255", 200, 100, 50, 255, false, packColourWord(200, 100, 50)},
    {"transparent with opaque-black", 0, 0, 0, 0, true, 0x0000},
    {"opaque black", 0, 0, 0, 255, false, 0x0000},
    {"opaque black with opaque-black", 0, 0, 0, 255, true, 0x0020},
    {"near black with opaque-black", 7, 3, 7, 200, true, 0x0821},
    {"near black without", 7, 3, 7, 200, false, 0x0000},
    {"a colour with opaque-black", 248, 252, 248, 255, true, 0xFFFF},
};

// One row of every case, in both byte orders and behind a padded stride.
TEST(ColourWords, AlphaAndOpaqueBlack) {
    for (const bool opaqueBlack : {false, true}) {
        std::vector<const PixelCase*> cases;
        for (const PixelCase& c : kPixels)
            if (c.opaqueBlack == opaqueBlack)
                cases.push_back(&c);
        const auto width = static_cast<std::uint32_t>(cases.size());
        const std::size_t stride = std::size_t{width} * 4 + 8;
        std::vector<std::uint8_t> rgba(2 * stride, 0xAB), bgra(2 * stride, 0xAB);
        for (std::uint32_t row = 0; row < 2; ++row)
            for (std::uint32_t x = 0; x < width; ++x) {
                const PixelCase& c = *cases[x];
                std::uint8_t* p = rgba.data() + row * stride + 4 * x;
                std::uint8_t* q = bgra.data() + row * stride + 4 * x;
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
                q[0] = c.b, q[1] = c.g, q[2] = c.r, q[3] = c.a;
            }
        const rle::ColourWordOptions options{.opaqueBlack = opaqueBlack};
        const auto fromRgba = rle::colourWords(
            rle::Rgba32View{width, 2, rgba.data(), stride, rle::ChannelOrder::Rgba}, options);
        const auto fromBgra = rle::colourWords(
            rle::Rgba32View{width, 2, bgra.data(), stride, rle::ChannelOrder::Bgra}, options);
        ASSERT_TRUE(fromRgba.ok());
        ASSERT_TRUE(fromBgra.ok());
        for (std::uint32_t row = 0; row < 2; ++row)
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::size_t i = row * width + x;
                EXPECT_EQ(fromRgba.value()[i], cases[x]->expected) << cases[x]->name;
                EXPECT_EQ(fromBgra.value()[i], cases[x]->expected) << cases[x]->name;
            }
    }
}

TEST(ColourWords, TwentyFourBitPicturesAreOpaque) {
    // blue, green, red: black, a near black, white.
    const std::vector<std::uint8_t> bgr = {0, 0, 0, 7, 3, 7, 255, 255, 255};
    const rle::Bgr24View view{3, 1, bgr.data(), bgr.size()};
    const auto plain = rle::colourWords(view);
    const auto visible = rle::colourWords(view, {.opaqueBlack = true});
    ASSERT_TRUE(plain.ok() && visible.ok());
    EXPECT_EQ(plain.value(), (std::vector<ColourWord>{0x0000, 0x0000, 0xFFFF}));
    EXPECT_EQ(visible.value(), (std::vector<ColourWord>{0x0020, 0x0821, 0xFFFF}));
}

TEST(ColourWords, ShortStrideOrNullBufferIsRefused) {
    const std::vector<std::uint8_t> px(16, 0);
    EXPECT_EQ(rle::colourWords(rle::Rgba32View{4, 1, px.data(), 15}).error(),
              rle::Error::BadPicture);
    EXPECT_EQ(rle::colourWords(rle::Rgba32View{4, 1, nullptr, 16}).error(), rle::Error::BadPicture);
    EXPECT_EQ(rle::colourWords(rle::Bgr24View{2, 1, px.data(), 5}).error(), rle::Error::BadPicture);
}

// Every colour that packs to black gets a word that is not black and that no
// other such word beats, searched over all 65535.
TEST(ColourWords, VisibleWordIsTheNearestThatIsNotBlack) {
    for (std::uint8_t r = 0; r < 8; ++r)
        for (std::uint8_t g = 0; g < 4; ++g)
            for (std::uint8_t b = 0; b < 8; ++b) {
                const ColourWord got = rle::visibleColourWord(r, g, b);
                ASSERT_NE(got, 0);
                int best = 1 << 30;
                for (std::uint32_t w = 1; w < 65536; ++w)
                    best = std::min(
                        best, distance2(expandColourWord(static_cast<ColourWord>(w)), r, g, b));
                EXPECT_EQ(distance2(expandColourWord(got), r, g, b), best)
                    << int{r} << "," << int{g} << "," << int{b};
            }
}

// ---- Reduction ----

struct Words {
    std::uint32_t width = 0, height = 0;
    std::vector<ColourWord> words;
};

// `colours` distinct words besides black, spread over the word space, each
// pixel one of them, every 7th pixel black.
Words distinctColours(std::uint32_t colours) {
    Words p{100, (colours * 8 / 7 + 99) / 100 + 1, {}};
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < p.width * p.height; ++i) {
        if (i % 7 == 3) {
            p.words.push_back(0);
            continue;
        }
        // 40499 shares no factor with 65535: k * 40499 runs through every
        // word but black once.
        p.words.push_back(static_cast<ColourWord>((next % colours) * 40499u % 65535u + 1));
        ++next;
    }
    return p;
}

// A photo-like picture: smooth colour fields with noise, black holes.
Words photo(std::uint32_t width, std::uint32_t height, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    Words p{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            if ((x / 9 + y / 13) % 17 == 0) {
                p.words.push_back(0);
                continue;
            }
            const auto channel = [&](double v) {
                return static_cast<std::uint8_t>(
                    std::clamp(static_cast<int>(v) + noise(random), 0, 255));
            };
            p.words.push_back(
                packColourWord(channel(128 + 120 * std::sin(x * 0.031) * std::cos(y * 0.017)),
                               channel(255.0 * x / width), channel(255.0 * (height - y) / height)));
        }
    return p;
}

std::uint32_t count(const Words& p) {
    return rle::countColours({p.width, p.height, p.words.data(), p.width});
}

// Black pixels stay black and no other pixel becomes black.
bool sameBlack(const Words& a, const Words& b) {
    for (std::size_t i = 0; i < a.words.size(); ++i)
        if ((a.words[i] == 0) != (b.words[i] == 0))
            return false;
    return true;
}

double psnr(const Words& a, const Words& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.words.size(); ++i) {
        const Rgb x = expandColourWord(a.words[i]), y = expandColourWord(b.words[i]);
        sum += distance2(x, y.red, y.green, y.blue);
    }
    return 10 * std::log10(255.0 * 255 * 3 * static_cast<double>(a.words.size()) / sum);
}

TEST(ColourReducer, CountsDistinctWordsBesidesBlack) {
    const std::vector<ColourWord> words = {0, 5, 5, 0xFFFF, 0, 7};
    EXPECT_EQ(rle::countColours({3, 2, words.data(), 3}), 3u);
    EXPECT_EQ(count(distinctColours(3000)), 3000u);
}

struct ReduceCase {
    const char* name;
    Words picture;
    std::uint32_t maxColours;
    bool untouched;
};

TEST(ColourReducer, PicturesWithinTheCountAreUntouchedOthersReduced) {
    const ReduceCase cases[] = {
        {"2999 colours, at most 3000", distinctColours(2999), 3000, true},
        {"exactly 3000", distinctColours(3000), 3000, true},
        {"3001", distinctColours(3001), 3000, false},
        {"photo at 3000", photo(320, 240, 1), 3000, false},
        {"photo at 256", photo(320, 240, 2), 256, false},
        {"photo at 64", photo(320, 240, 3), 64, false},
        {"photo at 1", photo(64, 48, 4), 1, false},
    };
    for (const ReduceCase& c : cases) {
        for (const bool dither : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (dither ? ", dithered" : ", not dithered"));
            Words out = c.picture;
            const auto result =
                rle::reduceColours(out.words, out.width, out.height, {c.maxColours, dither});
            EXPECT_EQ(result.coloursBefore, count(c.picture));
            EXPECT_EQ(result.coloursAfter, count(out));
            if (c.untouched) {
                EXPECT_EQ(out.words, c.picture.words);
                continue;
            }
            EXPECT_LE(count(out), c.maxColours);
            EXPECT_TRUE(sameBlack(c.picture, out));
            // The same picture gives the same words.
            Words again = c.picture;
            rle::reduceColours(again.words, again.width, again.height, {c.maxColours, dither});
            EXPECT_EQ(again.words, out.words);
        }
    }
}

// The palette follows the picture: a photo reduced to 256 colours keeps far
// more of it than the 256 colours of a fixed grid (3 bits red and green, 2
// blue) would, and more colours keep more.
TEST(ColourReducer, QualityGrowsWithTheColours) {
    const Words original = photo(320, 240, 5);
    Words grid = original;
    for (ColourWord& w : grid.words)
        if (w != 0) {
            const Rgb c = expandColourWord(w);
            w = packColourWord(static_cast<std::uint8_t>((c.red & 0xE0) + 16),
                               static_cast<std::uint8_t>((c.green & 0xE0) + 16),
                               static_cast<std::uint8_t>((c.blue & 0xC0) + 32));
            w = w == 0 ? 1 : w;
        }
    double previous = 0;
    for (const std::uint32_t n : {64u, 256u, 3000u}) {
        Words out = original;
        rle::reduceColours(out.words, out.width, out.height, {n, false});
        const double quality = psnr(original, out);
        EXPECT_GT(quality, previous) << n;
        if (n == 256) {
            EXPECT_GT(quality, psnr(original, grid) + 3) << "256 colours";
        }
        previous = quality;
    }
}

// Error diffusion keeps each area's mean colour: in a ramp of red reduced to
// 8 colours, each band of one colour word, taken down the whole picture,
// averages close to its own colour with dithering, where the nearest colour
// alone is off by up to half the palette's spacing.
TEST(ColourReducer, DitheringKeepsTheMeanColourOfEachArea) {
    Words ramp{256, 64, {}};
    for (std::uint32_t y = 0; y < ramp.height; ++y)
        for (std::uint32_t x = 0; x < ramp.width; ++x)
            ramp.words.push_back(packColourWord(static_cast<std::uint8_t>(x), 128, 64));
    const auto worstBand = [&](bool dither) {
        Words out = ramp;
        rle::reduceColours(out.words, out.width, out.height, {8, dither});
        EXPECT_LE(count(out), 8u);
        double worst = 0;
        // The end bands lie outside the palette's range, which no mix of its
        // colours reaches.
        for (std::uint32_t band = 32; band + 32 < ramp.width; band += 8) {
            double got = 0;
            for (std::uint32_t y = 0; y < ramp.height; ++y)
                for (std::uint32_t x = band; x < band + 8; ++x)
                    got += expandColourWord(out.words[y * ramp.width + x]).red;
            worst = std::max(worst, std::abs(got / (8 * ramp.height) - band));
        }
        return worst;
    };
    const double dithered = worstBand(true);
    const double plain = worstBand(false);
    EXPECT_LT(dithered, 4.0);
    EXPECT_GE(plain, 12.0);
}

// Smooth gradients along both axes, reduced to 16 colours with dithering,
// show few flat patches: 8 x 8 blocks of one colour where the input varies
// and lies within the range of the colours the result has (beyond that
// range, past the palette's outermost colours, no mix reaches the input and
// one colour is the best there is). With the error each pixel takes held to
// a fixed bound, colours farther apart than twice the bound were never
// mixed, and the gradients showed flat rectangles: 26 and 16 such blocks.
TEST(ColourReducer, DitheredGradientsHaveFewFlatPatches) {
    struct Gradient {
        const char* name;
        ColourWord (*word)(std::uint32_t x, std::uint32_t y);
    };
    const Gradient gradients[] = {
        {"red across, green and blue down",
         [](std::uint32_t x, std::uint32_t y) {
             return packColourWord(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(255 - y),
                                   static_cast<std::uint8_t>(255 - (x + y) / 2));
         }},
        {"red to green across, blue down",
         [](std::uint32_t x, std::uint32_t y) {
             return packColourWord(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(255 - x),
                                   static_cast<std::uint8_t>(y));
         }},
    };
    constexpr std::uint32_t kSide = 256, kBlock = 8;
    for (const Gradient& g : gradients) {
        SCOPED_TRACE(g.name);
        Words ramp{kSide, kSide, {}};
        for (std::uint32_t y = 0; y < kSide; ++y)
            for (std::uint32_t x = 0; x < kSide; ++x)
                ramp.words.push_back(g.word(x, y));
        Words out = ramp;
        rle::reduceColours(out.words, out.width, out.height, {16, true});
        ASSERT_LE(count(out), 16u);
        Rgb lowest{255, 255, 255}, highest{0, 0, 0};
        for (const ColourWord w : out.words) {
            const Rgb c = expandColourWord(w);
            lowest = {std::min(lowest.red, c.red), std::min(lowest.green, c.green),
                      std::min(lowest.blue, c.blue)};
            highest = {std::max(highest.red, c.red), std::max(highest.green, c.green),
                       std::max(highest.blue, c.blue)};
        }
        const auto reachable = [&](ColourWord w) {
            const Rgb c = expandColourWord(w);
            return c.red >= lowest.red && c.red <= highest.red && c.green >= lowest.green &&
                   c.green <= highest.green && c.blue >= lowest.blue && c.blue <= highest.blue;
        };
        int flat = 0;
        for (std::uint32_t top = 0; top < kSide; top += kBlock)
            for (std::uint32_t left = 0; left < kSide; left += kBlock) {
                const std::size_t corner = std::size_t{top} * kSide + left;
                bool oneColour = true, inRange = true, varies = false;
                for (std::uint32_t y = top; y < top + kBlock; ++y)
                    for (std::uint32_t x = left; x < left + kBlock; ++x) {
                        const std::size_t i = std::size_t{y} * kSide + x;
                        oneColour = oneColour && out.words[i] == out.words[corner];
                        inRange = inRange && reachable(ramp.words[i]);
                        varies = varies || ramp.words[i] != ramp.words[corner];
                    }
                flat += oneColour && inRange && varies;
            }
        EXPECT_LE(flat, 12) << "flat blocks of " << (kSide / kBlock) * (kSide / kBlock);
    }
}

TEST(ColourReducer, CountsOutsideTheRangeAreClamped) {
    const Words p = distinctColours(300);
    Words zero = p;
    rle::reduceColours(zero.words, zero.width, zero.height, {0, true});
    EXPECT_EQ(count(zero), 1u);
    EXPECT_TRUE(sameBlack(p, zero));
    Words huge = p;
    rle::reduceColours(huge.words, huge.width, huge.height, {1u << 20, true});
    EXPECT_EQ(huge.words, p.words);
    // Fewer words than the size states: nothing is done.
    Words cut = p;
    cut.words.pop_back();
    const auto result = rle::reduceColours(cut.words, p.width, p.height, {10, true});
    EXPECT_EQ(result.coloursBefore, 0u);
    EXPECT_EQ(std::vector<ColourWord>(cut.words),
              std::vector<ColourWord>(p.words.begin(), p.words.end() - 1));
}

} // namespace
} // namespace tarvo
