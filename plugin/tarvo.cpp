#include "tarvo_p.h"

#include "compressed_colours.h"
#include "decode_into.h"
#include "file_access.h"
#include "large_image.h"
#include "picture_io.h"
#include "rle_decoder.h"
#include "rle_encoder.h"
#include "rle_thumbnail.h"
#include "save_pipeline.h"

#include <QFileDevice>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSize>
#include <QVariant>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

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
// before any handler is asked. The file is looked at by its name, through
// the load path's own opening, which opens only a regular file: the device
// is never read (a pipe would lose what it holds), and a FIFO, socket or
// device, which may never answer, is never opened.
bool replacesCompressedFile(QIODevice* device) {
    const auto* named = qobject_cast<const QFileDevice*>(device);
    if (!named || named->fileName().isEmpty())
        return false;
    OpenedFile old = openPictureFile(named->fileName());
    if (!old.file)
        return false;
    const QByteArray head = readHead(old, static_cast<qsizetype>(rle::kHeaderSize));
    return rle::RleDecoder::readHeader(byteSpan(head)).ok();
}

// The compressed file of `image`, fitted to the format before a byte is
// written: alpha below half becomes index 0, the format's transparent
// colour, and a picture with more palette entries than the 3000-entry
// readers show is reduced, dithered, to as many as they show (the bytes
// `tarvo-rle convert --to rle --colors 2999` writes). A program saving
// through the plugin cannot be asked, so the picture is made to fit. The one
// place the plugin makes compressed bytes.
rle::Result<rle::EncodedImage> compressedBytes(const QImage& image) {
    // The header's sides are 16-bit: refused before the picture's words are
    // made, which for such a side could be gigabytes.
    constexpr int kMaxSide = std::numeric_limits<std::uint16_t>::max();
    if (image.width() > kMaxSide || image.height() > kMaxSide)
        return rle::Failure{rle::Error::SideTooLarge,
                            std::to_string(image.width()) + "x" + std::to_string(image.height())};
    auto source = compressedSource(image, true);
    if (!source)
        return rle::Error::OutOfMemory;
    auto saved = rle::savePicture(source->source, {.alphaToIndexZero = true,
                                                   .opaqueBlack = false,
                                                   .reduce = rle::kFitLegacyReaders,
                                                   .paletteOrder = {},
                                                   .encoder = rle::EncoderChoice::Standard});
    if (!saved)
        return saved.failure();
    return rle::EncodedImage{std::move(saved.value().bytes), saved->entriesAfter};
}

} // namespace

// The palettes of the last compressed pictures this process decoded, each
// as a set of colour words: what tells a picture our reader gave out from
// one read from any other file, where a save's device names no compressed
// file (lximage-qt saves into a QBuffer). The host's edits (rotating,
// mirroring, cropping, scaling, converting) keep a picture's colours within
// its palette; a picture from elsewhere has colours off the format's
// display colours (255, say, where the format shows 248) or that no picture
// read here had. Held by the plugin instance, shared by the handlers it
// creates: Gwenview reads on worker threads, hence the lock.
class ReadColours {
public:
    using Words = std::bitset<std::size_t{1} << 16>;

    // The colours a decoded picture can hold: its palette's words as far as
    // `file` holds them, black (index 0, and any index past the palette)
    // and white (pixels a short stream leaves unpainted). The palette, not
    // the pixels, so that reading costs no pass over the picture.
    void remember(std::span<const std::uint8_t> file, const rle::RleHeader& header) {
        auto words = std::make_shared<Words>();
        words->set(rle::kBlackWord);
        words->set(rle::kWhiteWord);
        const std::size_t held =
            std::min<std::size_t>(header.colourCount, (file.size() - rle::kHeaderSize) / 2);
        for (std::size_t i = 1; i < held; ++i)
            words->set(file[rle::kHeaderSize + 2 * i] |
                       std::size_t{file[rle::kHeaderSize + 2 * i + 1]} << 8);
        const std::lock_guard lock(mutex_);
        pictures_.push_front(std::move(words));
        if (pictures_.size() > kPicturesKept)
            pictures_.pop_back();
    }

