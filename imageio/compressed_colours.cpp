#include "compressed_colours.h"

#include "file_access.h"
#include "raster_image.h"
#include "rle_encoder.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace tarvo {

std::optional<QString> saveCompressed(Picture& picture, const QString& path,
                                      std::uint32_t* colourCount, SaveSync sync) {
    if (picture.image.isNull()) {
        // No picture (a missing file was opened, or an empty one): the
        // format's 0 x 0 file, which the encoder writes for an empty raster.
        const auto encoded = rle::RleEncoder::encode(rle::Bgr24View{});
        if (!encoded.ok())
            return QString::fromStdString(encoded.failure().message());
        if (colourCount)
            *colourCount = encoded->colourCount;
        picture.depth = PixelDepth::Rgb24;
        return saveFileBytes(path, borrowedBytes(encoded->bytes), sync);
    }
    QImage bgr = toBgr888(picture.image);
    if (bgr.isNull())
        return QStringLiteral("not enough memory to convert the picture");
    picture.image = std::move(bgr);
    picture.depth = PixelDepth::Rgb24;
    try {
        const auto encoded = rle::RleEncoder::encode(bgrView(picture.image));
        if (!encoded.ok())
            return QString::fromStdString(encoded.failure().message());
        if (colourCount)
            *colourCount = encoded->colourCount;
        return saveFileBytes(path, borrowedBytes(encoded->bytes), sync);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory to encode the picture");
    }
}

// Rows converted at a time. The picture is taken to words a band at a time,
// so that the words are the one copy of it made: converted whole to 24 or
// 32 bits first, it had two more beside them (for a file stating 16,384 x
// 16,384 pixels, 1.3 GB on top of the decoded picture's 0.5 GB).
constexpr int kBandRows = 64;

std::optional<rle::Raster> pictureColourWords(const QImage& image,
                                              const ColourPreparation& preparation) {
    if (image.isNull())
        return std::nullopt;
    try {
        const auto width = static_cast<std::uint32_t>(image.width());
        const bool alpha = preparation.alphaToIndexZero && image.hasAlphaChannel();
        rle::Raster words(std::size_t{width} * static_cast<std::size_t>(image.height()));
        for (int top = 0; top < image.height(); top += kBandRows) {
            const int rows = std::min(kBandRows, image.height() - top);
            const QImage band = image.copy(0, top, image.width(), rows);
            if (band.isNull())
                return std::nullopt;
            const auto bandRows = static_cast<std::uint32_t>(rows);
            rle::Result<rle::Raster> part = rle::Error::BadPicture;
            if (alpha) {
                // Straight alpha, bytes red, green, blue, alpha on every machine.
                const QImage rgba = band.convertToFormat(QImage::Format_RGBA8888);
                if (rgba.isNull())
                    return std::nullopt;
                part =
                    rle::colourWords(rle::Rgba32View{width, bandRows, rgba.constBits(),
                                                     static_cast<std::size_t>(rgba.bytesPerLine()),
                                                     rle::ChannelOrder::Rgba},
                                     preparation.words);
            } else {
                // toBgr888 expands a 5-6-5 picture by the format's rule, so a
                // decoded compressed picture gives its own words back.
                const QImage bgr = toBgr888(band);
                if (bgr.isNull())
                    return std::nullopt;
                part = rle::colourWords(bgrView(bgr), preparation.words);
            }
            if (!part.ok())
                return std::nullopt;
            std::copy(part->begin(), part->end(),
                      words.begin() + static_cast<std::ptrdiff_t>(std::size_t{width} *
                                                                  static_cast<std::size_t>(top)));
        }
        return words;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<QString> saveCompressedWords(const rle::Raster& words, std::uint32_t width,
                                           std::uint32_t height, const QString& path,
                                           std::uint32_t* colourCount, SaveSync sync) {
    if (width == 0 || height == 0 || words.size() < std::size_t{width} * height)
        return QStringLiteral("there is no picture to save");
    try {
        const auto encoded =
            rle::RleEncoder::encode(rle::WordView{width, height, words.data(), width});
        if (!encoded.ok())
            return QString::fromStdString(encoded.failure().message());
        if (colourCount)
            *colourCount = encoded->colourCount;
        // The bytes are borrowed, not copied: the save reads them before
        // `encoded` goes.
        const QByteArray bytes =
            QByteArray::fromRawData(reinterpret_cast<const char*>(encoded->bytes.data()),
                                    static_cast<qsizetype>(encoded->bytes.size()));
        return saveFileBytes(path, bytes, sync);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory to encode the picture");
    }
}

} // namespace tarvo
