// The thumbnail made from the tokens and the scan of `info` against the full
// decode: a thumbnail must be the area average of exactly the picture the
// decoder gives, and the scan must report what the decoder reports, on
// random token streams (realigned, cut short, overfull, with base tokens and
// runs across rows), on what the encoder writes and on every prefix of a file.
#include "area_scaler.h"
#include "decode_into.h"
#include "rle_stream.h"
#include "rle_test_util.h"
#include "rle_thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <string>

namespace tarvo {
namespace {

using test::Bytes;
using test::decodeOk;
using test::rleFile;

// The area average of a picture of colour words, computed the plain way: each
// source pixel is laid over the target in target units (a target pixel is
// 1 × 1) and adds its colour times the area it shares with each target pixel.
std::vector<double> referenceScale(const std::vector<ColourWord>& words, std::uint32_t width,
                                   std::uint32_t height, rle::ThumbnailSize target) {
    std::vector<double> sums(std::size_t{target.width} * target.height * 3, 0.0);
    const double sx = static_cast<double>(target.width) / width;
    const double sy = static_cast<double>(target.height) / height;
    // The target pixels [first, last] that [from, to) overlaps, and how much.
    auto spread = [](double from, double to, auto&& f) {
        for (auto i = static_cast<std::uint32_t>(std::floor(from)); i < to; ++i) {
            const double overlap = std::min<double>(to, i + 1) - std::max<double>(from, i);
            if (overlap > 1e-12)
                f(i, overlap);
        }
    };
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgb c = expandColourWord(words[std::size_t{y} * width + x]);
            spread(y * sy, (y + 1) * sy, [&](std::uint32_t j, double oy) {
                spread(x * sx, (x + 1) * sx, [&](std::uint32_t i, double ox) {
                    double* s = &sums[(std::size_t{j} * target.width + i) * 3];
                    s[0] += c.red * ox * oy;
                    s[1] += c.green * ox * oy;
                    s[2] += c.blue * ox * oy;
                });
            });
        }
    return sums;
}

// Expects the thumbnail of `file` within `limit` to be the area average of
// its full decode, each channel within rounding.
void expectThumbnailOfDecode(const Bytes& file, std::uint32_t limit, const std::string& what) {
    SCOPED_TRACE(what + ", limit " + std::to_string(limit));
    const auto full = decodeOk(file);
    const auto thumb = rle::decodeThumbnail(file, limit);
    ASSERT_TRUE(thumb.ok());
    if (full.width == 0 || full.height == 0) {
        EXPECT_TRUE(thumb->pixels.empty());
        EXPECT_EQ(thumb->width, full.width);
        EXPECT_EQ(thumb->height, full.height);
        return;
    }
    const rle::ThumbnailSize size = rle::thumbnailSize(full.width, full.height, limit);
    ASSERT_EQ(thumb->width, size.width);
    ASSERT_EQ(thumb->height, size.height);
    ASSERT_EQ(thumb->channels, 3);
    const std::vector<ColourWord> words(full.pixels.begin(), full.pixels.end());
    const auto expected = referenceScale(words, full.width, full.height, size);
    ASSERT_EQ(thumb->pixels.size(), expected.size());
    int wrong = 0;
    for (std::size_t i = 0; i < expected.size() && wrong < 5; ++i)
        if (std::abs(thumb->pixels[i] - expected[i]) > 0.51) {
            ADD_FAILURE() << "channel " << i % 3 << " of pixel (" << (i / 3) % size.width << ", "
                          << (i / 3) / size.width << "): " << int{thumb->pixels[i]} << ", expected "
                          << expected[i];
            ++wrong;
        }
}

void expectScanMatchesDecode(const Bytes& file, const std::string& what) {
    SCOPED_TRACE(what);
    const auto full = decodeOk(file);
    const auto scan = rle::scanStream(file);
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(scan->header.width, full.width);
    EXPECT_EQ(scan->header.height, full.height);
    EXPECT_EQ(scan->header.colourCount, full.colourCount);
    EXPECT_EQ(scan->header.gapLength, full.gapLength);
    EXPECT_EQ(scan->streamStart, full.streamStart);
    EXPECT_EQ(scan->realigned, full.realigned);
    EXPECT_EQ(scan->restartOffset, full.restartOffset);
}

// A random stream of every kind of token: literals (some before the first
// run, which the search skips), runs of up to 255 pixels that cross rows,
// black tokens, base tokens (some far past the palette), empty runs, and a
// pixel count that falls short of the picture, fills it or overruns it.
Bytes randomFile(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const std::uint32_t widths[] = {1, 2, 3, 5, 17, 64, 255, 256, 301};
    const std::uint32_t heights[] = {1, 2, 7, 33, 120};
    const auto width = static_cast<std::uint16_t>(widths[pick(9)]);
    const auto height = static_cast<std::uint16_t>(heights[pick(5)]);
    std::vector<ColourWord> palette(1 + pick(400), rle::kEntryZeroWord);
    for (std::size_t i = 1; i < palette.size(); ++i)
        palette[i] = static_cast<ColourWord>(rng());
    const std::uint64_t pixels = std::uint64_t{width} * height;
    // About the picture's pixels, give or take a quarter.
    const std::uint64_t target = pixels * (3 + pick(3)) / 4 + pick(8);
    Bytes gap(pick(4), 0);
    Bytes s;
    for (std::uint32_t i = pick(6); i > 0; --i)
        s.push_back(static_cast<std::uint8_t>(1 + pick(0xFC)));
    std::uint64_t placed = 0;
    while (placed < target) {
        const std::uint32_t kind = pick(20);
        if (kind < 9) {
            const std::uint32_t n = pick(4) == 0 ? pick(256) : 1 + pick(12);
            s.insert(s.end(), {rle::kOpRun, static_cast<std::uint8_t>(pick(256)),
                               static_cast<std::uint8_t>(n)});
            placed += n;
        } else if (kind < 14) {
            s.push_back(static_cast<std::uint8_t>(1 + pick(0xFC)));
            placed += 1;
        } else if (kind < 15) {
            s.push_back(rle::kOpBlackPixel);
            placed += 1;
        } else if (kind < 17) {
            const std::uint32_t n = pick(256);
            s.insert(s.end(), {rle::kOpBlackRun, static_cast<std::uint8_t>(n)});
            placed += n;
        } else {
            const std::uint32_t base = pick(8) == 0 ? pick(65536) : pick(400);
            s.insert(s.end(), {rle::kOpBaseOffset, static_cast<std::uint8_t>(base & 0xFF),
                               static_cast<std::uint8_t>(base >> 8)});
        }
    }
    // Sometimes the last token is cut off.
    if (pick(4) == 0 && !s.empty())
        s.resize(s.size() - 1 -
                 pick(std::min<std::uint32_t>(2, static_cast<std::uint32_t>(s.size() - 1))));
    return rleFile(width, height, palette, gap, s);
}

TEST(Thumbnail, IsTheAreaAverageOfTheDecodeOnRandomStreams) {
    int realigned = 0;
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        const Bytes file = randomFile(seed);
        realigned += decodeOk(file).realigned;
        for (const std::uint32_t limit : {1u, 3u, 16u, 50u, 1000u})
            expectThumbnailOfDecode(file, limit, "seed " + std::to_string(seed));
        expectScanMatchesDecode(file, "seed " + std::to_string(seed));
    }
    // The generator is meant to reach the realignment often; if it stopped
    // doing so, this test would no longer check it.
    EXPECT_GT(realigned, 30);
}

