// The load-one-file path, its messages and Qt's allocation limit.
#include "picture_io.h"
#include "bitmap_header_p.h"
#include "file_access.h"
#include "large_image.h"
#include "qt_compat_p.h"
#include "raster_image.h"
#include "rle_file.h"
#include "windows_bitmap_reader.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>

namespace tarvo {

namespace {

QString sizeText(std::uint64_t width, std::uint64_t height) {
    return QStringLiteral("%1 × %2 pixels").arg(width).arg(height);
}

LoadResult tooLarge(std::uint64_t width, std::uint64_t height, const QString& why) {
    LoadResult r;
    r.kind = PictureKind::TooLarge;
    r.statedSize = QSize(static_cast<int>(std::min<std::uint64_t>(width, INT_MAX)),
                         static_cast<int>(std::min<std::uint64_t>(height, INT_MAX)));
    r.message = why;
    return r;
}

LoadResult overLimit(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels) {
    return tooLarge(width, height,
                    QStringLiteral("the picture is %1, more than the limit of %2 pixels")
                        .arg(sizeText(width, height))
                        .arg(maxPixels));
}

LoadResult noMemory(std::uint64_t width, std::uint64_t height) {
    return tooLarge(
        width, height,
        QStringLiteral("not enough memory for a picture of %1").arg(sizeText(width, height)));
}

LoadResult unreadable(const QString& why) {
    LoadResult r;
    r.kind = PictureKind::Unreadable;
    r.message = why;
    return r;
}

// What loading a compressed file with this header gives for its decode.
LoadResult compressedPicture(const rle::RleHeader& header, rle::Result<rle::DecodedImage> decoded,
                             std::uint64_t maxPixels) {
    if (!decoded.ok()) {
        LoadResult r = decoded.error() == rle::Error::ReadFailed
                           ? unreadable(QString::fromLocal8Bit(decoded.failure().detail.c_str()))
                           : overLimit(header.width, header.height, maxPixels);
        r.header = header;
        return r;
    }
    LoadResult r;
    r.kind = PictureKind::Compressed;
    r.header = header;
    if (decoded->width > 0 && decoded->height > 0) {
        r.picture.image = takeDecodedImage(decoded.value());
        if (r.picture.image.isNull()) {
            LoadResult failed = noMemory(decoded->width, decoded->height);
            failed.header = header;
            return failed;
        }
    }
    r.picture.depth = PixelDepth::Rgb565;
    decoded->pixels = {};
    decoded->pixels.shrink_to_fit();
    r.compressed = std::move(decoded.value());
    return r;
}

// A compressed file within the limit, decoded as it is read, a window at a
// time: its bytes are never held whole beside the raster (a file may hold
// up to 7 bytes a pixel the decoder reads, 3.5 times the raster). Nothing
// for any other file, and for one over the limit, which the load of its
// bytes answers (reading only its header); the file is back at its start.
std::optional<LoadResult> loadCompressed(OpenedFile& opened, const LoadOptions& options) {
    std::FILE* file = opened.file.get();
    const QByteArray head = readHead(opened, static_cast<qsizetype>(rle::kHeaderSize));
    const auto header = rle::RleDecoder::readHeader(
        std::span(reinterpret_cast<const std::uint8_t*>(head.constData()),
                  static_cast<std::size_t>(head.size())));
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return unreadable(systemError(errno));
    if (!header || std::uint64_t{header->width} * header->height > options.maxPixels)
        return std::nullopt;
    auto source = rle::FileBytes::from(file);
    if (!source)
        return std::nullopt;
    try {
        return compressedPicture(
            header.value(),
            rle::RleDecoder(rle::DecodeLimits{options.maxPixels}).decode(*source, source->size()),
            options.maxPixels);
    } catch (const std::bad_alloc&) {
        LoadResult r = noMemory(header->width, header->height);
        r.header = header.value();
        return r;
    }
}

LoadResult loadOtherFormat(const QByteArray& bytes, const LoadOptions& options) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() &&
        static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) >
            options.maxPixels)
        return overLimit(static_cast<std::uint64_t>(size.width()),
                         static_cast<std::uint64_t>(size.height()), options.maxPixels);
    // A Windows bitmap whose header our own check does not take (Qt's reader
    // reads other header sizes) goes through the same cleared read as every
    // other Windows bitmap.
    QImage image = reader.format() == "bmp" ? readClearedBitmap(bytes) : reader.read();
    if (image.isNull())
        return {};
    if (static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) >
        options.maxPixels)
        return overLimit(static_cast<std::uint64_t>(image.width()),
                         static_cast<std::uint64_t>(image.height()), options.maxPixels);
    LoadResult r;
    r.kind = PictureKind::OtherPicture;
    r.picture = Picture{std::move(image), PixelDepth::Rgb24};
    return r;
}

