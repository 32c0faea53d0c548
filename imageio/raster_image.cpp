// Conversions between the decoder's rasters and QImage, and between the
// QImage layouts the load path gives and those the writers take.
#include "raster_image.h"

#include "large_image.h"
#include "qt_compat_p.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace tarvo {

QImage imageFromDecoded(const rle::DecodedImage& decoded) {
    const std::uint64_t count = std::uint64_t{decoded.width} * decoded.height;
    if (decoded.width == 0 || decoded.height == 0 || decoded.width > INT_MAX ||
        decoded.height > INT_MAX || decoded.pixels.size() < count)
        return {};
    // Goes through Qt's allocation limit like every reader's picture does.
    QImage image =
        allocateLargeImage(QSize(static_cast<int>(decoded.width), static_cast<int>(decoded.height)),
                           QImage::Format_RGB16);
    if (image.isNull())
        return {};
    const std::size_t rowBytes = std::size_t{decoded.width} * sizeof(ColourWord);
    for (std::uint32_t y = 0; y < decoded.height; ++y)
        std::memcpy(image.scanLine(static_cast<int>(y)),
                    decoded.pixels.data() + std::size_t{y} * decoded.width, rowBytes);
    return image;
}

QImage takeDecodedImage(rle::DecodedImage& decoded) {
    const std::uint64_t count = std::uint64_t{decoded.width} * decoded.height;
    const qsizetype rowBytes = qsizetype{decoded.width} * qsizetype{sizeof(ColourWord)};
    // Qt wants 32-bit aligned rows to share a buffer; odd widths are copied.
    if (decoded.width == 0 || decoded.height == 0 || decoded.width > INT_MAX ||
        decoded.height > INT_MAX || decoded.pixels.size() < count || rowBytes % 4 != 0) {
        QImage copy = imageFromDecoded(decoded);
        decoded.pixels = {};
        return copy;
    }
    // The same allocation limit as every reader's picture.
    const int limitMiB = compat::allocationLimit();
    if (limitMiB > 0 && count * sizeof(ColourWord) > std::uint64_t(limitMiB) * 1024 * 1024)
        return {};
    // The image takes over the decoder's raster rather than copying it: for a
    // large picture the copy costs about as much as the decode itself.
    auto raster = std::make_unique<rle::Raster>(std::move(decoded.pixels));
    decoded.pixels = {};
    QImage image(
        reinterpret_cast<uchar*>(raster->data()), static_cast<int>(decoded.width),
        static_cast<int>(decoded.height), rowBytes, QImage::Format_RGB16,
        [](void* info) { delete static_cast<rle::Raster*>(info); }, raster.get());
    if (image.isNull())
        return {};
    raster.release(); // owned by the image's cleanup from here on
    return image;
}

QImage convertedImage(const QImage& image, QImage::Format format) {
    // Qt converts on the calling thread a picture of fewer than 2^17 pixels.
    constexpr qsizetype kSerialPixels = qsizetype{1} << 17;
    const int width = image.width();
    const int height = image.height();
    if (image.isNull() || qsizetype{width} * height < kSerialPixels)
        return image.convertToFormat(format);
    const int bandRows = static_cast<int>(std::max<qsizetype>(1, (kSerialPixels - 1) / width));
    QImage out;
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        const QImage band = image.copy(0, top, width, rows).convertToFormat(format);
        if (band.isNull())
            return {};
        if (out.isNull()) {
            // The first band tells the layout Qt chose (an indexed format's
            // colour table with it).
            out = allocateLargeImage(image.size(), band.format());
            if (out.isNull())
                return out;
            out.setColorTable(band.colorTable());
            out.setDotsPerMeterX(image.dotsPerMeterX());
            out.setDotsPerMeterY(image.dotsPerMeterY());
        }
        const auto bytes =
            static_cast<std::size_t>(std::min(band.bytesPerLine(), out.bytesPerLine()));
        for (int y = 0; y < rows; ++y)
            std::memcpy(out.scanLine(top + y), band.constScanLine(y), bytes);
    }
    return out;
}

