#include "tarvo_p.h"

#include "decode_into.h"
#include "large_image.h"
#include "picture_io.h"
#include "rle_decoder.h"
#include "rle_encoder.h"
#include "rle_thumbnail.h"

#include <QFile>
#include <QFileDevice>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSize>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

Q_LOGGING_CATEGORY(lcTarvoPlugin, "tarvo.imageformats", QtWarningMsg)

namespace tarvo {

namespace {

std::span<const std::uint8_t> byteSpan(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

// The header at the device's current position, read with peek() so that the
// position does not move.
std::optional<rle::RleHeader> peekHeader(QIODevice* device) {
    if (!device || !device->isReadable())
        return std::nullopt;
    const QByteArray head = device->peek(static_cast<qint64>(rle::kHeaderSize));
    auto header = rle::RleDecoder::readHeader(byteSpan(head));
    if (!header)
        return std::nullopt;
    return header.value();
}

// Tells a later save under the .bmp name (see write()) where the picture came
// from; QImage keeps its text through rotation, mirroring, cropping, scaling
// and format conversion.
void markAsCompressed(QImage& image) {
    image.setText(QString::fromLatin1(TarvoHandler::kSourceKey),
                  QString::fromLatin1(TarvoHandler::kSourceValue));
}

// The most pixels a picture may have: what Qt's allocation limit allows for
// the 4 bytes a pixel it is handed out in, where a program can raise or lift
// that limit. Qt 5 has no such limit; there the load path's own applies.
std::uint64_t pixelLimit() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const int mib = QImageReader::allocationLimit();
    return mib > 0 ? std::uint64_t(mib) << 18 : std::numeric_limits<std::uint64_t>::max();
#else
    return LoadOptions{}.maxPixels;
#endif
}

// Set while write() hands a picture to Qt's own BMP writer, so that the
// QImageWriter it uses for that does not come back to this plugin.
thread_local int handingToQt = 0;

// Whether the file a writer is about to replace holds a compressed picture
// now. QSaveFile (Gwenview's way) writes a temporary and keeps the old file
// until it commits; a QFile that QImageWriter opened itself was emptied
// before any handler is asked, so the tag below has to tell.
bool replacesCompressedFile(QIODevice* device) {
    const auto* named = qobject_cast<const QFileDevice*>(device);
    if (!named || named->fileName().isEmpty())
        return false;
    QFile old(named->fileName());
    return old.open(QIODevice::ReadOnly) && TarvoHandler::canRead(&old);
}

} // namespace

TarvoHandler::TarvoHandler() = default;

bool TarvoHandler::canRead(QIODevice* device) {
    return peekHeader(device).has_value();
}

bool TarvoHandler::canRead() const {
    if (!canRead(device()))
        return false;
    // Also when Qt created us for "bmp": the content is ours, and
    // QImageReader::format() should say so.
    setFormat("tarvo");
    return true;
}

bool TarvoHandler::read(QImage* image) {
    const auto header = peekHeader(device());
    if (!header) {
        qCWarning(lcTarvoPlugin) << "not a Tarvo RLE picture";
        return false;
    }
    const QSize full(header->width, header->height);
    // Refused from the header, before anything is read or allocated for it.
    const std::uint64_t limit = pixelLimit();
    if (std::uint64_t{header->width} * header->height > limit) {
        qCWarning(lcTarvoPlugin) << "the picture is" << full << "pixels, more than the limit of"
                                 << limit;
        return false;
    }
    if (full.isEmpty()) {
        qCWarning(lcTarvoPlugin) << "the picture is empty";
        return false;
    }
    // Only the bytes a stream of the stated size can use, a chunk at a time.
    QByteArray bytes;
    const auto usable = static_cast<qint64>(rle::usableFileSize(header.value()));
    while (bytes.size() < usable) {
        const QByteArray chunk =
            device()->read(std::min<qint64>(usable - bytes.size(), qint64{1} << 20));
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    const rle::DecodeLimits limits{limit};
    // Handed out in the format's own display colours, each channel's low bits
    // zero (0xF800 is 248, 0, 0). Given the Format_RGB16 picture, Qt would
    // widen it by repeating the high bits (255, 0, 0), and so would every
    // program that draws or converts it.
    const QSize target = scaledSize_.isValid() && !scaledSize_.isEmpty() ? scaledSize_ : full;
    if (target.width() <= full.width() && target.height() <= full.height() && target != full) {
        // Scaled while the tokens are read: the picture is never whole.
        const auto thumb =
            rle::decodeScaled(byteSpan(bytes),
                              rle::ThumbnailSize{static_cast<std::uint32_t>(target.width()),
                                                 static_cast<std::uint32_t>(target.height())},
                              limits);
        QImage out(target, QImage::Format_RGB32);
        if (!thumb || thumb->pixels.empty() || out.isNull()) {
            qCWarning(lcTarvoPlugin) << "not enough memory for a picture of" << target;
            return false;
        }
        const std::uint8_t* in = thumb->pixels.data();
        for (int y = 0; y < out.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x, in += 3)
                line[x] = qRgb(in[0], in[1], in[2]);
        }
        markAsCompressed(out);
        *image = std::move(out);
        return true;
    }
    // The whole picture, painted straight into the one the caller gets, on
    // the codec's large-block memory (huge pages where the system has them,
    // which a picture of this size faults in far faster).
    QImage out = allocateLargeImage(full, QImage::Format_RGB32);
    if (out.isNull()) {
        qCWarning(lcTarvoPlugin) << "not enough memory for a picture of" << full;
        return false;
    }
    if (!rle::decodeInto(byteSpan(bytes), out.bits(), static_cast<std::size_t>(out.bytesPerLine()),
                         rle::PixelLayout::Argb32, limits)) {
        qCWarning(lcTarvoPlugin) << "not a Tarvo RLE picture";
        return false;
    }
    bytes = {};
    // Larger than the picture on either side: Qt's own scaling, since a
    // handler that takes the scaled size must hand out that size.
    if (target != full)
        out = out.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    markAsCompressed(out);
    *image = std::move(out);
    return true;
}

bool TarvoHandler::write(const QImage& image) {
    if (format() == "bmp" && !writesCompressed(image)) {
        // Any other picture under the "bmp" name is a Windows bitmap, written
        // by Qt's own BMP writer.
        ++handingToQt;
        QImageWriter qt(device(), "bmp");
        const bool written = qt.write(image);
        --handingToQt;
        if (!written)
            qCWarning(lcTarvoPlugin) << "Qt's BMP writer:" << qt.errorString();
        return written;
    }
    if (image.isNull()) {
        qCWarning(lcTarvoPlugin) << "cannot write a null image";
        return false;
    }
    // The same 24-bit picture the viewer's "Save As RLE" encodes.
    const QImage bgr = toBgr888(image);
    if (bgr.isNull()) {
        qCWarning(lcTarvoPlugin) << "not enough memory to convert the picture";
        return false;
    }
    const rle::Bgr24View view = bgrView(bgr);
    const auto encoded = rle::RleEncoder::encode(view);
    if (!encoded) {
        qCWarning(lcTarvoPlugin) << encoded.failure().message().c_str();
        return false;
    }
    const auto& bytes = encoded->bytes;
    const auto length = static_cast<qint64>(bytes.size());
    if (device()->write(reinterpret_cast<const char*>(bytes.data()), length) != length) {
        qCWarning(lcTarvoPlugin) << "write failed:" << device()->errorString();
        return false;
    }
    return true;
}

bool TarvoHandler::writesCompressed(const QImage& image) const {
    return image.text(QString::fromLatin1(kSourceKey)) == QLatin1String(kSourceValue) ||
           replacesCompressedFile(device());
}

bool TarvoHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == ScaledSize;
}

