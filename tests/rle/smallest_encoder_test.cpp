// SmallestEncoder: every file decodes to the picture's own colour words in the
// decoder's fast loop, its checked pass and the reference decoder, in one pass
// from right after the gap; no file is larger than RleEncoder's; and each
// row's tokens are the fewest bytes, against a search over every token
// sequence.
#include "reference_decoder.h"
#include "rle_decoder.h"
#include "rle_encoder.h"
#include "rle_test_util.h"
#include "smallest_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo {
namespace {

using rle::SmallestEncoder;
using test::Bytes;

struct Words {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<ColourWord> words;
    rle::WordView view() const { return {width, height, words.data(), width}; }
};

std::size_t streamStartOf(const rle::EncodedImage& e) {
    return rle::kHeaderSize + 2 * std::size_t{e.colourCount} + rle::kEncoderGapLength;
}

// Walks the stream token by token: the pixels it places, and whether it ever
// writes FE 00 n with a base above 0.
struct StreamWalk {
    std::uint64_t pixels = 0;
    bool blackRunWithBase = false;
};

StreamWalk walk(const Bytes& file, std::size_t start, std::uint64_t width) {
    StreamWalk w;
    std::uint32_t base = 0;
    auto place = [&](std::uint64_t n) {
        const std::uint64_t rowsEnded = (w.pixels % width + n) / width;
        w.pixels += n;
        if (rowsEnded > 0)
            base = 0;
    };
    for (std::size_t i = start; i < file.size();) {
        const std::uint8_t op = file[i];
        if (op == rle::kOpBaseOffset) {
            base = file.at(i + 1) | file.at(i + 2) << 8;
            i += 3;
        } else if (op == rle::kOpRun) {
            if (file.at(i + 1) == 0 && base > 0)
                w.blackRunWithBase = true;
            place(file.at(i + 2));
            i += 3;
        } else if (op == rle::kOpBlackRun) {
            place(file.at(i + 1));
            i += 2;
        } else {
            place(1);
            i += 1;
        }
    }
    return w;
}

// Everything a file of SmallestEncoder must be, for the picture it came from.
void expectReadInOnePass(const Words& p, const rle::EncodedImage& e) {
    const Bytes file(e.bytes.begin(), e.bytes.end());
    ASSERT_GE(file.size(), streamStartOf(e));
    EXPECT_EQ(file[10] | file[11] << 8, rle::kEncoderGapLength);
    EXPECT_EQ(file[12] | file[13] << 8, rle::kEntryZeroWord);
    const std::size_t start = streamStartOf(e);
    if (!p.words.empty()) {
        ASSERT_GT(file.size(), start);
        EXPECT_GE(file[start], rle::kOpRun) << "the stream must begin with a run token";
        const StreamWalk w = walk(file, start, p.width);
        EXPECT_EQ(w.pixels, p.words.size()) << "the tokens place exactly width x height pixels";
        EXPECT_FALSE(w.blackRunWithBase);
    }
    const auto fast = rle::RleDecoder().decode(file);
    const auto checked = rle::detail::decodeCheckedOnly(file);
    ASSERT_TRUE(fast.ok());
    ASSERT_TRUE(checked.ok());
    EXPECT_FALSE(fast->realigned);
    EXPECT_EQ(fast->streamStart, start);
    EXPECT_EQ(fast->colourCount, e.colourCount);
    EXPECT_TRUE(fast->pixels == p.words);
    EXPECT_TRUE(checked->pixels == p.words);
    const rle::DecodedImage ref = test::referenceDecode(file);
    EXPECT_TRUE(ref.pixels == p.words);
}

// A picture of runs: each run's length from `lengths` and colour from
// `colour`, both drawn at random, laid out over rows (runs go on over row
// ends, as the pictures' own areas do).
Words runsPicture(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                  const std::vector<std::uint32_t>& lengths,
                  const std::function<ColourWord(std::mt19937&)>& colour) {
    std::mt19937 rng(seed);
    Words p{width, height, {}};
    const std::size_t total = std::size_t{width} * height;
    while (p.words.size() < total) {
        const std::uint32_t n = lengths[rng() % lengths.size()];
        const ColourWord w = colour(rng);
        for (std::uint32_t i = 0; i < n && p.words.size() < total; ++i)
            p.words.push_back(w);
    }
    return p;
}

// Colours 1..count as words that differ (and are not black); 0 is black.
ColourWord nthColour(std::uint32_t i) {
    return static_cast<ColourWord>(i * 40503u % 65535u + 1);
}

// `count` colours besides black, with black among them one time in `blackOdds`.
std::function<ColourWord(std::mt19937&)> coloursOf(std::uint32_t count, std::uint32_t blackOdds) {
    return [=](std::mt19937& rng) {
        if (blackOdds > 0 && rng() % blackOdds == 0)
            return rle::kBlackWord;
        return nthColour(1 + static_cast<std::uint32_t>(rng() % count));
    };
}

// Colours in clusters of `spread` indices that the picture moves between,
// a new cluster one run in `stay`, black one run in 8: where base tokens pay.
std::function<ColourWord(std::mt19937&)> clustersOf(std::uint32_t count, std::uint32_t spread,
                                                    std::uint32_t stay) {
    auto centre = std::make_shared<std::uint32_t>(1);
    return [=](std::mt19937& rng) {
        if (rng() % stay == 0)
            *centre = 1 + static_cast<std::uint32_t>(rng() % (count - spread));
        if (rng() % 8 == 0)
            return rle::kBlackWord;
        return nthColour(*centre + static_cast<std::uint32_t>(rng() % spread));
    };
}

struct RoundTripCase {
    std::string name;
    std::function<Words()> make;
};

const std::vector<std::uint32_t> kRunBoundaries = {1,   2,   3,   4,   253, 254,
                                                   255, 256, 257, 509, 510, 511};
const std::vector<std::uint32_t> kShortRuns = {1, 1, 1, 2, 3, 4, 7};
const std::vector<std::uint32_t> kSingles = {1, 1, 1, 1, 1, 2, 3};
const std::vector<std::uint32_t> kSinglesAndLong = {1, 1, 1, 1, 2, 4, 254, 255, 256};

std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases = {
        {"black_1x1",
         [] {
             return Words{1, 1, {rle::kBlackWord}};
         }},
        {"colour_1x1",
         [] {
             return Words{1, 1, {0xF800}};
         }},
        {"one_colour_3x3",
         [] {
             return Words{3, 3, std::vector<ColourWord>(9, 0x07E0)};
         }},
        {"black_7x40",
         [] {
             return Words{7, 40, std::vector<ColourWord>(280, 0)};
         }},
        {"column_1x600",
         [] {
             Words p{1, 600, std::vector<ColourWord>(600, 0x001F)};
             p.words[300] = 0;
             return p;
         }},
        {"row_65535x1", [] { return runsPicture(65535, 1, 7, kRunBoundaries, coloursOf(300, 5)); }},
        // Over 2^16 pixels: the orders are sized on a sample of the rows.
        {"sampled_400x300",
         [] { return runsPicture(400, 300, 9, kShortRuns, clustersOf(3000, 300, 20)); }},
    };
    // Random pictures near the boundaries: 252 and 253 colours (the last
    // one-byte index with base 0 and the first past it), 255 and 256 (the
    // last index a run reaches with base 0), 3000 and 5000; runs near 255;
    // widths of one pixel, below, at and above a run's reach.
    const std::uint32_t colourCounts[] = {3, 251, 252, 253, 255, 256, 257, 600, 3000, 5000};
    const std::uint32_t widths[] = {1, 7, 255, 256, 301};
    std::uint32_t seed = 1;
    for (const std::uint32_t colours : colourCounts)
        for (const std::uint32_t width : widths) {
            const std::uint32_t s = seed++;
            const std::uint32_t height = std::max<std::uint32_t>(3, 6000 / width);
            const auto& lengths = s % 2 ? kRunBoundaries : kShortRuns;
            cases.push_back(
                {"colours" + std::to_string(colours) + "_w" + std::to_string(width), [=, &lengths] {
                     return runsPicture(width, height, s, lengths, coloursOf(colours, 6));
                 }});
        }
    // Single pixels of indices around 252/253 and 255/256 in every order, in
    // a picture whose first row meets the colours in index order (so the
    // first-seen order gives them those indices).
    cases.push_back({"indices_250_to_258", [] {
                         Words p{260, 3, {}};
                         for (std::uint32_t i = 1; i <= 260; ++i)
                             p.words.push_back(nthColour(i));
                         std::mt19937 rng(5);
                         for (std::uint32_t i = 0; i < 520; ++i)
                             p.words.push_back(
                                 nthColour(250 + static_cast<std::uint32_t>(rng() % 9)));
                         return p;
                     }});
    return cases;
}

