// Test pictures for the benchmarks, generated from fixed seeds so every run
// and every machine measures the same pixels. Every colour is one that a
// 16-bit colour word holds exactly (low bits of each channel zero), so each
// codec's output can be compared with the source for equality.
#pragma once

#include "rle_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::bench {

enum class PictureKind {
    Flat,     // interface-like: large areas, a dozen colours
    PixelArt, // 16-colour sprites scaled up 8 times
    Gradient, // a dithered gradient through about 3000 colours
    Noise,    // worst case: 3000 colours, a new colour almost every pixel
};

inline constexpr PictureKind kAllKinds[] = {PictureKind::Flat, PictureKind::PixelArt,
                                            PictureKind::Gradient, PictureKind::Noise};
inline constexpr std::uint32_t kAllSides[] = {256, 1024, 4096};

const char* kindName(PictureKind kind);

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<ColourWord> words; // width * height, top row first
    std::vector<std::uint8_t> bgr; // 3 bytes a pixel, as our encoder takes it
    std::vector<std::uint8_t> rgb; // 3 bytes a pixel, as the peers take it

    std::size_t pixelCount() const { return std::size_t{width} * height; }
};

// A square picture of the given kind and side.
Picture makePicture(PictureKind kind, std::uint32_t side);

// A picture of the given colour words (width * height, top row first), with
// its 24-bit forms filled in.
Picture pictureFromWords(std::uint32_t width, std::uint32_t height, std::vector<ColourWord> words);

// The number of distinct colour words in a picture.
std::size_t distinctColours(const Picture& p);

} // namespace tarvo::bench