// A picture the size of the thumbnail is not scaled: its thumbnail is the
// decode itself, colour for colour.
TEST(Thumbnail, AtItsOwnSizeIsTheDecodeExactly) {
    for (std::uint32_t seed = 300; seed < 340; ++seed) {
        const Bytes file = randomFile(seed);
        const auto full = decodeOk(file);
        const auto thumb = rle::decodeThumbnail(file, 65535);
        ASSERT_TRUE(thumb.ok());
        ASSERT_EQ(thumb->pixels.size(), full.pixels.size() * 3);
        for (std::size_t i = 0; i < full.pixels.size(); ++i) {
            const Rgb c = expandColourWord(full.pixels[i]);
            ASSERT_EQ(thumb->pixels[3 * i], c.red) << "seed " << seed << " pixel " << i;
            ASSERT_EQ(thumb->pixels[3 * i + 1], c.green) << "seed " << seed << " pixel " << i;
            ASSERT_EQ(thumb->pixels[3 * i + 2], c.blue) << "seed " << seed << " pixel " << i;
        }
    }
}

// The realignment cases the decoder's own tests pin, and the two passes'
// overlap: a second pass that ends before the first leaves the first's
// pixels past its end, which the thumbnail must show too.
TEST(Thumbnail, FollowsTheRealignmentOfTheDecoder) {
    const ColourWord R = 0xF800;
    const ColourWord G = 0x07E0;
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"restart recovers leading literals",
         rleFile(6, 2, {rle::kEntryZeroWord, R}, {}, {0x01, 0x01, 0x01, 0xFE, 0x01, 0x09})},
        {"pass ending at column one is left alone",
         rleFile(4, 2, {rle::kEntryZeroWord, R}, {}, {0x01, 0x01, 0x01, 0xFE, 0x01, 0x05})},
        // The first pass places 9 of 12 pixels; the second starts at the
        // literals and fills the picture.
        {"second pass from the literals",
         rleFile(6, 2, {rle::kEntryZeroWord, R, G}, {}, {0x02, 0x02, 0x02, 0xFE, 0x01, 0x09})},
        // Green, then the second pass starts inside the header's bytes.
        {"restart inside the header",
         rleFile(8, 3, {rle::kEntryZeroWord, R, G}, {}, {0xFE, 0x02, 0x0B})},
        // Too many pixels: the restart lies after the run token.
        {"too many pixels", rleFile(5, 2, {rle::kEntryZeroWord, R, G}, {},
                                    {0xFE, 0x01, 0x03, 0x02, 0xFE, 0x02, 0x0A})},
        // The first pass places 29 of 30 pixels; the second starts one byte
        // early, at a base token that swallows the run's first two bytes,
        // and places one black pixel: past it the first pass's red stands.
        {"second pass shorter",
         rleFile(10, 3, {rle::kEntryZeroWord, R, G}, {0xFD}, {0xFE, 0x01, 0x1D}, -1, 0)},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t limit : {1u, 2u, 3u, 5u, 100u})
            expectThumbnailOfDecode(c.file, limit, c.name);
        expectScanMatchesDecode(c.file, c.name);
    }
    EXPECT_TRUE(decodeOk(cases[0].file).realigned);
    EXPECT_FALSE(decodeOk(cases[1].file).realigned);
    const auto shorter = decodeOk(cases[5].file);
    EXPECT_EQ(shorter.pixels[0], 0x0000);
    EXPECT_EQ(shorter.pixels[1], R);
    EXPECT_EQ(shorter.pixels[29], rle::kWhiteWord);
}

