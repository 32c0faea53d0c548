// The decoder's fast loop against the plain reference decoder, and its
// checked pass against the same reference, on pictures large enough for the
// fast loop (264 pixels and more): hand-picked streams that each aim at one
// branch of the loop, then seeded random ones.
#include "reference_decoder.h"
#include "rle_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using test::Bytes;

// The decoder (fast loop first), its checked pass alone and the reference
// give the same fields and pixels for `file`.
::testing::AssertionResult decodersAgree(const Bytes& file) {
    const auto fast = rle::RleDecoder().decode(file);
    const auto checked = rle::detail::decodeCheckedOnly(file);
    if (!fast.ok() || !checked.ok())
        return ::testing::AssertionFailure() << "a decode failed";
    const auto want = test::referenceDecode(file);
    if (auto r = test::sameDecode(fast.value(), want); !r)
        return r << " (the decoder against the reference)";
    if (auto r = test::sameDecode(checked.value(), want); !r)
        return r << " (the checked pass against the reference)";
    return ::testing::AssertionSuccess();
}

// Entry i holds colour word i, so that each pixel shows the index it was
// painted with. Entry 0 holds what writers store there.
std::vector<ColourWord> indexPalette(std::size_t count) {
    std::vector<ColourWord> p(count);
    for (std::size_t i = 0; i < count; ++i)
        p[i] = static_cast<ColourWord>(i);
    if (count > 0)
        p[0] = rle::kEntryZeroWord;
    return p;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeat(const Bytes& tokens, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i)
        out = out + tokens;
    return out;
}

// Literal tokens for the indices [first, first + n).
Bytes literals(int first, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(first + i));
    return out;
}

// More runs after the tokens a case is about, so that those lie well before
// the last bytes of the stream, which the checked pass always takes.
const Bytes kTail = repeat({0xFE, 0x03, 0x07, 0xFF, 0x02}, 8);

struct FastCase {
    const char* name;
    Bytes file;
    bool realigned = false; // so that the case still tests what it is named after
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const FastCase& c, std::ostream* os) {
    *os << c.name;
}

// The pixels a well-formed stream places.
std::size_t pixelsOf(const Bytes& stream) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < stream.size();) {
        switch (stream[i]) {
        case rle::kOpBaseOffset:
            i += 3;
            break;
        case rle::kOpRun:
            n += stream[i + 2];
            i += 3;
            break;
        case rle::kOpBlackRun:
            n += stream[i + 1];
            i += 2;
            break;
        default:
            n += 1;
            i += 1;
        }
    }
    return n;
}

// A 40 x 20 picture with 600 colours (the fast loop runs while the next pixel
// is among the first 536): the stream, then runs of index 2 up to the last
// pixel, so that no realignment paints over what the stream placed.
Bytes picture(const Bytes& stream, std::uint16_t width = 40, std::uint16_t height = 20) {
    Bytes full = stream;
    for (std::size_t left = std::size_t{width} * height - pixelsOf(stream); left > 0;) {
        const auto n = static_cast<std::uint8_t>(std::min<std::size_t>(left, rle::kMaxRunLength));
        full = full + Bytes{rle::kOpRun, 0x02, n};
        left -= n;
    }
    return test::rleFile(width, height, indexPalette(600), {}, full);
}

// The same with the stream as it is, for the cases about its end.
Bytes pictureAsItIs(const Bytes& stream, std::uint16_t width = 40, std::uint16_t height = 20) {
    return test::rleFile(width, height, indexPalette(600), {}, stream);
}

class FastLoopAgrees : public ::testing::TestWithParam<FastCase> {};

