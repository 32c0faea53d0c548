// tarvo-rle thumbnail: a small PNG of one picture.
#include "cli_common.h"
#include "commands.h"

#include "png_writer.h"
#include "rle_file.h"
#include "rle_thumbnail.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tarvo::cli {

namespace {

// Pictures that are not compressed are decoded whole by Qt's readers before
// they are scaled (Qt's BMP reader cannot scale while it reads): thumbnails
// of larger ones are refused rather than let a file manager's thumbnailer
// take a gigabyte. 2^25 pixels is a 128 MiB picture of 32-bit pixels.
constexpr std::uint64_t kDecodedPixelBudget = std::uint64_t{1} << 25;

// Conversions of more pixels than this Qt runs on its thread pool, which
// waits for ever where threads cannot start (under an address-space limit,
// say): pictures go to the scaler in bands no larger.
constexpr int kBandPixels = 1 << 16;

// The thumbnail of a decoded picture, in its display colours: the 5-6-5
// pictures by the compressed format's rule, as everywhere.
rle::Thumbnail scaleImage(const QImage& image, std::uint32_t side) {
    const auto width = static_cast<std::uint32_t>(image.width());
    const auto height = static_cast<std::uint32_t>(image.height());
    const int channels = image.hasAlphaChannel() ? 4 : 3;
    rle::AreaScaler scaler(width, height, rle::thumbnailSize(width, height, side), channels);
    const int bandRows = std::max(1, kBandPixels / image.width());
    std::vector<std::uint8_t> row(std::size_t{width} * static_cast<std::size_t>(channels));
    for (int top = 0; top < image.height(); top += bandRows) {
        const QImage band = toTrueColour(
            image.copy(0, top, image.width(), std::min(bandRows, image.height() - top)));
        if (band.isNull())
            throw std::bad_alloc();
        for (int y = 0; y < band.height(); ++y) {
            const auto* px = reinterpret_cast<const QRgb*>(band.constScanLine(y));
            std::uint8_t* o = row.data();
            for (std::uint32_t x = 0; x < width; ++x) {
                *o++ = static_cast<std::uint8_t>(qRed(px[x]));
                *o++ = static_cast<std::uint8_t>(qGreen(px[x]));
                *o++ = static_cast<std::uint8_t>(qBlue(px[x]));
                if (channels == 4)
                    *o++ = static_cast<std::uint8_t>(qAlpha(px[x]));
            }
            scaler.addPixels(row.data(), width);
        }
    }
    const std::uint8_t unused[4] = {0, 0, 0, 0}; // every pixel was added
    return scaler.finish(unused);
}

// The thumbnail of any picture the tool reads, or why there is none. The
// file is opened by the name's own bytes and read once, as the load path
// reads it.
std::variant<rle::Thumbnail, QString> thumbnailOf(const QString& in, std::uint32_t side,
                                                  std::uint64_t maxPixels) {
    OpenedFile opened = openPictureFile(in);
    if (!opened.file)
        return opened.failure;
    // A compressed file's thumbnail comes straight from its tokens, read a
    // window at a time; one that does not decode gets the load path's
    // reason below.
    const QByteArray head = readHead(opened, rle::kHeaderSize);
    const bool compressed = rle::RleDecoder::readHeader(
                                std::span(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                          static_cast<std::size_t>(head.size())))
                                .ok();
    if (std::fseek(opened.file.get(), 0, SEEK_SET) != 0)
        return systemError(errno);
    if (compressed)
        if (auto source = rle::FileBytes::from(opened.file.get())) {
            auto thumb =
                rle::decodeThumbnail(*source, source->size(), side, rle::DecodeLimits{maxPixels});
            if (thumb && !thumb->pixels.empty())
                return std::move(thumb.value());
            if (!thumb && thumb.error() == rle::Error::ReadFailed)
                return QString::fromLocal8Bit(thumb.failure().detail.c_str());
            if (std::fseek(opened.file.get(), 0, SEEK_SET) != 0)
                return systemError(errno);
        }
    QString failure;
    const auto bytes = readPictureBytes(opened, maxPixels, &failure);
    opened.file.reset();
    if (!bytes)
        return failure;
    const std::uint64_t limit = compressed ? maxPixels : std::min(maxPixels, kDecodedPixelBudget);
    const LoadResult r = loadPictureFromBytes(borrowedBytes(*bytes),
                                              {.maxPixels = limit, .acceptOtherFormats = true});
    const std::uint64_t stated =
        std::uint64_t(r.statedSize.width()) * std::uint64_t(r.statedSize.height());
    if (r.kind == PictureKind::TooLarge && !r.header && stated > kDecodedPixelBudget &&
        stated <= maxPixels)
        return QStringLiteral("the picture is %1 × %2 pixels; thumbnails of pictures that are not "
                              "Tarvo RLE files are made up to %3 pixels, since they are decoded "
                              "whole")
            .arg(r.statedSize.width())
            .arg(r.statedSize.height())
            .arg(kDecodedPixelBudget);
    if (const QString why = loadFailure(r); !why.isEmpty())
        return why;
    return scaleImage(r.picture.image, side);
}

} // namespace