LoadResult loadBytes(const QByteArray& bytes, const LoadOptions& options) {
    if (const auto facts = readBitmapHeader(bytes)) {
        const auto width = static_cast<std::uint64_t>(std::abs(std::int64_t{facts->width}));
        const auto height = static_cast<std::uint64_t>(std::abs(std::int64_t{facts->height}));
        if (width * height > options.maxPixels) {
            LoadResult r = overLimit(width, height, options.maxPixels);
            r.fileBitsPerPixel = facts->bitsPerPixel;
            return r;
        }
        if (isCutShort(*facts, bytes)) {
            LoadResult r;
            r.message = QStringLiteral("a Windows bitmap cut short: the file has %1 bytes, "
                                       "its header needs %2")
                            .arg(bytes.size())
                            .arg(facts->neededSize);
            return r;
        }
        PixelDepth depth = PixelDepth::Rgb24;
        QImage image = readWindowsBitmap(bytes, &depth);
        if (!image.isNull()) {
            LoadResult r;
            r.kind = PictureKind::WindowsBitmap;
            r.picture = Picture{std::move(image), depth};
            r.fileBitsPerPixel = facts->bitsPerPixel;
            return r;
        }
        // A header we take whose picture Qt gave none: when a picture of its
        // size cannot be had either, memory ran short (an address-space
        // limit, say), which is what to say, not that this is no bitmap.
        if (width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX &&
            allocateLargeImage(QSize(static_cast<int>(width), static_cast<int>(height)),
                               QImage::Format_RGB32)
                .isNull()) {
            LoadResult r = noMemory(width, height);
            r.fileBitsPerPixel = facts->bitsPerPixel;
            return r;
        }
    }

    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             static_cast<std::size_t>(bytes.size()));
    const auto header = rle::RleDecoder::readHeader(data);
    if (header.ok())
        return compressedPicture(header.value(),
                                 rle::RleDecoder(rle::DecodeLimits{options.maxPixels}).decode(data),
                                 options.maxPixels);

    if (options.acceptOtherFormats)
        return loadOtherFormat(bytes, options);
    return {};
}

} // namespace

LoadResult loadPictureFromBytes(const QByteArray& bytes, const LoadOptions& options) {
    try {
        return loadBytes(bytes, options);
    } catch (const std::bad_alloc&) {
        // The decoder's raster is a std::vector: a picture within the limit
        // can still be more than this machine has.
        const auto header = rle::RleDecoder::readHeader(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          static_cast<std::size_t>(bytes.size())));
        LoadResult r = header.ok() ? noMemory(header->width, header->height) : noMemory(0, 0);
        if (header.ok())
            r.header = header.value();
        return r;
    }
}

LoadResult loadPicture(const QString& path, const LoadOptions& options) {
    OpenedFile opened = openPictureFile(path);
    if (!opened.file)
        return unreadable(opened.failure);
    if (auto compressed = loadCompressed(opened, options))
        return std::move(*compressed);
    QString failure;
    const auto bytes = readPictureBytes(opened, options.maxPixels, &failure);
    opened.file.reset();
    if (!bytes)
        return unreadable(failure);
    return loadPictureFromBytes(borrowedBytes(*bytes), options);
}

void setImageAllocationLimit(std::uint64_t maxPixels) {
    // The widest layout Qt reads into takes 4 bytes a pixel (a 1-pixel-wide
    // 16-bit row is padded to 4 too); one MiB more covers the rounding.
    const std::uint64_t mib = maxPixels / (std::uint64_t{1} << 18) + 2;
    compat::setAllocationLimit(mib > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                                   ? 0 // beyond what the setting holds: no limit
                                   : static_cast<int>(mib));
}

} // namespace tarvo