QImage toTrueColour(const QImage& image) {
    if (image.format() != QImage::Format_RGB16)
        return convertedImage(image, image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                             : QImage::Format_RGB32);
    QImage out = allocateLargeImage(image.size(), QImage::Format_RGB32);
    if (out.isNull())
        return out;
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const ColourWord*>(image.constScanLine(y));
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x)
            dst[x] = displayRgb(src[x]);
    }
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

QImage toBgr888(const QImage& image) {
    if (image.format() == QImage::Format_BGR888)
        return image;
    if (image.format() != QImage::Format_RGB16 && image.format() != QImage::Format_RGB32)
        return convertedImage(image, QImage::Format_BGR888);
    // The two layouts the load path gives most (compressed files, 24-bit
    // bitmaps) are converted here, into a picture on huge pages when it is
    // large, in one pass: Qt's conversion would write a fresh heap block a
    // small page at a time, and a 16-bit picture would go through a 32-bit
    // one first.
    QImage out = allocateLargeImage(image.size(), QImage::Format_BGR888);
    if (out.isNull())
        return out;
    const int width = image.width();
    const bool words = image.format() == QImage::Format_RGB16;
    for (int y = 0; y < image.height(); ++y) {
        auto* dst = reinterpret_cast<std::uint8_t*>(out.scanLine(y));
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < width; ++x, dst += 3) {
            const QRgb c = words ? displayRgb(reinterpret_cast<const ColourWord*>(line)[x])
                                 : reinterpret_cast<const QRgb*>(line)[x];
            dst[0] = static_cast<std::uint8_t>(qBlue(c));
            dst[1] = static_cast<std::uint8_t>(qGreen(c));
            dst[2] = static_cast<std::uint8_t>(qRed(c));
        }
    }
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

rle::Bgr24View bgrView(const QImage& bgr888) {
    if (bgr888.format() != QImage::Format_BGR888)
        return {};
    return rle::Bgr24View{static_cast<std::uint32_t>(bgr888.width()),
                          static_cast<std::uint32_t>(bgr888.height()), bgr888.constBits(),
                          static_cast<std::size_t>(bgr888.bytesPerLine())};
}

std::uint32_t countImageColours(const QImage& image) {
    if (image.isNull())
        return 0;
    // One bit for each of the 2^24 colours (2 MiB): one pass over the pixels,
    // however many colours they hold.
    std::vector<std::uint64_t> seen(std::size_t{1} << 18);
    const auto mark = [&seen](QRgb colour) {
        const std::uint32_t rgb = colour & 0xFFFFFFu;
        seen[rgb >> 6] |= std::uint64_t{1} << (rgb & 63u);
    };
    const int width = image.width();
    // Converted a band of rows at a time, so a large picture is not copied
    // whole; 32-bit images are read as they are.
    constexpr int kBand = 64;
    for (int top = 0; top < image.height(); top += kBand) {
        const int rows = std::min(kBand, image.height() - top);
        if (image.format() == QImage::Format_RGB16) {
            for (int y = top; y < top + rows; ++y) {
                const auto* words = reinterpret_cast<const ColourWord*>(image.constScanLine(y));
                for (int x = 0; x < width; ++x)
                    mark(displayRgb(words[x]));
            }
            continue;
        }
        const bool direct =
            image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
        const QImage band =
            direct ? image : image.copy(0, top, width, rows).convertToFormat(QImage::Format_ARGB32);
        if (band.isNull())
            return 0;
        const int first = direct ? top : 0;
        for (int y = first; y < first + rows; ++y) {
            const auto* pixels = reinterpret_cast<const QRgb*>(band.constScanLine(y));
            for (int x = 0; x < width; ++x)
                mark(pixels[x]);
        }
    }
    std::uint32_t count = 0;
    for (const std::uint64_t bits : seen)
        count += static_cast<std::uint32_t>(std::popcount(bits));
    return count;
}

} // namespace tarvo
