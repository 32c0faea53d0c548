#include "compressed_colours.h"

#include "file_access.h"
#include "raster_image.h"
#include "rle_encoder.h"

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

std::optional<rle::Raster> pictureColourWords(const QImage& image,
                                              const ColourPreparation& preparation) {
    if (image.isNull())
        return std::nullopt;
    try {
        const auto width = static_cast<std::uint32_t>(image.width());
        const auto height = static_cast<std::uint32_t>(image.height());
        if (preparation.alphaToIndexZero && image.hasAlphaChannel()) {
            // Straight alpha, bytes red, green, blue, alpha on every machine.
            const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
            if (rgba.isNull())
                return std::nullopt;
            auto words =
                rle::colourWords(rle::Rgba32View{width, height, rgba.constBits(),
                                                 static_cast<std::size_t>(rgba.bytesPerLine()),
                                                 rle::ChannelOrder::Rgba},
                                 preparation.words);
            return words.ok() ? std::optional<rle::Raster>(std::move(words).value()) : std::nullopt;
        }
        // toBgr888 expands a 5-6-5 picture by the format's rule, so a
        // decoded compressed picture gives its own words back.
        const QImage bgr = toBgr888(image);
        if (bgr.isNull())
            return std::nullopt;
        auto words = rle::colourWords(bgrView(bgr), preparation.words);
        return words.ok() ? std::optional<rle::Raster>(std::move(words).value()) : std::nullopt;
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