int thumbnailCommand(const QStringList& arguments) {
    CommandLine cl(QStringLiteral("thumbnail"),
                   QStringLiteral("Writes a PNG of the picture, no larger than <size> on either "
                                  "side, keeping its aspect; smaller pictures keep their size."));
    QCommandLineParser& p = cl.parser;
    const QCommandLineOption size(QStringList{QStringLiteral("s"), QStringLiteral("size")},
                                  QStringLiteral("Largest side in pixels (required)."),
                                  QStringLiteral("size"));
    p.addOptions({size, maxPixelsOption()});
    p.addPositionalArgument(QStringLiteral("in"), QStringLiteral("The picture."),
                            QStringLiteral("IN"));
    p.addPositionalArgument(QStringLiteral("out"), QStringLiteral("The PNG to write."),
                            QStringLiteral("OUT.png"));
    if (const auto status = cl.parse(arguments))
        return *status;
    const QStringList files = p.positionalArguments();
    if (files.size() != 2)
        return usageError(QStringLiteral("thumbnail takes one input and one output"), cl.command);
    if (!p.isSet(size))
        return usageError(QStringLiteral("-s SIZE is required"), cl.command);
    const auto side = positive(p.value(size));
    if (!side || *side > 65535)
        return usageError(QStringLiteral("-s needs a number from 1 to 65535"), cl.command);
    const auto maxPixels = maxPixelsFrom(p);
    if (!maxPixels)
        return usageError(QStringLiteral("--max-pixels needs a positive number"), cl.command);
    setImageAllocationLimit(*maxPixels);

    const QString& in = files[0];
    const QString& out = files[1];
    // By device and inode: a hard link of another name is the picture too.
    if (thumbnail::isSameFile(fileNameToBytes(in).constData(), fileNameToBytes(out).constData())) {
        printError(QStringLiteral("%1: %2").arg(shownName(in),
                                                QLatin1String(thumbnail::kWouldReplaceItsPicture)));
        return kFailure;
    }
    rle::Thumbnail thumb;
    try {
        auto made = thumbnailOf(in, static_cast<std::uint32_t>(*side), *maxPixels);
        if (const QString* why = std::get_if<QString>(&made)) {
            printError(QStringLiteral("%1: %2").arg(shownName(in), *why));
            return kFailure;
        }
        thumb = std::move(std::get<rle::Thumbnail>(made));
    } catch (const std::bad_alloc&) {
        printError(QStringLiteral("%1: not enough memory for the thumbnail").arg(shownName(in)));
        return kFailure;
    }
    if (const auto why = thumbnail::writePngInPlace(fileNameToBytes(out).constData(), thumb,
                                                    fileNameToBytes(in).constData())) {
        printError(QStringLiteral("cannot write %1: %2")
                       .arg(shownName(out), QString::fromLocal8Bit(*why)));
        return kFailure;
    }
    return kSuccess;
}

} // namespace tarvo::cli
