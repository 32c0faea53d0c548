// Decoding what the encoder wrote gives back every pixel's colour word, over
// generated pictures of many sizes, palettes and run lengths.
#include "rle_test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>

namespace tarvo {
namespace {

struct Shape {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t colours; // distinct words to draw from, black among them
    std::uint32_t maxRun;  // runs of 1..maxRun pixels, crossing rows
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.width << "x" << s.height << " colours " << s.colours << " runs " << s.maxRun;
}

test::TestPicture generate(const Shape& s, std::uint32_t seed) {
    std::mt19937 rng(seed);
    // Distinct words spread over the whole range, black first.
    std::vector<ColourWord> palette{0};
    std::unordered_set<ColourWord> seen{0};
    while (palette.size() < s.colours) {
        const auto w = static_cast<ColourWord>(rng());
        if (seen.insert(w).second)
            palette.push_back(w);
    }
    test::TestPicture p{s.width, s.height, {}};
    const std::size_t total = std::size_t{s.width} * s.height;
    p.words.reserve(total);
    // Walk the palette in order first so that every colour appears when
    // there is room, then pick at random.
    std::size_t next = 0;
    while (p.words.size() < total) {
        const ColourWord w =
            next < palette.size() ? palette[next++] : palette[rng() % palette.size()];
        const std::size_t run = 1 + rng() % s.maxRun;
        for (std::size_t i = 0; i < run && p.words.size() < total; ++i)
            p.words.push_back(w);
    }
    return p;
}

class RoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(RoundTrip, KeepsEveryColourWord) {
    const Shape s = GetParam();
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const auto p = generate(s, seed);
        const auto e = test::encodePicture(p);
        ASSERT_TRUE(e.ok()) << e.failure().message();
        const std::unordered_set<ColourWord> distinct(p.words.begin(), p.words.end());
        EXPECT_EQ(e->colourCount, distinct.size() + (distinct.count(0) ? 0 : 1));
        const auto d = test::decodeOk(e->bytes);
        ASSERT_EQ(d.width, s.width);
        ASSERT_EQ(d.height, s.height);
        EXPECT_FALSE(d.realigned);
        ASSERT_TRUE(d.pixels == p.words) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, RoundTrip,
                         ::testing::Values(Shape{1, 1, 1, 1}, Shape{1, 1, 2, 1},
                                           Shape{1, 300, 7, 3}, Shape{255, 4, 20, 300},
                                           Shape{256, 4, 255, 40}, Shape{257, 4, 256, 600},
                                           Shape{256, 3, 257, 1}, Shape{200, 100, 3000, 2},
                                           Shape{211, 97, 3001, 5}, Shape{300, 300, 40000, 1},
                                           Shape{300, 200, 65535, 1}, Shape{97, 3, 2, 1000}),
                         [](const auto& test) {
                             const Shape& s = test.param;
                             return std::to_string(s.width) + "x" + std::to_string(s.height) +
                                    "_colours" + std::to_string(s.colours) + "_runs" +
                                    std::to_string(s.maxRun);
                         });

} // namespace
} // namespace tarvo
