// The Windows-bitmap reader (Qt's, forced to the BMP format) and the Qt side
// of the writer (rle/bitmap_writer.h, our own: Qt's writer turns 16-bit
// pictures into 24-bit ones and drops the depth the picture was loaded in).
#include "bitmap_writer.h"
#include "picture_io.h"
#include "windows_bitmap_p.h"

#include <QBuffer>
#include <QColor>
#include <QImageIOHandler>
#include <QImageReader>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace tarvo {

namespace {

// The info header's compression kinds whose pixel size is checked. The run-length
// kinds (1, RLE8, and 2, RLE4) have no pixel size to check in advance.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;
constexpr std::size_t kFileHeaderSize = 14;

// Every caller checks the size first. Under the sanitizers' instrumentation
// GCC 12 loses those checks and warns that an empty array's shared byte is
// indexed (-Warray-bounds), which no call does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
std::uint16_t u16At(const QByteArray& b, qsizetype at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b.constData()[at]) |
                                      (static_cast<std::uint8_t>(b.constData()[at + 1]) << 8));
}
#pragma GCC diagnostic pop

std::uint32_t u32At(const QByteArray& b, qsizetype at) {
    return static_cast<std::uint32_t>(u16At(b, at)) |
           (static_cast<std::uint32_t>(u16At(b, at + 2)) << 16);
}

// Masks of the 16-bit layouts, as the file's header states them.
PixelDepth depthOf16Bit(std::uint32_t compression, std::uint32_t red, std::uint32_t green,
                        std::uint32_t blue, std::uint32_t alpha) {
    if (compression == kBiRgb)
        return PixelDepth::Rgb555; // BI_RGB at 16 bits is 5-5-5 by definition
    if (alpha == 0 && red == 0xF800 && green == 0x07E0 && blue == 0x001F)
        return PixelDepth::Rgb565;
    if (alpha == 0 && red == 0x7C00 && green == 0x03E0 && blue == 0x001F)
        return PixelDepth::Rgb555;
    // Any other layout (4-4-4, 1-5-5-5 with alpha...) has no 16-bit depth of
    // ours that keeps it: keep 8 bits per channel, which holds what Qt read.
    return alpha != 0 ? PixelDepth::Rgb32 : PixelDepth::Rgb24;
}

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

} // namespace

std::optional<BitmapHeaderFacts> readBitmapHeader(const QByteArray& bytes) {
    if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M')
        return std::nullopt;
    BitmapHeaderFacts facts;
    const std::uint32_t infoSize = u32At(bytes, 14);
    std::uint32_t compression = kBiRgb;
    if (infoSize == 12) { // OS/2 BITMAPCOREHEADER: 16-bit sides
        facts.width = u16At(bytes, 18);
        facts.height = u16At(bytes, 20);
        facts.bitsPerPixel = u16At(bytes, 24);
    } else if (infoSize >= 16 && bytes.size() >= 30) {
        facts.width = static_cast<std::int32_t>(u32At(bytes, 18));
        facts.height = static_cast<std::int32_t>(u32At(bytes, 22));
        facts.bitsPerPixel = u16At(bytes, 28);
        if (infoSize >= 20 && bytes.size() >= 34)
            compression = u32At(bytes, 30);
    } else {
        return std::nullopt;
    }
    // Bit-field masks follow a 40-byte header, or sit inside the longer ones:
    // at offset 54 either way.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
        const int count = (compression == kBiAlphaBitfields || infoSize >= 56) ? 4 : 3;
        for (int i = 0; i < count && bytes.size() >= 58 + 4 * i; ++i)
            masks[i] = u32At(bytes, 54 + 4 * i);
    } else if (infoSize >= 56 && bytes.size() >= 70) {
        masks[3] = u32At(bytes, 66);
    }
    switch (facts.bitsPerPixel) {
    case 1:
        facts.depth = PixelDepth::Mono1;
        break;
    case 4:
        facts.depth = PixelDepth::Indexed4;
        break;
    case 8:
        facts.depth = PixelDepth::Indexed8;
        break;
    case 16:
        facts.depth = depthOf16Bit(compression, masks[0], masks[1], masks[2], masks[3]);
        break;
    case 24:
        facts.depth = PixelDepth::Rgb24;
        break;
    case 32:
        facts.depth = PixelDepth::Rgb32;
        break;
    default:
        return std::nullopt;
    }
    facts.compression = compression;
    if (compression == kBiRgb || compression == kBiBitfields || compression == kBiAlphaBitfields) {
        const std::uint64_t rowBytes =
            (static_cast<std::uint64_t>(std::abs(std::int64_t{facts.width})) *
                 static_cast<std::uint64_t>(facts.bitsPerPixel) +
             31) /
            32 * 4;
        const std::uint64_t rows = static_cast<std::uint64_t>(std::abs(std::int64_t{facts.height}));
        // Where the pixels start: the file header says so; the palette and
        // masks end there at the earliest.
        std::uint64_t start = u32At(bytes, 10);
        const std::uint64_t afterHeader = kFileHeaderSize + infoSize;
        if (start < afterHeader)
            start = afterHeader;
        facts.neededSize = start + rowBytes * rows;
    }
    return facts;
}

