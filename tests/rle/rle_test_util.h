// Builders for small compressed files written as bytes in the tests.
#pragma once

#include "rle_decoder.h"
#include "rle_encoder.h"

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::test {

using Bytes = std::vector<std::uint8_t>;

// A file with the given header fields, palette (entry 0 included), gap bytes
// and pixel stream. `colourCount` defaults to the palette's size.
inline Bytes rleFile(std::uint16_t width, std::uint16_t height,
                     const std::vector<ColourWord>& palette, const Bytes& gap, const Bytes& stream,
                     int colourCount = -1, int gapLength = -1) {
    const auto count = static_cast<std::uint16_t>(colourCount < 0 ? palette.size() : colourCount);
    const auto gapLen = static_cast<std::uint16_t>(gapLength < 0 ? gap.size() : gapLength);
    Bytes b{0x52, 0x4C, 0, 0};
    auto word = [&](std::uint16_t w) {
        b.push_back(static_cast<std::uint8_t>(w & 0xFF));
        b.push_back(static_cast<std::uint8_t>(w >> 8));
    };
    word(width);
    word(height);
    word(count);
    word(gapLen);
    for (ColourWord w : palette)
        word(w);
    b.insert(b.end(), gap.begin(), gap.end());
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

inline rle::DecodedImage decodeOk(const Bytes& bytes, rle::DecodeLimits limits = {}) {
    auto r = rle::RleDecoder(limits).decode(bytes);
    if (!r)
        throw std::runtime_error("decode failed: " + r.failure().message());
    return std::move(r).value();
}

// A picture of colour words, with the 24-bit form the encoder takes.
struct TestPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<ColourWord> words;

    std::vector<std::uint8_t> bgr() const {
        std::vector<std::uint8_t> out;
        out.reserve(words.size() * 3);
        for (ColourWord w : words) {
            const Rgb c = expandColourWord(w);
            out.push_back(c.blue);
            out.push_back(c.green);
            out.push_back(c.red);
        }
        return out;
    }
};

inline rle::Result<rle::EncodedImage> encodePicture(const TestPicture& p) {
    const auto bgr = p.bgr();
    return rle::RleEncoder::encode(rle::Bgr24View{p.width, p.height, bgr.data(), p.width * 3u});
}

} // namespace tarvo::test