TEST(SmallestEncoderTest, FilesDecodeInOnePassToThePictureAndAreNoLarger) {
    for (const RoundTripCase& c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        const Words p = c.make();
        const auto smallest = SmallestEncoder::encode(p.view());
        ASSERT_TRUE(smallest.ok()) << smallest.failure().message();
        expectReadInOnePass(p, smallest.value());
        const auto today = rle::RleEncoder::encode(p.view());
        ASSERT_TRUE(today.ok());
        EXPECT_LE(smallest->bytes.size(), today->bytes.size());
        // Every order on its own is a file of the same rules too.
        for (const rle::PaletteOrder order : rle::kPaletteOrders) {
            const auto ordered = SmallestEncoder::encode(p.view(), order);
            ASSERT_TRUE(ordered.ok());
            expectReadInOnePass(p, ordered.value());
        }
    }
}

// The decoder's seed files, decoded and written again: pictures of every
// damage the fuzzer found, as the viewer would save them.
TEST(SmallestEncoderTest, RewritesTheDecoderCorpus) {
    const std::filesystem::path corpus = TARVO_FUZZ_DIR "/corpus/decoder";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(entry.path().filename().string());
        const Bytes bytes = test::readFile(entry.path());
        // Pictures up to 4 Mpx: larger ones only make the test slow.
        const auto decoded = rle::RleDecoder({.maxPixels = 1 << 22}).decode(bytes);
        if (!decoded.ok())
            continue;
        ++files;
        Words p{decoded->width, decoded->height,
                std::vector<ColourWord>(decoded->pixels.begin(), decoded->pixels.end())};
        const auto smallest = SmallestEncoder::encode(p.view());
        ASSERT_TRUE(smallest.ok());
        expectReadInOnePass(p, smallest.value());
    }
    EXPECT_GT(files, 0u) << "no decodable file in " << corpus;
}