TEST_P(FastLoopAgrees, WithTheReference) {
    EXPECT_TRUE(decodersAgree(GetParam().file));
    EXPECT_EQ(test::referenceDecode(GetParam().file).realigned, GetParam().realigned);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, FastLoopAgrees,
    ::testing::Values(
        // Base 0: literals across a row end, black pixels among them.
        FastCase{"LiteralsWithoutBase", picture(Bytes{0xFF, 0x00} + literals(1, 60) +
                                                Bytes{0x00, 0xFC, 0xFB, 0x00} + kTail)},
        // Base 300 for the rest of the first row, then base 0 again.
        FastCase{"LiteralsWithBase", picture(Bytes{0xFF, 0x00, 0xFD, 0x2C, 0x01} + literals(1, 20) +
                                             Bytes{0x00, 0xFC} + literals(5, 30) + kTail)},
        // The base token comes just before the row's last pixel: that one
        // takes the base, the next row's first does not.
        FastCase{"BaseBeforeTheLastPixelOfARow",
                 picture(Bytes{0xFE, 0x01, 0x27, 0xFD, 0x2C, 0x01, 0x05, 0x05, 0x06} + kTail)},
        FastCase{"RunsWithoutBase",
                 picture(Bytes{0xFE, 0x01, 0x05, 0xFE, 0xFF, 0x03, 0xFF, 0x07, 0xFE, 0x00, 0x04,
                               0xFE, 0x05, 0x00, 0xFF, 0x00, 0xFE, 0x09, 0xFF, 0xFE, 0x0A, 0x11} +
                         kTail)},
        // Runs after the base token, not next to it: base 100 holds until a
        // run crosses the row end, and the literal after it has base 0.
        FastCase{"RunsWithABaseInForce",
                 picture(Bytes{0xFF, 0x00, 0xFD, 0x64, 0x00, 0xFE, 0x01, 0x03, 0xFE, 0x02,
                               0x04, 0xFF, 0x03, 0xFE, 0x03, 0x40, 0x01, 0xFE, 0x04, 0x02} +
                         kTail)},
        // Base-and-run pairs as the encoder writes them, in either mode, with
        // bases of 0, of the colour count (black) and of 0xFFFF (black).
        FastCase{
            "BaseAndRunPairs",
            picture(Bytes{0xFF, 0x00, 0xFD, 0x2C, 0x01, 0xFE, 0x01, 0x03, 0xFD, 0x90, 0x01, 0xFE,
                          0x02, 0x02, 0xFD, 0x00, 0x00, 0xFE, 0x03, 0x02, 0xFD, 0x58, 0x02, 0xFE,
                          0x00, 0x02, 0xFD, 0xFF, 0xFF, 0xFE, 0xFF, 0x02, 0xFD, 0x01, 0x00, 0xFE,
                          0xFE, 0x30, 0xFD, 0x20, 0x00, 0xFE, 0x05, 0x02, 0x07} +
                    kTail)},
        // A base token followed by a literal, a black run, a black pixel,
        // another base and a base of 0, in both modes.
        FastCase{
            "BaseNotFollowedByARun",
            picture(Bytes{0xFF, 0x00, 0xFD, 0x10, 0x00, 0x05, 0xFD, 0x2C, 0x01, 0x01, 0xFD, 0x2D,
                          0x01, 0xFF, 0x02, 0xFD, 0x2E, 0x01, 0xFD, 0x2F, 0x01, 0xFE, 0x01, 0x02,
                          0xFD, 0x30, 0x01, 0x00, 0x06, 0xFD, 0x31, 0x01, 0xFD, 0x00, 0x00, 0x05,
                          0xFD, 0x00, 0x00, 0x07, 0xFE, 0x01, 0x01, 0xFD, 0x02, 0x00, 0x08} +
                    kTail)},
        // Indices next to the colour count: 598 and 599 are colours, 600 on
        // are black; 0xFFFF plus 0xFC does not wrap round to 251.
        FastCase{"IndicesAroundTheColourCount",
                 picture(Bytes{0xFF, 0x00, 0xFD, 0x56, 0x02, 0x01, 0x02, 0x03, 0xFE, 0x01,
                               0x02, 0xFD, 0x57, 0x02, 0x00, 0x01, 0xFE, 0x01, 0x02, 0xFD,
                               0xFF, 0xFF, 0xFC, 0xFE, 0xFC, 0x02, 0xFD, 0x00, 0x10, 0x01} +
                         kTail)},
        // 7 pixels to a row: runs cross several row ends, and only the
        // first row end resets the base.
        FastCase{
            "RunsAcrossRowsWithABase",
            picture(Bytes{0xFF, 0x00, 0xFD, 0x2C, 0x01, 0xFE, 0x01, 0x14, 0x03, 0xFD, 0x2C, 0x01,
                          0x03, 0x03, 0xFE, 0x04, 0x10, 0x03, 0xFD, 0x2C, 0x01, 0xFF, 0x09, 0x03} +
                        kTail,
                    7, 60)},
        // One pixel to a row: every pixel completes a row.
        FastCase{"OnePixelRows",
                 picture(Bytes{0xFF, 0x00, 0xFD, 0x2C, 0x01, 0xFE, 0x01, 0x05, 0x05, 0xFD, 0x2C,
                               0x01, 0x05, 0x05, 0xFD, 0x2C, 0x01, 0xFD, 0x2D, 0x01, 0x06} +
                             kTail,
                         1, 400)},
        // The fast loop stops (its next pixel is past 536) with base 300 in
        // force: the checked pass takes the literals after it with that base.
        FastCase{
            "BaseInForceWhereTheFastLoopStops",
            picture(repeat({0xFE, 0x02, 0xFF}, 2) +
                    Bytes{0xFE, 0x02, 0x0A, 0xFD, 0x2C, 0x01, 0xFE, 0x05, 0x14, 0x01, 0x02, 0x03})},
        // Exactly at the fast loop's threshold.
        FastCase{"SmallestFastPicture",
                 picture(Bytes{0xFE, 0x01, 0x20, 0xFD, 0x2C, 0x01, 0x02} + kTail, 24, 11)},
        // The stream ends inside a run token, then inside a base token: the
        // missing operands read as 0. Either pass ends inside a row.
        FastCase{"TruncatedRun", pictureAsItIs(kTail + kTail + Bytes{0xFE, 0x05}), true},
        FastCase{"TruncatedBase", pictureAsItIs(kTail + kTail + Bytes{0x05, 0xFD, 0x01}), true},
        // Three literals before the first run, which the search skips: the
        // first pass places 797 pixels, and the second restarts at the
        // literals and fills the picture, through the fast loop.
        FastCase{"RealignmentRecoversLeadingLiterals",
                 pictureAsItIs(Bytes{0x01, 0x02, 0x03} + repeat({0xFE, 0x04, 0xFF}, 3) +
                               Bytes{0xFD, 0x2C, 0x01, 0xFE, 0x05, 0x10} +
                               Bytes{0xFE, 0x06, 0x0A, 0x07, 0xFE, 0x08, 0x05}),
                 true},
        // 5 pixels too many: the second pass restarts 5 bytes after the first
        // run token, places 260 pixels fewer and leaves the first pass's
        // pixels past where it ends.
        FastCase{"RealignmentAfterTooManyPixels",
                 pictureAsItIs(Bytes{0xFE, 0x01, 0xFF, 0xFF, 0x05} + repeat({0xFE, 0x06, 0xFF}, 3) +
                                   Bytes{0xFE, 0x07, 0xB0, 0x08, 0x09, 0x0A, 0x0B},
                               40, 30),
                 true},
        // Twenty pixels short, with no literals before the run: the restart
        // lies twenty bytes before it, inside the palette.
        FastCase{"RealignmentFromInsideThePalette",
                 pictureAsItIs(repeat({0xFE, 0x04, 0xFF}, 3) + Bytes{0xFE, 0x05, 0x0D, 0x01, 0x02}),
                 true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Random files of 264 pixels and more, each a mix of every token kind, with
// and without a base, aimed at filling the picture exactly, falling short
// (a realignment) or running past it, and sometimes cut off.
class RandomFiles {
public:
    explicit RandomFiles(std::uint64_t seed) : rng_(seed) {}

    Bytes next() {
        static constexpr std::uint32_t kWidths[] = {1, 2, 3, 7, 16, 33, 64, 255, 264, 300, 1000};
        const std::uint32_t width = chance(60) ? pick(kWidths) : 1 + below(120);
        const std::uint32_t wanted = chance(10) ? 264 : 264 + below(2500);
        const std::uint32_t height = std::max<std::uint32_t>(1, (wanted + width - 1) / width);
        const std::uint64_t pixels = std::uint64_t{width} * height;

        static constexpr std::uint32_t kCounts[] = {0, 1, 2, 16, 255, 256, 257, 300, 700};
        colours_ = chance(50) ? pick(kCounts) : 1 + below(1200);
        std::vector<ColourWord> palette(colours_);
        for (auto& w : palette)
            w = static_cast<ColourWord>(below(0x10000));

        Bytes gap(below(6));
        for (auto& b : gap)
            b = static_cast<std::uint8_t>(below(rle::kOpBaseOffset));
        int gapField = static_cast<int>(gap.size());
        if (chance(20))
            gapField -= static_cast<int>(below(gap.size() + 1));
        else if (chance(10))
            gapField += static_cast<int>(below(4));

        // Literals before the first run, which the search skips.
        Bytes stream;
        if (chance(25))
            for (std::uint32_t i = 1 + below(4); i > 0; --i)
                stream.push_back(literal());
        if (chance(50))
            run(stream, 1 + below(40));
        else
            blackRun(stream, below(10));

        std::int64_t target = static_cast<std::int64_t>(pixels);
        if (chance(30))
            target -= 1 + below(300);
        else if (chance(30))
            target += 1 + below(300);
        placed_ = 0;
        while (static_cast<std::int64_t>(placed_) < target)
            token(stream, width);

        Bytes file =
            test::rleFile(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                          palette, gap, stream, -1, std::max(gapField, 0));
        if (chance(20))
            file.resize(file.size() - 1 - below(std::min<std::size_t>(8, stream.size())));
        else if (chance(5))
            file.resize(rle::kHeaderSize + below(file.size() - rle::kHeaderSize + 1));
        return file;
    }

private:
    std::uint32_t below(std::uint64_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    bool chance(int percent) { return below(100) < static_cast<std::uint32_t>(percent); }
    template <std::size_t N> std::uint32_t pick(const std::uint32_t (&from)[N]) {
        return from[below(N)];
    }

    std::uint8_t literal() { return static_cast<std::uint8_t>(1 + below(rle::kOpLiteralLast)); }
    // Mostly short runs, some of every length, some that end a row exactly.
    std::uint32_t length(std::uint32_t width) {
        const std::uint32_t left = width - static_cast<std::uint32_t>(placed_ % width);
        if (chance(15) && left <= rle::kMaxRunLength)
            return left;
        if (chance(5))
            return 0;
        return chance(60) ? 1 + below(8) : 1 + below(rle::kMaxRunLength);
    }
    // Bases mostly inside the palette, some past it, some 0.
    std::uint32_t base() {
        if (chance(10))
            return 0;
        if (chance(10))
            return chance(50) ? 0xFFFF : below(0x10000);
        return below(colours_ + 2);
    }

    void run(Bytes& s, std::uint32_t n) {
        s.insert(s.end(), {rle::kOpRun, static_cast<std::uint8_t>(below(256)),
                           static_cast<std::uint8_t>(n)});
        placed_ += n;
    }
    void blackRun(Bytes& s, std::uint32_t n) {
        s.insert(s.end(), {rle::kOpBlackRun, static_cast<std::uint8_t>(n)});
        placed_ += n;
    }
    void setBase(Bytes& s) {
        const std::uint32_t b = base();
        s.insert(s.end(), {rle::kOpBaseOffset, static_cast<std::uint8_t>(b & 0xFF),
                           static_cast<std::uint8_t>(b >> 8)});
    }

    void token(Bytes& s, std::uint32_t width) {
        const std::uint32_t r = below(100);
        if (r < 8) {
            s.push_back(rle::kOpBlackPixel);
            ++placed_;
        } else if (r < 35) {
            s.push_back(literal());
            ++placed_;
        } else if (r < 45) {
            blackRun(s, length(width));
        } else if (r < 70) {
            run(s, length(width));
        } else if (r < 88) {
            setBase(s);
            run(s, length(width));
        } else {
            setBase(s); // whatever token comes next
        }
    }

    std::mt19937_64 rng_;
    std::uint32_t colours_ = 0;
    std::uint64_t placed_ = 0;
};

TEST(FastLoopAgrees, OnRandomFiles) {
    RandomFiles files(0x7A2B0DEC0DE5EEDULL);
    for (int i = 0; i < 1500; ++i) {
        const Bytes file = files.next();
        const auto r = decodersAgree(file);
        EXPECT_TRUE(r) << "random file " << i;
        if (!r)
            break; // one report is enough to find the fault
    }
}

} // namespace
} // namespace tarvo