// What the encoder writes (long runs, many colours, base tokens) and every
// prefix of such a file: a stream cut short anywhere leaves the rest white.
TEST(Thumbnail, EncodedPicturesAndEveryPrefix) {
    std::mt19937 rng(7);
    for (const auto& [w, h, colours] : {std::tuple{300u, 200u, 6u}, std::tuple{97u, 61u, 700u},
                                        std::tuple{1u, 500u, 3u}, std::tuple{700u, 1u, 40u}}) {
        test::TestPicture p{w, h, {}};
        std::vector<ColourWord> palette(colours);
        for (auto& c : palette)
            c = static_cast<ColourWord>(rng());
        while (p.words.size() < std::size_t{w} * h) {
            const ColourWord c = palette[rng() % colours];
            for (auto n = 1 + rng() % 300; n > 0 && p.words.size() < std::size_t{w} * h; --n)
                p.words.push_back(c);
        }
        const auto encoded = test::encodePicture(p);
        ASSERT_TRUE(encoded.ok());
        const Bytes& file = encoded->bytes;
        const std::string name = std::to_string(w) + "x" + std::to_string(h);
        for (const std::uint32_t limit : {4u, 64u, 256u})
            expectThumbnailOfDecode(file, limit, name);
        const std::size_t step = std::max<std::size_t>(1, file.size() / 150);
        for (std::size_t n = rle::kHeaderSize; n < file.size(); n += step) {
            const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            expectThumbnailOfDecode(prefix, 32, name + " cut at " + std::to_string(n));
            expectScanMatchesDecode(prefix, name + " cut at " + std::to_string(n));
        }
    }
}

