// The Qt side of the Windows-bitmap writer (rle/bitmap/bitmap_writer.h, our own:
// Qt's writer turns 16-bit pictures into 24-bit ones and drops the depth the
// picture was loaded in), and the Windows-bitmap save.
#include "windows_bitmap_writer.h"

#include "bitmap_writer.h"
#include "file_access.h"
#include "raster_image.h"

#include <limits>
#include <new>
#include <span>

namespace tarvo {

namespace {

// The palette of an indexed image that fits `maxColours` entries: the image
// itself when it does, else Qt's reduction to that many colours.
QImage indexedImage(const QImage& image, int maxColours) {
    if (maxColours == 2) {
        if ((image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) &&
            image.colorCount() == 2)
            return image.convertToFormat(QImage::Format_Indexed8);
        const QImage mono = image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        return mono.convertToFormat(QImage::Format_Indexed8);
    }
    QImage indexed = image;
    if (indexed.format() != QImage::Format_Indexed8 || indexed.colorCount() == 0)
        indexed = toTrueColour(image).convertToFormat(QImage::Format_Indexed8,
                                                      Qt::ThresholdDither | Qt::AvoidDither);
    if (indexed.colorCount() > maxColours) {
        // Maps every pixel to the nearest of the first colours: only a picture
        // given a depth it never had gets here.
        auto table = indexed.colorTable();
        table.resize(maxColours);
        indexed = toTrueColour(indexed).convertToFormat(QImage::Format_Indexed8, table,
                                                        Qt::ThresholdDither);
    }
    return indexed;
}

// The picture in the layout the shared writer takes: a palette picture as
// indices with its table, a compressed picture's colour words as they are,
// anything else as 8 bits a channel. `keep` holds the pixels it points into.
struct WriterSource {
    QImage keep;
    QVector<QRgb> palette; // QList in Qt 6, QVector in Qt 5: the colour table type
    bmp::BitmapPicture picture;
};

WriterSource writerSource(const Picture& picture) {
    WriterSource s;
    const QImage& source = picture.image;
    if (source.isNull())
        return s;
    bmp::BitmapPicture& p = s.picture;
    p.bitsPerPixel = bitsPerPixel(picture.depth);
    p.rgb565 = picture.depth == PixelDepth::Rgb565;
    if (p.bitsPerPixel <= 8) {
        s.keep = indexedImage(source, 1 << p.bitsPerPixel);
        s.palette = s.keep.colorTable();
        p.pixels = bmp::SourcePixels::Indices;
    } else if (source.format() == QImage::Format_RGB16) {
        s.keep = source;
        p.pixels = bmp::SourcePixels::ColourWords;
    } else {
        s.keep = toTrueColour(source);
        p.pixels = bmp::SourcePixels::Argb32;
        p.alpha = p.bitsPerPixel == 32 && s.keep.hasAlphaChannel();
    }
    if (s.keep.isNull())
        return s;
    p.width = static_cast<std::uint32_t>(source.width());
    p.height = static_cast<std::uint32_t>(source.height());
    p.dotsPerMeterX = source.dotsPerMeterX();
    p.dotsPerMeterY = source.dotsPerMeterY();
    p.palette = std::span<const std::uint32_t>(s.palette.constData(),
                                               static_cast<std::size_t>(s.palette.size()));
    p.data = s.keep.constBits();
    p.stride = static_cast<std::size_t>(s.keep.bytesPerLine());
    return s;
}

// The file's size, or 0 when the picture has none or a QByteArray cannot
// hold it.
std::uint64_t fileSizeOf(const WriterSource& s) {
    const std::uint64_t size = bmp::bitmapFileSize(s.picture);
    return size > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max()) ? 0 : size;
}

} // namespace

QByteArray encodeWindowsBitmap(const Picture& picture) {
    const WriterSource source = writerSource(picture);
    const std::uint64_t size = fileSizeOf(source);
    if (size == 0)
        return {};
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    bmp::writeBitmap(source.picture, reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

rle::ByteBuffer windowsBitmapBytes(const Picture& picture) {
    const WriterSource source = writerSource(picture);
    if (fileSizeOf(source) == 0)
        return {};
    return bmp::encodeBitmap(source.picture);
}

std::optional<QString> saveWindowsBitmap(const Picture& picture, const QString& path,
                                         SaveSync sync) {
    if (picture.image.isNull())
        return QStringLiteral("there is no picture to save");
    rle::ByteBuffer file;
    try {
        file = windowsBitmapBytes(picture);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory to write the picture");
    }
    if (file.empty())
        return QStringLiteral("the picture is too large for a Windows bitmap");
    return saveFileBytes(path, borrowedBytes(file), sync);
}

} // namespace tarvo
