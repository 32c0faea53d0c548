/*
 * Encodes a raster of words as a Tarvo RLE file and saves it. saveWords hands the default encoding
 * straight to saveCompressedWords. Any other encoding is first checked for a non-empty,
 * large-enough raster, then encoded through encodeWords (which picks SmallestEncoder or
 * RleEncoder), then written with saveFileBytes.
 */
#include "rle_encoding.h"

#include "file_access.h"
#include "smallest_encoder.h"

#include <new>

namespace tarvo::cli {

rle::Result<rle::EncodedImage> encodeWords(const rle::Raster& words, std::uint32_t width,
                                           std::uint32_t height, RleEncoding encoding) {
    const rle::WordView view{width, height, words.data(), width};
    return encoding == RleEncoding::Smallest ? rle::SmallestEncoder::encode(view)
                                             : rle::RleEncoder::encode(view);
}

std::optional<QString> saveWords(const rle::Raster& words, std::uint32_t width,
                                 std::uint32_t height, const QString& path, RleEncoding encoding,
                                 std::uint32_t* colourCount, SaveSync sync) {
    if (encoding == RleEncoding::Tarvo)
        return saveCompressedWords(words, width, height, path, colourCount, sync);
    // A raster shorter than width × height (say 11 words for a 4 × 3 picture) is refused before
    // any encoder could read past its end.
    if (width == 0 || height == 0 || words.size() < std::size_t{width} * height)
        return QStringLiteral("there is no picture to save");
    try {
        const auto encoded = encodeWords(words, width, height, encoding);
        if (!encoded.ok())
            return QString::fromStdString(encoded.failure().message());
        if (colourCount)
            *colourCount = encoded->colourCount;
        return saveFileBytes(path, borrowedBytes(encoded->bytes), sync);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory to encode the picture");
    }
}

} // namespace tarvo::cli