TEST(Thumbnail, LargeEmptyPictureIsWhiteAndSmallSidesStayOnePixel) {
    // 12 bytes stating 16384 x 16384: all white, made without the raster.
    const Bytes bomb = rleFile(16384, 16384, {}, {}, {}, 0);
    const auto thumb = rle::decodeThumbnail(bomb, 256);
    ASSERT_TRUE(thumb.ok());
    EXPECT_EQ(thumb->width, 256u);
    EXPECT_EQ(thumb->height, 256u);
    for (std::size_t i = 0; i < thumb->pixels.size(); i += 3)
        ASSERT_EQ((Rgb{thumb->pixels[i], thumb->pixels[i + 1], thumb->pixels[i + 2]}),
                  (Rgb{248, 252, 248}))
            << "pixel " << i / 3;
    const auto scan = rle::scanStream(bomb);
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(scan->streamStart, 12u);
    EXPECT_FALSE(scan->realigned);

    EXPECT_EQ(rle::decodeThumbnail(rleFile(65535, 65535, {}, {}, {}, 0), 64).error(),
              rle::Error::TooLarge);
    EXPECT_EQ(rle::decodeThumbnail(Bytes{0x52, 0x4C, 0}, 64).error(), rle::Error::NotCompressed);
    EXPECT_EQ(rle::scanStream(Bytes{0x42, 0x4D, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0}).error(),
              rle::Error::NotCompressed);
}

TEST(ThumbnailSize, FitsTheLimitKeepingTheAspect) {
    struct Case {
        std::uint64_t width, height;
        std::uint32_t limit;
        rle::ThumbnailSize expected;
    } cases[] = {
        {300, 120, 64, {64, 26}},  // 25.6 rounds up
        {50, 200, 100, {25, 100}}, //
        {10, 5, 64, {10, 5}},      // smaller pictures keep their size
        {64, 64, 64, {64, 64}},    // exactly the limit
        {1000, 3, 100, {100, 1}},  // 0.3 becomes one pixel, not none
        {3, 1000, 100, {1, 100}},  //
        {16384, 16384, 256, {256, 256}},
        {1024, 768, 256, {256, 192}},
        {65535, 1, 1, {1, 1}},
        {0, 5, 64, {0, 5}}, // no pixels: left to the caller
    };
    for (const Case& c : cases)
        EXPECT_EQ(rle::thumbnailSize(c.width, c.height, c.limit), c.expected)
            << c.width << "x" << c.height << " in " << c.limit;
}