// The fewest stream bytes any token sequence takes for `p` with the palette
// `file` holds: a search over (pixel, base) with every token of the format,
// runs over row ends included. The stream must begin with FE or FF, or pay
// for FF 00 in front.
std::uint64_t fewestStreamBytes(const Words& p, const Bytes& file) {
    const std::uint32_t count = file[8] | file[9] << 8;
    std::unordered_map<ColourWord, std::uint32_t> indexOf;
    for (std::uint32_t i = 1; i < count; ++i)
        indexOf[static_cast<ColourWord>(file[12 + 2 * i] | file[13 + 2 * i] << 8)] = i;
    std::vector<std::uint32_t> idx;
    for (const ColourWord w : p.words)
        idx.push_back(w == rle::kBlackWord ? 0 : indexOf.at(w));
    const std::size_t n = idx.size();
    const std::uint32_t bases = std::max<std::uint32_t>(count, 1);
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max() / 2;
    std::vector<std::uint64_t> cost((n + 1) * bases, kNone);
    auto at = [&](std::size_t x, std::uint32_t b) -> std::uint64_t& { return cost[x * bases + b]; };
    auto relaxTokens = [&](std::size_t x, std::uint32_t b, std::uint64_t c, bool runsOnly) {
        const std::uint32_t v = idx[x];
        const auto after = [&](std::size_t end) {
            return end / p.width > x / p.width ? 0u : b; // a row completed: base 0
        };
        if (!runsOnly && (v == 0 || (v > b && v - b <= rle::kOpLiteralLast)))
            at(x + 1, after(x + 1)) = std::min(at(x + 1, after(x + 1)), c + 1);
        const bool reach = v == 0 || (v > b && v - b <= 255);
        for (std::size_t len = 1; reach && len <= 255 && x + len <= n && idx[x + len - 1] == v;
             ++len) {
            const std::uint64_t bytes = v == 0 ? 2 : 3;
            at(x + len, after(x + len)) = std::min(at(x + len, after(x + len)), c + bytes);
        }
    };
    // Before the first token: a run from base 0, or FF 00 and then anything.
    relaxTokens(0, 0, 0, true);
    at(0, 0) = 2;
    for (std::size_t x = 0; x < n; ++x) {
        std::uint64_t cheapest = kNone;
        for (std::uint32_t b = 0; b < bases; ++b)
            cheapest = std::min(cheapest, at(x, b));
        for (std::uint32_t b = 0; b < bases; ++b)
            at(x, b) = std::min(at(x, b), cheapest + 3); // FD lo hi
        for (std::uint32_t b = 0; b < bases; ++b)
            if (at(x, b) < kNone)
                relaxTokens(x, b, at(x, b), false);
    }
    std::uint64_t best = kNone;
    for (std::uint32_t b = 0; b < bases; ++b)
        best = std::min(best, at(n, b));
    return best;
}

