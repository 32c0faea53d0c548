// A decoder for the tests, written from the format's rules alone: one token
// after another, one pixel after another, every byte read through a bounds
// check. Slow and plain on purpose, and sharing no code with RleDecoder, so
// that it shows what the decoder must give for any file.
//
// It keeps the decoder's answers to what the format leaves open: a palette
// index at or past the stated colour count is black, operands past the end
// of the file read as 0, and a restart before the start of the file runs no
// second pass.
#pragma once

#include "rle_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace tarvo::test {

// Decodes a file that begins with the "RL" magic and a whole header.
inline rle::DecodedImage referenceDecode(std::span<const std::uint8_t> file) {
    if (file.size() < rle::kHeaderSize || file[0] != rle::kMagic0 || file[1] != rle::kMagic1)
        throw std::invalid_argument("referenceDecode: not a compressed file");
    const std::uint64_t size = file.size();
    auto byteAt = [&](std::uint64_t i) -> std::uint32_t { return i < size ? file[i] : 0; };
    auto wordAt = [&](std::uint64_t i) -> std::uint32_t { return byteAt(i) | byteAt(i + 1) << 8; };

    rle::DecodedImage img;
    img.width = wordAt(4);
    img.height = wordAt(6);
    img.colourCount = wordAt(8);
    img.gapLength = wordAt(10);
    const std::uint64_t width = img.width;
    const std::uint64_t height = img.height;
    img.pixels.assign(width * height, rle::kWhiteWord);

    auto colour = [&](std::uint64_t index) -> ColourWord {
        if (index == 0 || index >= img.colourCount)
            return rle::kBlackWord;
        return static_cast<ColourWord>(wordAt(rle::kHeaderSize + 2 * index));
    };
    auto firstRunToken = [&](std::uint64_t from) {
        for (std::uint64_t i = from; i < size; ++i)
            if (file[i] == rle::kOpRun || file[i] == rle::kOpBlackRun)
                return i;
        return size;
    };

    struct End {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
    };
    auto pass = [&](std::uint64_t pos) {
        End at;
        std::uint64_t base = 0;
        auto put = [&](std::uint64_t index, std::uint32_t count) {
            for (; count > 0; --count) {
                if (width == 0) {
                    ++at.x; // nowhere to land, and no row ever ends
                    continue;
                }
                if (at.y < height)
                    img.pixels[at.y * width + at.x] = colour(index);
                if (++at.x == width) {
                    at.x = 0;
                    ++at.y;
                    base = 0;
                }
            }
        };
        while (pos < size) {
            const std::uint32_t op = byteAt(pos);
            if (op == rle::kOpBlackPixel) {
                put(0, 1);
                pos += 1;
            } else if (op == rle::kOpBaseOffset) {
                base = wordAt(pos + 1);
                pos += 3;
            } else if (op == rle::kOpRun) {
                put(byteAt(pos + 1) + base, byteAt(pos + 2));
                pos += 3;
            } else if (op == rle::kOpBlackRun) {
                put(0, byteAt(pos + 1));
                pos += 2;
            } else {
                put(op + base, 1);
                pos += 1;
            }
        }
        return at;
    };

    const std::uint64_t afterPalette = rle::kHeaderSize + 2 * std::uint64_t{img.colourCount};
    img.streamStart = firstRunToken(afterPalette + img.gapLength);
    const End first = pass(img.streamStart);
    if (first.x > 1) {
        const auto placed = static_cast<std::int64_t>(first.y * width + first.x);
        const std::int64_t missing = static_cast<std::int64_t>(width * height) - placed;
        const std::int64_t restart =
            static_cast<std::int64_t>(firstRunToken(afterPalette)) - missing;
        if (restart >= 0) {
            img.realigned = true;
            img.restartOffset = static_cast<std::size_t>(restart);
            pass(img.restartOffset);
        }
    }
    return img;
}

// Every field and every pixel of two decodes of one file alike; otherwise
// the first field or pixel (with its column and row) where they part.
inline ::testing::AssertionResult sameDecode(const rle::DecodedImage& got,
                                             const rle::DecodedImage& want) {
    auto differ = [](const char* field, auto g, auto w) {
        return ::testing::AssertionFailure() << field << " is " << g << ", expected " << w;
    };
    if (got.width != want.width || got.height != want.height)
        return differ("width x height",
                      std::to_string(got.width) + "x" + std::to_string(got.height),
                      std::to_string(want.width) + "x" + std::to_string(want.height));
    if (got.colourCount != want.colourCount)
        return differ("colourCount", got.colourCount, want.colourCount);
    if (got.gapLength != want.gapLength)
        return differ("gapLength", got.gapLength, want.gapLength);
    if (got.streamStart != want.streamStart)
        return differ("streamStart", got.streamStart, want.streamStart);
    if (got.realigned != want.realigned)
        return differ("realigned", got.realigned, want.realigned);
    if (got.restartOffset != want.restartOffset)
        return differ("restartOffset", got.restartOffset, want.restartOffset);
    if (got.pixels.size() != want.pixels.size())
        return differ("pixel count", got.pixels.size(), want.pixels.size());
    const auto [g, w] = std::mismatch(got.pixels.begin(), got.pixels.end(), want.pixels.begin());
    if (g != got.pixels.end()) {
        const auto i = static_cast<std::size_t>(g - got.pixels.begin());
        std::size_t differing = 0;
        for (std::size_t j = i; j < got.pixels.size(); ++j)
            differing += got.pixels[j] != want.pixels[j];
        return ::testing::AssertionFailure()
               << "pixel " << i << " (column " << i % got.width << ", row " << i / got.width
               << ") is 0x" << std::hex << *g << ", expected 0x" << *w << std::dec << "; "
               << differing << " pixels differ";
    }
    return ::testing::AssertionSuccess();
}

} // namespace tarvo::test
