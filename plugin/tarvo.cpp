#include "tarvo_p.h"

#include "picture_io.h"
#include "rle_decoder.h"
#include "rle_encoder.h"

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QVariant>

#include <cstring>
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
    const QByteArray bytes = device()->readAll();
    const auto header = rle::RleDecoder::readHeader(byteSpan(bytes));
    if (!header) {
        qCWarning(lcTarvoPlugin) << "not a Tarvo RLE picture";
        return false;
    }

    // The QImage is allocated before anything is decoded, so Qt's allocation
    // limit (QImageReader::allocationLimit) refuses oversized headers before
    // the decoder's own raster exists. The decoder's limit is set to exactly
    // this picture: whatever Qt allows, it decodes.
    const QSize size(header->width, header->height);
    QImage out;
    if (!allocateImage(size, QImage::Format_RGB16, &out)) {
        qCWarning(lcTarvoPlugin) << "cannot allocate a picture of" << size
                                 << "(empty, or over the allocation limit)";
        return false;
    }
    rle::DecodeLimits limits;
    limits.maxPixels = std::uint64_t{header->width} * header->height;
    auto decoded = rle::RleDecoder(limits).decode(byteSpan(bytes));
    if (!decoded) {
        qCWarning(lcTarvoPlugin) << decoded.failure().message().c_str();
        return false;
    }

    // Format_RGB16 is 5-6-5 in a native 16-bit word, the colour word itself.
    const std::size_t rowBytes = std::size_t{decoded->width} * sizeof(ColourWord);
    for (std::uint32_t y = 0; y < decoded->height; ++y)
        std::memcpy(out.scanLine(static_cast<int>(y)),
                    decoded->pixels.data() + std::size_t{y} * decoded->width, rowBytes);
    if (decoded->realigned)
        qCDebug(lcTarvoPlugin) << "pixel stream realigned at offset" << decoded->restartOffset;
    *image = std::move(out);
    return true;
}

bool TarvoHandler::write(const QImage& image) {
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

bool TarvoHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat;
}

QVariant TarvoHandler::option(ImageOption option) const {
    switch (option) {
    case Size:
        // From the header alone; nothing is decoded.
        if (const auto header = peekHeader(device()))
            return QSize(header->width, header->height);
        return {};
    case ImageFormat:
        return QImage::Format_RGB16;
    default:
        return {};
    }
}

QImageIOPlugin::Capabilities TarvoPlugin::capabilities(QIODevice* device,
                                                       const QByteArray& format) const {
    if (format == "tarvo")
        return {CanRead | CanWrite};
    // "bmp": Qt asks this for every .bmp file it opens (see tarvo_p.h); no
    // format: Qt is guessing from the content.
    if (format.isEmpty() || format == "bmp")
        return TarvoHandler::canRead(device) ? Capabilities{CanRead} : Capabilities{};
    return {};
}

QImageIOHandler* TarvoPlugin::create(QIODevice* device, const QByteArray& format) const {
    Q_UNUSED(format);
    auto* handler = new TarvoHandler; // QImageReader and QImageWriter own it
    handler->setDevice(device);
    handler->setFormat("tarvo");
    return handler;
}

} // namespace tarvo
