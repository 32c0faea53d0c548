// Builders for small compressed files written as bytes in the tests, and the
// plain file writer and reader every test folder uses (tests/common/ wraps
// them for Qt's types).
#pragma once

#include "rle_decoder.h"
#include "rle_encoder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::test {

using Bytes = std::vector<std::uint8_t>;

// A file with the given header fields, palette (entry 0 included), gap bytes
// and pixel stream, in that order. The header states `colourCount` palette
// entries and a gap of `gapLength` bytes; left at -1 they state what is
// given (palette.size(), gap.size()), and set they let a test state
// something else than what follows. A gap of N zero bytes is Bytes(N, 0).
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

// Writes `bytes` as the whole of `path`; false when it cannot be written
// whole. A plain write: the tests' own files need no atomic replacement.
[[nodiscard]] inline bool writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

// The whole of `path`; empty when it cannot be read.
inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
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
