/*
 * Turns a QImage into a pixel source for the save pipeline, then carries it through to a written
 * file. compressedSource picks the source by format: RGB16 words as they are, straight RGBA when
 * alpha is wanted, and 24-bit BGR otherwise. prepareImage uses one such source for a whole RGB16
 * picture, and one per band of rows for any other. savePrepared encodes and hands the bytes to
 * saveCompressedFile, and saveCompressed runs prepareCompressed and savePrepared in turn. Every
 * view points into its CompressedSource's rows, so that struct must stay alive while the view is
 * read.
 */
#include "compressed_colours.h"

#include "file_access.h"
#include "raster_image.h"

#include <new>

namespace tarvo {

std::optional<CompressedSource> compressedSource(const QImage& image, bool withAlpha) {
    if (image.isNull())
        return std::nullopt;
    // Sides come from a non-null image, so they are never negative.
    const auto width = static_cast<std::uint32_t>(image.width());
    const auto height = static_cast<std::uint32_t>(image.height());
    try {
        CompressedSource out;
        if (image.format() == QImage::Format_RGB16) {
            // Its pixels are colour words; packing toBgr888's expansion of
            // them would give the same words back.
            out.rows = image;
            // The view reads the shared rows of `out.rows`. Its stride is in words: 101 pixels
            // padded to 204 bytes per line give 102 words.
            out.source = rle::WordView{
                width, height, reinterpret_cast<const ColourWord*>(out.rows.constBits()),
                static_cast<std::size_t>(out.rows.bytesPerLine()) / sizeof(ColourWord)};
            return out;
        }
        if (withAlpha && image.hasAlphaChannel()) {
            // Straight alpha, bytes red, green, blue, alpha on every machine.
            out.rows = convertedImage(image, QImage::Format_RGBA8888);
            if (out.rows.isNull())
                return std::nullopt;
            out.source = rle::Rgba32View{width, height, out.rows.constBits(),
                                         static_cast<std::size_t>(out.rows.bytesPerLine()),
                                         rle::ChannelOrder::Rgba};
            return out;
        }
        out.rows = toBgr888(image);
        if (out.rows.isNull())
            return std::nullopt;
        out.source = bgrView(out.rows);
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

rle::Result<rle::PreparedPicture> prepareImage(const QImage& image,
                                               const rle::SaveOptions& options) {
    // A null image prepares as an empty 0 × 0 source.
    if (image.isNull())
        return rle::preparePicture(rle::Bgr24View{}, options);
    if (image.format() == QImage::Format_RGB16) {
        // A whole RGB16 picture needs no copy, since its words are read in place.
        const auto source = compressedSource(image, options.alphaToIndexZero);
        if (!source)
            return rle::Error::OutOfMemory;
        return rle::preparePicture(source->source, options);
    }
    std::optional<CompressedSource> band;
    return rle::preparePictureInBands(
        static_cast<std::uint32_t>(image.width()), static_cast<std::uint32_t>(image.height()),
        [&](std::uint32_t top, std::uint32_t rows) -> std::optional<rle::PixelSource> {
            // The old band is dropped before the next copy, so only one band's copy is alive at a
            // time. The returned view points into `band`, so it stays valid only until the next
            // call.
            band.reset();
            band = compressedSource(
                image.copy(0, static_cast<int>(top), image.width(), static_cast<int>(rows)),
                options.alphaToIndexZero);
            if (!band)
                return std::nullopt;
            return band->source;
        },
        options);
}

rle::Result<rle::PreparedPicture> prepareCompressed(Picture& picture) {
    if (picture.image.isNull()) {
        // No picture (a missing file was opened, or an empty one): the
        // format's 0 x 0 file.
        picture.depth = PixelDepth::Rgb24;
        return rle::preparePicture(rle::Bgr24View{});
    }
    // The converted copy replaces the caller's image instead of sitting beside it, and the view
    // below reads it there.
    QImage bgr = toBgr888(picture.image);
    if (bgr.isNull())
        return rle::Error::OutOfMemory;
    picture.image = std::move(bgr);
    picture.depth = PixelDepth::Rgb24;
    rle::SaveOptions options;
    // Alpha is ignored here, so a pixel less than half opaque keeps its colour instead of becoming
    // index 0.
    options.alphaToIndexZero = false;
    return rle::preparePicture(bgrView(picture.image), options);
}

QString saveFailureText(const rle::Failure& failure) {
    return QString::fromStdString(failure.message());
}

std::optional<QString> saveCompressedFile(const rle::SavedPicture& saved, const QString& path,
                                          SaveSync sync) {
    // The bytes are borrowed, not copied: the save reads them before
    // `saved` goes.
    return saveFileBytes(path, borrowedBytes(saved.bytes), sync);
}

std::optional<QString> savePrepared(rle::PreparedPicture& picture, const rle::SaveOptions& options,
                                    const QString& path, std::uint32_t* colourCount,
                                    SaveSync sync) {
    const auto saved = rle::encodePrepared(picture, options);
    if (!saved)
        return saveFailureText(saved.failure());
    // Set once encoding succeeds, before the file is written, so it is filled even when the write
    // then fails.
    if (colourCount)
        *colourCount = saved->entriesAfter;
    return saveCompressedFile(saved.value(), path, sync);
}

std::optional<QString> saveCompressed(Picture& picture, const QString& path,
                                      std::uint32_t* colourCount, SaveSync sync) {
    auto prepared = prepareCompressed(picture);
    if (!prepared)
        return saveFailureText(prepared.failure());
    // Default options: no reduction, every colour kept.
    return savePrepared(prepared.value(), {}, path, colourCount, sync);
}

} // namespace tarvo