    // True when every pixel of `image` whose alpha is at least half is a
    // display colour of the format, and one picture decoded here had all of
    // them. Pixels below half alpha are index 0 in any compressed file.
    bool cover(const QImage& image) const {
        std::deque<std::shared_ptr<const Words>> pictures;
        {
            const std::lock_guard lock(mutex_);
            pictures = pictures_;
        }
        if (pictures.empty())
            return false;
        const QImage pixels = toTrueColour(image);
        if (pixels.isNull())
            return false;
        Words used;
        const bool alpha = pixels.hasAlphaChannel();
        for (int y = 0; y < pixels.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
            for (int x = 0; x < pixels.width(); ++x) {
                if (alpha && qAlpha(row[x]) < rle::kOpaqueAlphaFrom)
                    continue;
                const Rgb colour{static_cast<std::uint8_t>(qRed(row[x])),
                                 static_cast<std::uint8_t>(qGreen(row[x])),
                                 static_cast<std::uint8_t>(qBlue(row[x]))};
                const ColourWord word = packColourWord(colour);
                if (expandColourWord(word) != colour)
                    return false;
                used.set(word);
            }
        }
        return std::any_of(pictures.begin(), pictures.end(),
                           [&](const auto& read) { return (used & ~*read).none(); });
    }

private:
    static constexpr std::size_t kPicturesKept = 16; // 8 KiB each
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<const Words>> pictures_;
};

TarvoHandler::TarvoHandler(std::shared_ptr<ReadColours> readColours)
    : readColours_(std::move(readColours)) {
}

TarvoHandler::~TarvoHandler() = default;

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
        readColours_->remember(byteSpan(bytes), header.value());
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
    readColours_->remember(byteSpan(bytes), header.value());
    bytes = {};
    // Larger than the picture on either side: Qt's own scaling, since a
    // handler that takes the scaled size must hand out that size.
    if (target != full)
        out = out.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    *image = std::move(out);
    return true;
}

bool TarvoHandler::write(const QImage& image) {
    const bool named = format() != "bmp";
    if (named || (!image.isNull() && writesCompressed(image))) {
        if (image.isNull()) {
            qCWarning(lcTarvoPlugin) << "cannot write a null image";
            return false;
        }
        // Made whole before anything is written: the host may have emptied
        // the file already, and a failure now would leave it empty.
        const auto encoded = compressedBytes(image);
        if (encoded) {
            const auto& bytes = encoded->bytes;
            const auto length = static_cast<qint64>(bytes.size());
            if (device()->write(reinterpret_cast<const char*>(bytes.data()), length) != length) {
                qCWarning(lcTarvoPlugin) << "write failed:" << device()->errorString();
                return false;
            }
            return true;
        }
        qCWarning(lcTarvoPlugin) << encoded.failure().message().c_str();
        // Asked for "bmp", a picture the format cannot hold (a side over
        // 65535 pixels) is still saved, as the Windows bitmap Qt writes.
        if (named)
            return false;
    }
    // Any other picture under the "bmp" name is a Windows bitmap, written by
    // Qt's own BMP writer.
    ++handingToQt;
    QImageWriter qt(device(), "bmp");
    const bool written = qt.write(image);
    --handingToQt;
    if (!written)
        qCWarning(lcTarvoPlugin) << "Qt's BMP writer:" << qt.errorString();
    return written;
}

bool TarvoHandler::writesCompressed(const QImage& image) const {
    return replacesCompressedFile(device()) || readColours_->cover(image);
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

TarvoPlugin::TarvoPlugin(QObject* parent)
    : QImageIOPlugin(parent), readColours_(std::make_shared<ReadColours>()) {
}

TarvoPlugin::~TarvoPlugin() = default;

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
    auto* handler = new TarvoHandler(readColours_); // QImageReader and QImageWriter own it
    handler->setDevice(device);
    // "bmp" is kept for a writer, whose write() chooses between the two
    // formats; a reader's canRead() says "tarvo" once it has seen the
    // content.
    const bool writing = format == "bmp" && device && device->isWritable() && !device->isReadable();
    handler->setFormat(writing ? QByteArray("bmp") : QByteArray("tarvo"));
    return handler;
}

} // namespace tarvo
