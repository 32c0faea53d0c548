/*
 * Turns 32-bit and 24-bit pictures into rows of colour words for the encoder. colourWords reads
 * the options once and hands wordsOfRows a lambda per pixel. wordsOfRows reads rows `stride` bytes
 * apart and writes width x height words. The lambdas turn translucent pixels black when asked, and
 * pack opaque ones through packColourWord, or through visibleColourWord to keep them off black.
 */
#include "colour_words.h"

#include <array>

namespace tarvo::rle {

ColourWord visibleColourWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const ColourWord packed = packColourWord(red, green, blue);
    if (packed != kBlackWord)
        return packed;
    // The pixel is within one step of black on every channel, so the
    // nearest word that is not black has each channel at its first or
    // second step: the seven such words, the first of equal distance kept.
    ColourWord best = 0;
    int bestDistance = 0;
    // Each of the three low bits picks one channel's first step, so bits 1 to 7 give the seven
    // candidates. None of them is word 0, which lets best == 0 mean no candidate yet.
    for (int bits = 1; bits < 8; ++bits) {
        const int r5 = (bits >> 2) & 1;
        const int g6 = (bits >> 1) & 1;
        const int b5 = bits & 1;
        const int dr = int{red} - r5 * 8;
        const int dg = int{green} - g6 * 4;
        const int db = int{blue} - b5 * 8;
        const int distance = dr * dr + dg * dg + db * db;
        // For pure black, bits 2 (green at 4) gives distance 16, below the 64 of bits 1 or 4 and
        // the larger sums of the others, so the result is 0x0020.
        if (best == 0 || distance < bestDistance) {
            best = static_cast<ColourWord>((r5 << 11) | (g6 << 5) | b5);
            bestDistance = distance;
        }
    }
    return best;
}

namespace {

// Offsets of red, green, blue and alpha within a pixel.
struct Layout {
    int red, green, blue, alpha;
};

// Any order other than Rgba is read as Bgra: red and blue swap places, and green and alpha keep
// theirs.
Layout layoutOf(ChannelOrder order) {
    return order == ChannelOrder::Rgba ? Layout{0, 1, 2, 3} : Layout{2, 1, 0, 3};
}

template <int kBytes, class WordOf>
Result<Raster> wordsOfRows(std::uint32_t width, std::uint32_t height, const std::uint8_t* data,
                           std::size_t stride, WordOf wordOf) {
    // A stride shorter than one row fails even when there are no rows, while null data passes only
    // when the picture is empty.
    if ((data == nullptr && width > 0 && height > 0) || stride < std::size_t{width} * kBytes)
        return Error::BadPicture;
    Raster words(std::size_t{width} * height);
    ColourWord* out = words.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are read `stride` apart but written back to back, so padding at the end of a row
        // never reaches the output.
        const std::uint8_t* px = data + std::size_t{y} * stride;
        for (std::uint32_t x = 0; x < width; ++x, px += kBytes)
            *out++ = wordOf(px);
    }
    return words;
}

} // namespace

Result<Raster> colourWords(const Rgba32View& picture, const ColourWordOptions& options) {
    const Layout at = layoutOf(picture.order);
    // The options pick one of four lambdas here, so the code run for each pixel tests alpha only
    // when alpha maps to index zero.
    if (!options.alphaToIndexZero) {
        if (options.opaqueBlack)
            return wordsOfRows<4>(picture.width, picture.height, picture.data, picture.stride,
                                  [at](const std::uint8_t* px) {
                                      return visibleColourWord(px[at.red], px[at.green],
                                                               px[at.blue]);
                                  });
        return wordsOfRows<4>(picture.width, picture.height, picture.data, picture.stride,
                              [at](const std::uint8_t* px) {
                                  return packColourWord(px[at.red], px[at.green], px[at.blue]);
                              });
    }
    if (options.opaqueBlack)
        return wordsOfRows<4>(picture.width, picture.height, picture.data, picture.stride,
                              [at](const std::uint8_t* px) -> ColourWord {
                                  // Alpha of 127 or less gives black whatever the colour, and this
                                  // black is never lifted by visibleColourWord, so it stays index
                                  // 0.
                                  if (px[at.alpha] < kOpaqueAlphaFrom)
                                      return kBlackWord;
                                  return visibleColourWord(px[at.red], px[at.green], px[at.blue]);
                              });
    return wordsOfRows<4>(picture.width, picture.height, picture.data, picture.stride,
                          [at](const std::uint8_t* px) -> ColourWord {
                              if (px[at.alpha] < kOpaqueAlphaFrom)
                                  return kBlackWord;
                              return packColourWord(px[at.red], px[at.green], px[at.blue]);
                          });
}

Result<Raster> colourWords(const Bgr24View& picture, const ColourWordOptions& options) {
    // Bytes come as blue, green, red, so px[2] is red; with no alpha channel every pixel counts as
    // opaque.
    if (options.opaqueBlack)
        return wordsOfRows<3>(
            picture.width, picture.height, picture.data, picture.stride,
            [](const std::uint8_t* px) { return visibleColourWord(px[2], px[1], px[0]); });
    return wordsOfRows<3>(
        picture.width, picture.height, picture.data, picture.stride,
        [](const std::uint8_t* px) { return packColourWord(px[2], px[1], px[0]); });
}

} // namespace tarvo::rle