bool isCutShort(const BitmapHeaderFacts& facts, const QByteArray& bytes) {
    return facts.neededSize > static_cast<std::uint64_t>(bytes.size());
}

int bitsPerPixel(PixelDepth depth) {
    switch (depth) {
    case PixelDepth::Mono1:
        return 1;
    case PixelDepth::Indexed4:
        return 4;
    case PixelDepth::Indexed8:
        return 8;
    case PixelDepth::Rgb555:
    case PixelDepth::Rgb565:
        return 16;
    case PixelDepth::Rgb24:
        return 24;
    case PixelDepth::Rgb32:
        return 32;
    }
    return 24;
}

namespace {

// The value of a pixel the file does not set: index 0 in a palette picture,
// opaque black otherwise.
void clearPixels(QImage& image) {
    if (image.depth() <= 8)
        image.fill(0u);
    else
        image.fill(QColor(Qt::black));
}

// Gives every index a palette picture holds a colour: Qt's reader keeps
// indices past the colour table the header states (an 8-bit file that says
// it has 3 colours and stores index 19), and QImage then answers such a
// pixel inconsistently: pixel() gives transparent black, a conversion
// opaque black, and a comparison reads past the end of the table. The
// table is padded with opaque black, which is what the picture is drawn
// with, up to the largest index used; a picture whose indices all fit is
// left as it is, and one whose table has an entry for every index its format
// can hold is not even looked at.
void coverEveryIndex(QImage& image) {
    const QImage::Format format = image.format();
    const bool mono = format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
    if (!mono && format != QImage::Format_Indexed8)
        return;
    if (image.colorCount() >= (mono ? 2 : 256))
        return;
    int largest = 1; // a 1-bit picture: two entries cover every index
    if (!mono) {
        largest = -1;
        for (int y = 0; y < image.height() && largest < 255; ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                largest = std::max(largest, int{row[x]});
        }
        if (largest < image.colorCount())
            return;
    }
    auto table = image.colorTable(); // QList in Qt 6, QVector in Qt 5
    table.reserve(largest + 1);
    while (table.size() <= largest)
        table.append(qRgb(0, 0, 0));
    image.setColorTable(table);
}

// A picture of `size` and `format`, every pixel cleared; null when Qt's
// allocation limit or memory refuses it.
QImage clearedImage(QSize size, QImage::Format format) {
    QImage image = allocateLargeImage(size, format);
    if (image.isNull())
        return {};
    clearPixels(image);
    return image;
}

// One read of Qt's BMP handler (no other handler, whatever the content) into
// `image`. The handler fills a picture it is given when it has the size and
// format the handler would make; otherwise it allocates its own and leaves
// every pixel the file does not supply as whatever the allocation held. True
// when it filled `image` itself.
bool readInto(const QByteArray& bytes, QImage& image) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        image = {};
        return false;
    }
    QImageReader reader(&buffer, "bmp");
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const uchar* given = image.isNull() ? nullptr : image.constBits();
    if (!reader.read(&image)) {
        image = {};
        return false;
    }
    return given != nullptr && image.constBits() == given;
}

} // namespace