// Pixels with alpha are averaged premultiplied: a transparent pixel's colour
// does not tint its neighbours, and runs give what rows of pixels give.
TEST(AreaScaler, AveragesAlphaPremultipliedAndRunsAsPixels) {
    rle::AreaScaler scaler(2, 1, {1, 1}, 4);
    const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 255, 0};
    scaler.addPixels(pixels, 2);
    const std::uint8_t none[4] = {};
    const rle::Thumbnail half = scaler.finish(none);
    EXPECT_EQ(std::vector<int>(half.pixels.begin(), half.pixels.end()),
              (std::vector<int>{255, 0, 0, 128}));

    std::mt19937 rng(3);
    for (int round = 0; round < 50; ++round) {
        const auto w = static_cast<std::uint32_t>(1 + rng() % 40);
        const auto h = static_cast<std::uint32_t>(1 + rng() % 40);
        const rle::ThumbnailSize size{1 + static_cast<std::uint32_t>(rng() % w),
                                      1 + static_cast<std::uint32_t>(rng() % h)};
        rle::AreaScaler byRuns(w, h, size, 4);
        rle::AreaScaler byPixels(w, h, size, 4);
        std::uint64_t left = std::uint64_t{w} * h;
        while (left > 0) {
            const std::uint8_t c[4] = {static_cast<std::uint8_t>(rng()),
                                       static_cast<std::uint8_t>(rng()),
                                       static_cast<std::uint8_t>(rng()),
                                       static_cast<std::uint8_t>(rng() % 2 ? 255 : rng())};
            const std::uint64_t n = std::min<std::uint64_t>(left, 1 + rng() % 90);
            byRuns.addRun(c, n);
            std::vector<std::uint8_t> run;
            for (std::uint64_t i = 0; i < n; ++i)
                run.insert(run.end(), c, c + 4);
            byPixels.addPixels(run.data(), static_cast<std::size_t>(n));
            left -= n;
        }
        EXPECT_EQ(byRuns.finish(none).pixels, byPixels.finish(none).pixels)
            << w << "x" << h << " to " << size.width << "x" << size.height;
    }
}

// Bytes past 12 + 2 x colours + gap + 65536 + 7 x width x height are never
// read, by any of the readers: a run token whose three bytes end at that
// bound paints, one past it is not found. For 2 x 1 with two colours the
// bound is 65566 bytes; the stream starts after the palette's 16 and some
// filler.
TEST(Thumbnail, EveryReaderStopsAtTheUsableSize) {
    constexpr ColourWord R = 0xF800;
    struct Case {
        std::size_t filler;
        std::vector<ColourWord> words;
        std::size_t streamStart;
    };
    for (const Case& c : {Case{65547, {R, R}, 16 + 65547},
                          Case{65550, {rle::kWhiteWord, rle::kWhiteWord}, 65566}}) {
        const Bytes file =
            rleFile(2, 1, {rle::kEntryZeroWord, R}, Bytes(c.filler, 0), {0xFE, 0x01, 0x02}, -1, 0);
        ASSERT_EQ(rle::usableFileSize(rle::RleDecoder::readHeader(file).value()), 65566u);
        EXPECT_EQ(decodeOk(file).pixels, c.words) << c.filler;
        EXPECT_EQ(rle::scanStream(file)->streamStart, c.streamStart) << c.filler;
        std::vector<std::uint8_t> expected;
        for (const ColourWord w : c.words) {
            const Rgb rgb = expandColourWord(w);
            expected.insert(expected.end(), {rgb.red, rgb.green, rgb.blue});
        }
        EXPECT_EQ(rle::decodeThumbnail(file, 64)->pixels, expected) << c.filler;
        std::vector<std::uint8_t> painted(6, 0);
        ASSERT_TRUE(rle::decodeInto(file, painted.data(), 6, rle::PixelLayout::Rgb24).ok());
        EXPECT_EQ(painted, expected) << c.filler;
    }
}

