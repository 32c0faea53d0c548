/*
 * Turns pixels into the bytes of a compressed file in two steps. preparePicture or
 * preparePictureInBands packs the source into an unpadded raster of colour words and counts its
 * colours. encodePrepared then reduces those words in place when asked, recounts them, and passes
 * them to the chosen encoder. savePicture chains the two, except that a plain 24-bit source with
 * no options goes straight to the standard encoder. Each public call turns std::bad_alloc into
 * OutOfMemory.
 */
#include "save_pipeline.h"

#include "smallest_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>

namespace tarvo::rle {

namespace {

// The distinct words of a picture and whether black is among them, on a
// bit table of all 65536 words.
ColourCount countWords(const Raster& words) {
    // One bit per possible word: word w sets bit w & 63 of entry w >> 6. For example, 4660 sets
    // bit 52 of entry 72, so counting takes 8192 bytes whatever the picture's size.
    std::array<std::uint64_t, 65536 / 64> seen{};
    for (const ColourWord w : words)
        seen[w >> 6] |= std::uint64_t{1} << (w & 63);
    std::uint32_t distinct = 0;
    for (const std::uint64_t bits : seen)
        distinct += static_cast<std::uint32_t>(std::popcount(bits));
    ColourCount count;
    // Black is word 0, so it is taken out of the distinct count. An empty raster gives 0 colours
    // and no black.
    count.hasBlack = (seen[0] & 1) != 0;
    count.besidesBlack = distinct - (count.hasBlack ? 1 : 0);
    return count;
}

Result<Raster> wordsOf(const PixelSource& source, const SaveOptions& options) {
    const ColourWordOptions words{.opaqueBlack = options.opaqueBlack,
                                  .alphaToIndexZero = options.alphaToIndexZero};
    if (const auto* bgr = std::get_if<Bgr24View>(&source))
        return colourWords(*bgr, words);
    if (const auto* rgba = std::get_if<Rgba32View>(&source))
        return colourWords(*rgba, words);
    const WordView& view = std::get<WordView>(source);
    // A null buffer passes only when a side is 0, and a stride below the width would overlap rows;
    // both give BadPicture.
    if ((view.data == nullptr && view.width > 0 && view.height > 0) || view.stride < view.width)
        return Error::BadPicture;
    Raster out(std::size_t{view.width} * view.height);
    // Copying row by row drops the stride's padding: with width 3 and stride 5, row 1 is read from
    // data + 5 and written to out + 3.
    for (std::uint32_t y = 0; y < view.height; ++y) {
        const ColourWord* row = view.data + std::size_t{y} * view.stride;
        std::copy(row, row + view.width, out.data() + std::size_t{y} * view.width);
    }
    return out;
}

std::uint32_t widthOf(const PixelSource& source) {
    return std::visit([](const auto& view) { return view.width; }, source);
}
std::uint32_t heightOf(const PixelSource& source) {
    return std::visit([](const auto& view) { return view.height; }, source);
}

Result<EncodedImage> encodeWords(const PreparedPicture& picture, const SaveOptions& options) {
    const WordView view{picture.width, picture.height, picture.words.data(), picture.width};
    switch (options.encoder) {
    case EncoderChoice::Standard:
        break;
    case EncoderChoice::Smallest:
        return SmallestEncoder::encode(view);
    }
    // Standard leaves the switch and reaches the encoder that takes options.paletteOrder.
    return RleEncoder::encode(view, options.paletteOrder);
}

} // namespace

Result<PreparedPicture> preparePicture(const PixelSource& source, const SaveOptions& options) {
    try {
        auto words = wordsOf(source, options);
        if (!words)
            return words.failure();
        PreparedPicture prepared;
        prepared.width = widthOf(source);
        prepared.height = heightOf(source);
        prepared.words = std::move(words).value();
        prepared.colours = countWords(prepared.words);
        return prepared;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

Result<PreparedPicture> preparePictureInBands(std::uint32_t width, std::uint32_t height,
                                              const BandSource& band, const SaveOptions& options) {
    constexpr std::uint32_t kBandRows = 64;
    try {
        PreparedPicture prepared;
        prepared.width = width;
        prepared.height = height;
        // The raster is sized once, and each band's words are copied to their row offset, so the
        // raster is the only picture-sized buffer.
        prepared.words.resize(std::size_t{width} * height);
        for (std::uint32_t top = 0; top < height; top += kBandRows) {
            // The last band may be short: height 150 gives bands at rows 0, 64 and 128, the last
            // of 22 rows.
            const std::uint32_t rows = std::min(kBandRows, height - top);
            const auto source = band(top, rows);
            if (!source)
                return Error::OutOfMemory;
            if (widthOf(*source) != width || heightOf(*source) != rows)
                return Error::BadPicture;
            auto words = wordsOf(*source, options);
            if (!words)
                return words.failure();
            std::copy(words->begin(), words->end(),
                      prepared.words.begin() +
                          static_cast<std::ptrdiff_t>(std::size_t{width} * top));
        }
        prepared.colours = countWords(prepared.words);
        return prepared;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

Result<SavedPicture> encodePrepared(PreparedPicture& picture, const SaveOptions& options) {
    try {
        SavedPicture saved;
        saved.entriesBefore = picture.colours.paletteEntries();
        if (options.reduce && !picture.words.empty()) {
            const ReduceResult reduced =
                reduceColours(picture.words, picture.width, picture.height, *options.reduce);
            // The count is redone only when reduction changed the words, so the caller's
            // picture.colours matches its words afterwards.
            if (reduced.reduced())
                picture.colours = countWords(picture.words);
        }
        auto encoded = encodeWords(picture, options);
        if (!encoded)
            return encoded.failure();
        saved.entriesAfter = encoded->colourCount;
        saved.bytes = std::move(encoded.value().bytes);
        return saved;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

Result<SavedPicture> savePicture(const PixelSource& source, const SaveOptions& options) {
    // A 24-bit picture with nothing to prepare goes to the encoder as it is:
    // the same bytes without a raster of words in between (10% of the time
    // of `tarvo-rle convert` on a 1920 x 1080 picture).
    const auto* bgr = std::get_if<Bgr24View>(&source);
    // Taken only when nothing would change the words or their order. A 24-bit source has no alpha,
    // so alphaToIndexZero does not matter here.
    if (bgr && !options.opaqueBlack && !options.reduce && options.paletteOrder.empty() &&
        options.encoder == EncoderChoice::Standard) {
        try {
            auto encoded = RleEncoder::encode(*bgr);
            if (!encoded)
                return encoded.failure();
            SavedPicture saved;
            // Nothing was reduced, so both counts are the encoder's.
            saved.entriesBefore = saved.entriesAfter = encoded->colourCount;
            saved.bytes = std::move(encoded.value().bytes);
            return saved;
        } catch (const std::bad_alloc&) {
            return Error::OutOfMemory;
        }
    }
    auto prepared = preparePicture(source, options);
    if (!prepared)
        return prepared.failure();
    return encodePrepared(prepared.value(), options);
}

} // namespace tarvo::rle
