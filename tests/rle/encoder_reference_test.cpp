// The encoder's bytes against a plain reference written from the format's
// rules: a pixel at a time, a vector that grows as vectors do. Whatever the
// fast encoder does with its buffer (room kept for the palette in front of
// the stream, growth as the stream needs), the file must stay byte for byte
// the same. The pictures are chosen to make the stream outgrow its first
// share of the buffer several times and to fill the palette's room exactly.
#include "rle_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tarvo::rle {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ReferenceEncoder {
public:
    // Empty when the palette would overflow.
    Bytes encode(const std::vector<ColourWord>& words, std::uint32_t width, std::uint32_t height) {
        std::vector<ColourWord> palette{kBlackWord};
        std::vector<std::int32_t> slotOf(65536, -1);
        slotOf[kBlackWord] = 0;
        Bytes stream;
        for (std::uint32_t y = 0; y < height && width > 0; ++y) {
            const ColourWord* row = words.data() + std::size_t{y} * width;
            baseHigh_ = 0;
            std::uint32_t start = 0;
            for (std::uint32_t x = 0; x <= width; ++x) {
                if (x < width && x > start && row[x] == row[start])
                    continue;
                if (x > start)
                    putRun(stream, static_cast<std::uint32_t>(slotOf[row[start]]), x - start,
                           x == width);
                if (x == width)
                    break;
                if (slotOf[row[x]] < 0) {
                    if (palette.size() == kMaxColourCount)
                        return {};
                    slotOf[row[x]] = static_cast<std::int32_t>(palette.size());
                    palette.push_back(row[x]);
                }
                start = x;
            }
        }
        Bytes out{kMagic0, kMagic1, 0, 0};
        auto word = [&out](std::uint32_t v) {
            out.push_back(static_cast<std::uint8_t>(v & 0xFF));
            out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        };
        word(width);
        word(height);
        word(static_cast<std::uint32_t>(palette.size()));
        word(kEncoderGapLength);
        word(kEntryZeroWord);
        for (std::size_t i = 1; i < palette.size(); ++i)
            word(palette[i]);
        out.insert(out.end(), kEncoderGapLength, 0);
        out.insert(out.end(), stream.begin(), stream.end());
        return out;
    }

private:
    // A middle run of black is FF n, every other run FE i n, after FD 00 hi
    // when the slot's high byte is not the base's; longer runs in pieces of
    // 255, of which only a row's very last one takes the last-run form.
    void putRun(Bytes& s, std::uint32_t slot, std::uint32_t n, bool lastOfRow) {
        while (n > 0) {
            const std::uint32_t piece = std::min(n, kMaxRunLength);
            n -= piece;
            if (slot == 0 && !(lastOfRow && n == 0)) {
                s.insert(s.end(), {kOpBlackRun, static_cast<std::uint8_t>(piece)});
                continue;
            }
            if ((slot >> 8) != baseHigh_) {
                baseHigh_ = slot >> 8;
                s.insert(s.end(), {kOpBaseOffset, 0, static_cast<std::uint8_t>(baseHigh_)});
            }
            s.insert(s.end(), {kOpRun, static_cast<std::uint8_t>(slot & 0xFF),
                               static_cast<std::uint8_t>(piece)});
        }
    }

    std::uint32_t baseHigh_ = 0;
};

struct Case {
    const char* name;
    std::uint32_t width, height;
    std::uint32_t colours; // distinct words drawn from, black among them
    std::uint32_t longestRun;
};

std::vector<ColourWord> picture(const Case& c, std::uint32_t seed) {
    if (c.colours == 0) {
        std::vector<ColourWord> words(std::size_t{c.width} * c.height);
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<ColourWord>(i + seed);
        return words;
    }
    std::mt19937 rng(seed);
    std::vector<ColourWord> palette(c.colours);
    for (std::uint32_t i = 0; i < c.colours; ++i)
        palette[i] = static_cast<ColourWord>(i == 0 ? 0 : i * 40503u + seed);
    std::vector<ColourWord> words;
    words.reserve(std::size_t{c.width} * c.height);
    while (words.size() < std::size_t{c.width} * c.height) {
        const ColourWord w = palette[rng() % c.colours];
        for (auto n = static_cast<std::uint32_t>(1 + rng() % c.longestRun); n > 0; --n)
            words.push_back(w);
    }
    words.resize(std::size_t{c.width} * c.height);
    return words;
}

TEST(EncoderBytes, MatchTheReferenceWhateverTheBufferDoes) {
    const Case cases[] = {
        {"one pixel", 1, 1, 1, 1},
        {"empty rows", 0, 5, 1, 1},
        {"long runs of few colours", 1000, 300, 5, 900},
        {"single pixels of many colours, the stream outgrowing its room", 700, 500, 60000, 1},
        {"random colours of 65535", 200, 100, 65535, 1},
        {"every pixel its own colour: the palette fills its room", 150, 100, 0, 1},
        {"a palette past 256 entries, base tokens", 1024, 64, 3000, 3},
        {"one wide row", 65535, 1, 700, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t seed : {1u, 77u}) {
            const std::vector<ColourWord> words = picture(c, seed);
            const Bytes expected = ReferenceEncoder().encode(words, c.width, c.height);
            const auto got = RleEncoder::encode(WordView{c.width, c.height, words.data(), c.width});
            ASSERT_EQ(got.ok(), !expected.empty());
            if (got.ok()) {
                ASSERT_EQ(got->bytes.size(), expected.size());
                EXPECT_TRUE(got->bytes == expected);
            }
        }
    }
}

} // namespace
} // namespace tarvo::rle