// A file held in memory, handed out as a source reads it: at most `most`
// bytes a read (a short read past that is what a failing file gives), and
// every read counted.
class MemorySource final : public rle::detail::ByteSource {
public:
    explicit MemorySource(const Bytes& bytes, std::size_t most = SIZE_MAX)
        : bytes_(bytes), most_(most) {}

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
        ++reads;
        if (offset >= std::min(bytes_.size(), most_))
            return 0;
        const std::size_t n = std::min<std::size_t>(
            into.size(), std::min(bytes_.size(), most_) - static_cast<std::size_t>(offset));
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
        return n;
    }
    std::string failureReason() const override { return "the test's source gave out"; }

    int reads = 0;

private:
    const Bytes& bytes_;
    std::size_t most_;
};

// What a pass paints, in order.
struct RecordingSink {
    std::vector<std::uint64_t> paints;
    void paint(std::uint64_t y, std::uint64_t x, std::uint64_t n, std::uint32_t index) {
        paints.insert(paints.end(), {y, x, n, index});
    }
};

// A file whose stream is long stretches of one byte: literals repeated
// across rows under a base and without one, black pixels, and a tail far
// past the last row, the shapes the pass takes together rather than one
// token at a time.
Bytes repeatedBytesFile(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const auto width = static_cast<std::uint16_t>(1 + pick(40));
    const auto height = static_cast<std::uint16_t>(1 + pick(30));
    std::vector<ColourWord> palette(2 + pick(300), rle::kEntryZeroWord);
    for (std::size_t i = 1; i < palette.size(); ++i)
        palette[i] = static_cast<ColourWord>(rng());
    Bytes s;
    const std::uint64_t target = std::uint64_t{width} * height * (1 + pick(4));
    while (s.size() < target) {
        switch (pick(5)) {
        case 0:
            s.insert(s.end(), {rle::kOpBaseOffset, static_cast<std::uint8_t>(pick(256)),
                               static_cast<std::uint8_t>(pick(2))});
            break;
        case 1:
            s.insert(s.end(), {rle::kOpRun, static_cast<std::uint8_t>(pick(256)),
                               static_cast<std::uint8_t>(pick(256))});
            break;
        default:
            s.insert(s.end(), 1 + pick(3 * width), static_cast<std::uint8_t>(pick(0xFD)));
            break;
        }
    }
    return rleFile(width, height, palette, {}, s);
}