QImage readClearedBitmap(const QByteArray& bytes) {
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    {
        QBuffer buffer;
        buffer.setData(bytes);
        if (!buffer.open(QIODevice::ReadOnly))
            return {};
        QImageReader reader(&buffer, "bmp");
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        size = reader.size();
        format = reader.imageFormat();
    }
    // Rows stored top-down have a negative height in the header.
    size.setHeight(std::abs(size.height()));
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return {};
    // Qt's reader leaves what a file cut short, or a run-length stream that
    // skips pixels, does not supply as whatever the allocation held (a cut
    // file's colour table and masks count against the rows, and Qt does not
    // check): given a cleared picture of its own size and format, it fills
    // that one instead. The format the header announces can differ from the
    // one the reader makes (an alpha mask makes ARGB32): then the reader is
    // given a cleared picture of the format it made, and a reader that does
    // not take that one either gets no picture through here.
    QImage image = clearedImage(size, format);
    if (image.isNull())
        return {};
    if (!readInto(bytes, image)) {
        if (image.isNull())
            return {};
        const QSize madeSize = image.size();
        const QImage::Format madeFormat = image.format();
        image = {};
        image = clearedImage(madeSize, madeFormat);
        if (image.isNull() || !readInto(bytes, image))
            return {};
    }
    coverEveryIndex(image);
    return image;
}

QImage readWindowsBitmap(const QByteArray& bytes, PixelDepth* depth) {
    // Qt's BMP reader wants "BM" too. Checking it here first also keeps an
    // image plugin that answers for the "bmp" format on other content (the
    // compressed format's own, say) from taking this step over: Qt asks
    // plugins before its built-in reader.
    const std::optional<BitmapHeaderFacts> facts = readBitmapHeader(bytes);
    if (!facts)
        return {};
    // A file shorter than its rows from where the header says they start is
    // refused: its pictures would be mostly made up.
    if (isCutShort(*facts, bytes))
        return {};
    QImage image = readClearedBitmap(bytes);
    if (!image.isNull() && depth)
        *depth = facts->depth;
    return image;
}

namespace {

// A colour word expanded by the compressed format's rule, as a Qt colour.
QRgb expandedRgb(ColourWord w) {
    const Rgb c = expandColourWord(w);
    return qRgb(c.red, c.green, c.blue);
}

} // namespace

QImage toTrueColour(const QImage& image) {
    if (image.format() != QImage::Format_RGB16)
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                             : QImage::Format_RGB32);
    QImage out = allocateLargeImage(image.size(), QImage::Format_RGB32);
    if (out.isNull())
        return out;
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const ColourWord*>(image.constScanLine(y));
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x)
            dst[x] = expandedRgb(src[x]);
    }
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

QImage toBgr888(const QImage& image) {
    if (image.format() == QImage::Format_BGR888)
        return image;
    if (image.format() != QImage::Format_RGB16 && image.format() != QImage::Format_RGB32)
        return image.convertToFormat(QImage::Format_BGR888);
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
            const QRgb c = words ? expandedRgb(reinterpret_cast<const ColourWord*>(line)[x])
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

namespace {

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

QImage allocateLargeImage(QSize size, QImage::Format format) {
    QImage image;
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return image;
    const auto depth = static_cast<std::uint64_t>(QImage::toPixelFormat(format).bitsPerPixel());
    // QImage's own row length: whole 32-bit words.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(size.width()) * depth + 31) / 32 * 4;
    const std::uint64_t bytes = rowBytes * static_cast<std::uint64_t>(size.height());
    if (bytes < rle::kLargeBlock || rowBytes > static_cast<std::uint64_t>(INT_MAX) ||
        bytes > std::numeric_limits<std::size_t>::max()) {
        if (!compat::allocateImage(size, format, &image))
            return {};
        return image;
    }
    // The allocation limit Qt's readers apply to their pictures.
    const int limitMiB = compat::allocationLimit();
    if (limitMiB > 0 && bytes > static_cast<std::uint64_t>(limitMiB) * 1024 * 1024)
        return image;
    std::unique_ptr<rle::ByteBuffer> buffer;
    try {
        buffer = std::make_unique<rle::ByteBuffer>();
        buffer->resizeForOverwrite(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return image;
    }
    image = QImage(
        buffer->data(), size.width(), size.height(), static_cast<int>(rowBytes), format,
        [](void* info) { delete static_cast<rle::ByteBuffer*>(info); }, buffer.get());
    if (image.isNull())
        return image;
    buffer.release(); // freed by the image's cleanup from here on
    return image;
}

} // namespace tarvo