void TarvoHandler::setOption(ImageOption option, const QVariant& value) {
    if (option == ScaledSize)
        scaledSize_ = value.toSize();
}

QVariant TarvoHandler::option(ImageOption option) const {
    switch (option) {
    case Size:
        // From the header alone; nothing is decoded.
        if (const auto header = peekHeader(device()))
            return QSize(header->width, header->height);
        return {};
    case ImageFormat:
        return QImage::Format_RGB32;
    case ScaledSize:
        return scaledSize_;
    default:
        return {};
    }
}

QImageIOPlugin::Capabilities TarvoPlugin::capabilities(QIODevice* device,
                                                       const QByteArray& format) const {
    if (format == "tarvo")
        return {CanRead | CanWrite};
    // "bmp" for writing: every plugin is asked before Qt's own BMP writer is
    // used, and write() keeps a compressed picture compressed (see
    // tarvo_p.h).
    if (format == "bmp" && device && device->isWritable() && !device->isReadable())
        return handingToQt > 0 ? Capabilities{} : Capabilities{CanWrite};
    // "bmp": Qt asks this for every .bmp file it opens (see tarvo_p.h); no
    // format: Qt is guessing from the content.
    if (format.isEmpty() || format == "bmp")
        return TarvoHandler::canRead(device) ? Capabilities{CanRead} : Capabilities{};
    return {};
}

QImageIOHandler* TarvoPlugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new TarvoHandler; // QImageReader and QImageWriter own it
    handler->setDevice(device);
    // "bmp" is kept for a writer, whose write() chooses between the two
    // formats; a reader's canRead() says "tarvo" once it has seen the
    // content.
    const bool writing = format == "bmp" && device && device->isWritable() && !device->isReadable();
    handler->setFormat(writing ? QByteArray("bmp") : QByteArray("tarvo"));
    return handler;
}

} // namespace tarvo