// Read a window at a time (windows of one byte up, so that tokens, stretches
// of one byte and the eight-byte steps of the scans all cross windows), a
// file gives what it gives in memory: the same stream facts, the same
// pixels painted in the same order, the same thumbnail and the same picture
// painted into a buffer.
TEST(ByteReader, AWindowAtATimeReadsAsTheWholeFile) {
    for (std::uint32_t seed = 0; seed < 120; ++seed) {
        const Bytes file = seed % 2 ? randomFile(seed) : repeatedBytesFile(seed);
        SCOPED_TRACE("seed " + std::to_string(seed));
        const rle::detail::ByteReader whole{std::span<const std::uint8_t>(file)};
        const auto header = rle::RleDecoder::readHeader(file).value();
        for (const std::size_t window : {1u, 2u, 3u, 7u, 9u, 64u}) {
            MemorySource source(file);
            const rle::detail::ByteReader windowed(source, file.size(), window);
            for (std::uint64_t at = 0; at < file.size(); at += 1 + at % 5) {
                ASSERT_EQ(windowed.at(at), whole.at(at)) << at;
                ASSERT_EQ(windowed.findRunToken(at), whole.findRunToken(at)) << at;
                ASSERT_EQ(windowed.repeats(at, 40), whole.repeats(at, 40)) << at;
                ASSERT_EQ(windowed.singlePixelTokens(at, 40), whole.singlePixelTokens(at, 40))
                    << at;
            }
            const std::size_t start = rle::detail::findStreamStart(whole, header);
            ASSERT_EQ(rle::detail::findStreamStart(windowed, header), start);
            RecordingSink a, b;
            const auto pa =
                rle::detail::CheckedPass(whole, header.width, header.height, a, {start}).run();
            const auto pb =
                rle::detail::CheckedPass(windowed, header.width, header.height, b, {start}).run();
            EXPECT_EQ(a.paints, b.paints) << "window " << window;
            EXPECT_EQ(std::tuple(pa.pos, pa.x, pa.y, pa.base),
                      std::tuple(pb.pos, pb.x, pb.y, pb.base))
                << "window " << window;
        }

        // Through the public calls, from a source and from memory.
        MemorySource source(file);
        const auto scan = rle::scanStream(source, file.size());
        ASSERT_TRUE(scan.ok());
        const auto inMemory = rle::scanStream(file);
        EXPECT_EQ(std::tuple(scan->streamStart, scan->realigned, scan->restartOffset),
                  std::tuple(inMemory->streamStart, inMemory->realigned, inMemory->restartOffset));
        EXPECT_EQ(rle::decodeThumbnail(source, file.size(), 16)->pixels,
                  rle::decodeThumbnail(file, 16)->pixels);
        EXPECT_EQ(rle::decodeScaled(source, file.size(), {3, 2})->pixels,
                  rle::decodeScaled(file, {3, 2})->pixels);
        const std::size_t stride = std::size_t{header.width} * 4;
        std::vector<std::uint8_t> fromSource(stride * header.height);
        std::vector<std::uint8_t> fromMemory(stride * header.height);
        ASSERT_TRUE(rle::decodeInto(source, file.size(), fromSource.data(), stride,
                                    rle::PixelLayout::Argb32)
                        .ok());
        ASSERT_TRUE(
            rle::decodeInto(file, fromMemory.data(), stride, rle::PixelLayout::Argb32).ok());
        EXPECT_EQ(fromSource, fromMemory);
        // The pass that takes stretches together paints what the decoder's
        // fast loop paints.
        const auto decoded = decodeOk(file);
        const auto checked = rle::detail::decodeCheckedOnly(file);
        ASSERT_TRUE(checked.ok());
        EXPECT_TRUE(checked->pixels ==
                    std::vector<ColourWord>(decoded.pixels.begin(), decoded.pixels.end()));
    }
}

// A file stating 2048 x 2048 whose stream is one black pixel and then zeros
// up to the usable size (29 MB, nearly all past the last row): read through
// a source it holds one window, not the file, and the pass, which takes the
// zeros eight at a time, gives the decoder's facts and picture (black, the
// second pass starting where the zeros left over fill the picture).
TEST(ByteReader, AStatedHugeStreamOfZerosReadsAsTheDecoderReadsIt) {
    Bytes file = rleFile(2048, 2048, {}, {}, {rle::kOpBlackRun, 1}, 0, 0);
    const std::uint64_t usable = rle::usableFileSize(rle::RleDecoder::readHeader(file).value());
    file.resize(static_cast<std::size_t>(usable) + 1000, 0); // the last 1000 are never read
    MemorySource source(file);
    const auto scan = rle::scanStream(source, file.size());
    ASSERT_TRUE(scan.ok());
    const auto decoded = decodeOk(file);
    EXPECT_TRUE(decoded.realigned);
    EXPECT_EQ(scan->realigned, decoded.realigned);
    EXPECT_EQ(scan->restartOffset, decoded.restartOffset);
    EXPECT_EQ(scan->restartOffset, 12 + (usable - 13) - 2048 * 2048);
    EXPECT_LE(source.reads, 3 * static_cast<int>(usable / rle::detail::ByteReader::kWindow + 2));
    const auto thumb = rle::decodeThumbnail(source, file.size(), 128);
    ASSERT_TRUE(thumb.ok());
    EXPECT_EQ(thumb->pixels, std::vector<std::uint8_t>(128 * 128 * 3, 0));
    const auto streamed = rle::RleDecoder().decode(source, file.size());
    ASSERT_TRUE(streamed.ok());
    EXPECT_EQ(std::tuple(streamed->realigned, streamed->restartOffset),
              std::tuple(decoded.realigned, decoded.restartOffset));
    EXPECT_TRUE(streamed->pixels ==
                std::vector<ColourWord>(decoded.pixels.begin(), decoded.pixels.end()));
    EXPECT_TRUE(std::all_of(decoded.pixels.begin(), decoded.pixels.end(),
                            [](ColourWord w) { return w == rle::kBlackWord; }));
}

