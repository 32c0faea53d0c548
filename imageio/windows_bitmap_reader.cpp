// The Windows-bitmap reader: Qt's, forced to the BMP format, into a picture
// whose every pixel is set before it runs.
#include "windows_bitmap_reader.h"

#include "bitmap_header_p.h"
#include "large_image.h"

#include <QBuffer>
#include <QColor>
#include <QFile>

#include <algorithm>
#include <cstdlib>

namespace tarvo {

void useBmpReaderOnly(QImageReader& reader) {
    reader.setFormat("bmp");
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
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
    QImageReader reader(&buffer);
    useBmpReaderOnly(reader);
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
        QImageReader reader(&buffer);
        useBmpReaderOnly(reader);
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

std::optional<WindowsBitmapFacts> windowsBitmapFacts(OpenedFile& opened, const QByteArray& head,
                                                     std::uint64_t maxPixels) {
    const auto bitmap = readBitmapHeader(head);
    std::FILE* file = opened.file.get();
    if (!bitmap || bitmap->neededSize > opened.size || std::fseek(file, 0, SEEK_SET) != 0)
        return std::nullopt;
    QFile device;
    if (!device.open(file, QIODevice::ReadOnly))
        return std::nullopt;
    // Qt's reader checks the header as it would before reading the pixels.
    QImageReader reader(&device);
    useBmpReaderOnly(reader);
    const QSize size = reader.size();
    // Qt states a top-down bitmap's height as negative, as the file does.
    const QSize stated(size.width(), std::abs(size.height()));
    if (!stated.isValid() ||
        std::uint64_t(stated.width()) * std::uint64_t(stated.height()) > maxPixels)
        return std::nullopt;
    return WindowsBitmapFacts{stated, bitmap->bitsPerPixel};
}

} // namespace tarvo