// Where no row ends in the colour the next begins with, no run can go over a
// row end, and each row's tokens are the fewest its pixels allow: the whole
// stream is the fewest bytes of any token sequence.
TEST(SmallestEncoderTest, RowsTakeTheFewestBytesOfAnyTokenSequence) {
    struct Case {
        const char* name;
        std::uint32_t width, height, colours, seed;
        const std::vector<std::uint32_t>* lengths;
    };
    const Case cases[] = {
        {"few_colours", 40, 6, 5, 1, &kShortRuns},
        {"just_past_one_byte", 300, 3, 300, 2, &kSingles},
        {"several_bases", 700, 3, 1500, 3, &kSingles},
        {"long_runs", 700, 3, 1000, 4, &kSinglesAndLong},
        {"one_row", 1500, 1, 1200, 5, &kSingles},
        {"clusters", 700, 3, 2000, 6, &kSingles},
        {"clusters_one_row", 1500, 1, 1500, 7, &kSingles},
        {"clusters_long_runs", 700, 3, 2000, 8, &kSinglesAndLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Words p =
            runsPicture(c.width, c.height, c.seed, *c.lengths,
                        std::string(c.name).starts_with("clusters") ? clustersOf(c.colours, 200, 12)
                                                                    : coloursOf(c.colours, 8));
        for (std::uint32_t y = 1; y < c.height; ++y) {
            ColourWord& first = p.words[y * c.width];
            if (first == p.words[y * c.width - 1])
                first = first == nthColour(1) ? nthColour(2) : nthColour(1);
        }
        const auto e = SmallestEncoder::encode(p.view());
        ASSERT_TRUE(e.ok());
        const Bytes file(e->bytes.begin(), e->bytes.end());
        EXPECT_EQ(file.size() - streamStartOf(e.value()), fewestStreamBytes(p, file));
    }
}

// Stream bytes of pictures whose best tokens can be counted by hand.
TEST(SmallestEncoderTest, UsesSinglePixelsBasesAndRunsOverRowEnds) {
    struct Case {
        const char* name;
        Words picture;
        Bytes stream;
    };
    const ColourWord a = 0xF800, b = 0x07E0;
    const Case cases[] = {
        // A lone black pixel: FF 01, a run, since the stream must begin with one.
        {"black_pixel", Words{1, 1, {0}}, {0xFF, 0x01}},
        // One run goes on over both row ends (today: three runs).
        {"one_colour_3x3", Words{3, 3, std::vector<ColourWord>(9, a)}, {0xFE, 0x01, 0x09}},
        {"black_3x3", Words{3, 3, std::vector<ColourWord>(9, 0)}, {0xFF, 0x09}},
        // Single pixels after the first run, black as 00; a row end's black
        // run as FF n.
        {"single_pixels",
         Words{4, 2, {a, a, b, 0, b, a, 0, 0}},
         {0xFE, 0x01, 0x02, 0x02, 0x00, 0x02, 0x01, 0xFF, 0x02}},
        // 600 pixels in a column of width 1: runs of 255 over the row ends.
        {"column_600",
         Words{1, 600, std::vector<ColourWord>(600, a)},
         {0xFE, 0x01, 0xFF, 0xFE, 0x01, 0xFF, 0xFE, 0x01, 0x5A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = SmallestEncoder::encode(c.picture.view());
        ASSERT_TRUE(e.ok());
        const Bytes stream(e->bytes.begin() + static_cast<std::ptrdiff_t>(streamStartOf(e.value())),
                           e->bytes.end());
        EXPECT_EQ(stream, c.stream);
    }
}

// 551 colours met once each in the first row, in order, then colours 300 to
// 551 (252 of them) in the second: with the first-seen order the first row
// takes 252 single pixels at base 0, a base token and 252 more, another and
// 47 more, behind FF 00 (its first token is a single pixel): 2 + 557 bytes;
// the second row one base token (to 299 or below) and 252 single pixels.
TEST(SmallestEncoderTest, SetsTheBaseAnywhere) {
    Words p{551, 2, {}};
    for (std::uint32_t i = 1; i <= 551; ++i)
        p.words.push_back(nthColour(i));
    for (std::uint32_t i = 300; i <= 551; ++i)
        p.words.push_back(nthColour(i));
    p.words.resize(2 * 551, rle::kBlackWord);
    // The rest of the second row is black: 299 pixels, FF 255 and FF 44.
    const auto e = SmallestEncoder::encode(p.view(), rle::PaletteOrder::FirstSeen);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->bytes.size() - streamStartOf(e.value()), 2u + 557u + 3u + 252u + 4u);
    expectReadInOnePass(p, e.value());
}

TEST(SmallestEncoderTest, KeepsTheOrderThatGivesTheFewestBytes) {
    const Words pictures[] = {
        runsPicture(300, 200, 11, kShortRuns, coloursOf(3000, 0)),
        // Frequent colours seen late: the frequency order wins.
        [] {
            Words p = runsPicture(256, 100, 12, kShortRuns, [](std::mt19937& rng) {
                const auto r = static_cast<std::uint32_t>(rng());
                return nthColour(r % 10 ? 400 + r / 10 % 200 : 1 + r / 10 % 399);
            });
            for (std::uint32_t i = 0; i < 600; ++i)
                p.words[i] = nthColour(1 + i % 600);
            return p;
        }(),
    };
    for (const Words& p : pictures) {
        std::vector<std::size_t> sizes;
        for (const rle::PaletteOrder order : rle::kPaletteOrders)
            sizes.push_back(SmallestEncoder::encode(p.view(), order)->bytes.size());
        const auto chosen = SmallestEncoder::encode(p.view());
        ASSERT_TRUE(chosen.ok());
        EXPECT_EQ(chosen->bytes.size(), *std::min_element(sizes.begin(), sizes.end()));
        EXPECT_NE(*std::min_element(sizes.begin(), sizes.end()),
                  *std::max_element(sizes.begin(), sizes.end()))
            << "the orders should differ on this picture";
    }
}

TEST(SmallestEncoderTest, RefusesWhatTheFormatCannotHold) {
    Words all{256, 256, {}};
    for (std::uint32_t i = 0; i < 65536; ++i)
        all.words.push_back(static_cast<ColourWord>(i));
    EXPECT_EQ(SmallestEncoder::encode(all.view()).error(), rle::Error::TooManyColours);
    all.words.back() = 1; // 65535 entries, black included: the most a file holds
    const auto most = SmallestEncoder::encode(all.view());
    ASSERT_TRUE(most.ok());
    expectReadInOnePass(all, most.value());

    EXPECT_EQ(SmallestEncoder::encode(rle::WordView{65536, 1, all.words.data(), 65536}).error(),
              rle::Error::SideTooLarge);
    EXPECT_EQ(SmallestEncoder::encode(rle::WordView{4, 4, nullptr, 4}).error(),
              rle::Error::BadPicture);
    EXPECT_EQ(SmallestEncoder::encode(rle::WordView{4, 4, all.words.data(), 3}).error(),
              rle::Error::BadPicture);
    // An empty picture: the same file as RleEncoder's.
    const auto empty = SmallestEncoder::encode(rle::WordView{0, 5, nullptr, 0});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->bytes == rle::RleEncoder::encode(rle::WordView{0, 5, nullptr, 0})->bytes);
}

TEST(SmallestEncoderTest, TwentyFourBitPicturesPackAsTheDefaultEncoderPacksThem) {
    // Low bits that packing drops, and row padding.
    const std::uint32_t width = 5, height = 3;
    const std::size_t stride = width * 3 + 2;
    std::vector<std::uint8_t> bgr(stride * height, 0xA5);
    std::mt19937 rng(3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width * 3; ++x)
            bgr[y * stride + x] = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
    const rle::Bgr24View view{width, height, bgr.data(), stride};
    const auto smallest = SmallestEncoder::encode(view);
    ASSERT_TRUE(smallest.ok());
    const auto today = rle::RleEncoder::encode(view);
    const auto a = rle::RleDecoder().decode(smallest->bytes);
    const auto b = rle::RleDecoder().decode(today->bytes);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(a->pixels == std::vector<ColourWord>(b->pixels.begin(), b->pixels.end()));
}

} // namespace
} // namespace tarvo