// The whole decode from a source, its fast loop going from window to window
// (64 KiB each) with tokens cut by a window's end: what the encoder writes
// for pictures of many colours and runs, several windows long, whole and
// cut short, and the random streams, give what they give in memory.
TEST(ByteReader, ADecodeFromASourceIsTheDecodeInMemory) {
    std::mt19937 rng(11);
    std::vector<Bytes> files;
    for (const auto& [w, h, colours] : {std::tuple{700u, 500u, 3000u}, std::tuple{1024u, 300u, 40u},
                                        std::tuple{333u, 777u, 20000u}}) {
        test::TestPicture p{w, h, {}};
        while (p.words.size() < std::size_t{w} * h) {
            const auto c = static_cast<ColourWord>(rng() % colours * 3);
            for (auto n = 1 + rng() % 5; n > 0 && p.words.size() < std::size_t{w} * h; --n)
                p.words.push_back(c);
        }
        const auto encoded = test::encodePicture(p);
        ASSERT_TRUE(encoded.ok());
        ASSERT_GT(encoded->bytes.size(), 3 * rle::detail::ByteReader::kWindow);
        files.push_back(encoded->bytes);
        files.emplace_back(encoded->bytes.begin(),
                           encoded->bytes.begin() +
                               static_cast<std::ptrdiff_t>(encoded->bytes.size() * 2 / 3 + 1));
    }
    for (std::uint32_t seed = 0; seed < 60; ++seed)
        files.push_back(seed % 2 ? randomFile(seed) : repeatedBytesFile(seed));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Bytes& file = files[i];
        MemorySource source(file);
        const auto streamed = rle::RleDecoder().decode(source, file.size());
        const auto inMemory = decodeOk(file);
        ASSERT_TRUE(streamed.ok()) << i;
        EXPECT_EQ(std::tuple(streamed->width, streamed->height, streamed->streamStart,
                             streamed->realigned, streamed->restartOffset),
                  std::tuple(inMemory.width, inMemory.height, inMemory.streamStart,
                             inMemory.realigned, inMemory.restartOffset))
            << i;
        EXPECT_TRUE(streamed->pixels ==
                    std::vector<ColourWord>(inMemory.pixels.begin(), inMemory.pixels.end()))
            << i;
    }
}

// A source that gives out before its size answers ReadFailed with its
// reason, from every call; one that gives it all does not.
TEST(ByteReader, ASourceThatGivesOutIsAReadFailure) {
    const Bytes file = randomFile(5);
    for (const std::size_t most :
         {std::size_t{0}, std::size_t{5}, std::size_t{20}, file.size() - 1}) {
        SCOPED_TRACE("gives " + std::to_string(most));
        MemorySource source(file, most);
        std::vector<std::uint8_t> pixels(std::size_t{301} * 120 * 4);
        const auto scan = rle::scanStream(source, file.size());
        const auto thumb = rle::decodeThumbnail(source, file.size(), 8);
        const auto painted =
            rle::decodeInto(source, file.size(), pixels.data(), 301 * 4, rle::PixelLayout::Argb32);
        const auto decoded = rle::RleDecoder().decode(source, file.size());
        for (const rle::Failure* f :
             {&scan.failure(), &thumb.failure(), &painted.failure(), &decoded.failure()}) {
            EXPECT_EQ(f->error, rle::Error::ReadFailed);
            EXPECT_EQ(f->detail, "the test's source gave out");
        }
    }
    MemorySource whole(file);
    EXPECT_TRUE(rle::scanStream(whole, file.size()).ok());
}

} // namespace
} // namespace tarvo
