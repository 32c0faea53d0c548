// tarvo-rle info: what each file is, as text lines or as JSON.
#include "cli_common.h"
#include "commands.h"

#include "rle_file.h"
#include "rle_thumbnail.h"
#include "windows_bitmap_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <span>

namespace tarvo::cli {

namespace {

struct Facts {
    QString file;
    FileKind kind = FileKind::Unreadable;
    std::optional<int> width, height;
    std::optional<int> bitDepth;
    std::optional<rle::RleHeader> header;
    // Where a compressed file's stream starts and whether it realigns.
    std::optional<rle::StreamFacts> stream;
    bool tooLarge = false;
    QString error;
};

// Enough of a file's start for every header field a Windows bitmap's reader
// looks at (the longest info header is 124 bytes after the 14 of the file's).
constexpr qint64 kHeadBytes = 14 + 124;

// The facts of a compressed file within the pixel limit, or of a Windows
// bitmap, read without decoding a pixel: a compressed file by one pass over
// its stream that counts and paints nothing, a Windows bitmap from its
// header alone. Nothing for every other file, and for any doubt (a file
// cut short, a header Qt's reader refuses, a picture too large): the shared
// load path then reports it.
std::optional<Facts> headerFacts(const QString& path, std::uint64_t maxPixels) {
    // By the name's own bytes, as the load path opens files.
    OpenedFile opened = openPictureFile(path);
    if (!opened.file)
        return std::nullopt;
    std::FILE* file = opened.file.get();
    const QByteArray head = readHead(opened, kHeadBytes);
    Facts f;
    f.file = path;
    const auto asBytes = [](const char* data, std::size_t size) {
        return std::span(reinterpret_cast<const std::uint8_t*>(data), size);
    };
    if (const auto header =
            rle::RleDecoder::readHeader(asBytes(head.constData(), std::size_t(head.size())))) {
        if (std::uint64_t{header->width} * header->height > maxPixels ||
            std::fseek(file, 0, SEEK_SET) != 0)
            return std::nullopt;
        // One pass over the stream, read a window at a time: a file stating
        // a huge picture costs its pass, not its size in memory.
        auto source = rle::FileBytes::from(file);
        if (!source)
            return std::nullopt;
        const auto stream = rle::scanStream(*source, source->size());
        if (!stream)
            return std::nullopt;
        f.kind = FileKind::Compressed;
        f.width = header->width;
        f.height = header->height;
        f.header = header.value();
        f.stream = stream.value();
        return f;
    }
    const auto bitmap = windowsBitmapFacts(opened, head, maxPixels);
    if (!bitmap)
        return std::nullopt;
    f.kind = FileKind::WindowsBitmap;
    f.width = bitmap->size.width();
    f.height = bitmap->size.height();
    f.bitDepth = bitmap->bitsPerPixel;
    return f;
}

Facts factsOf(const QString& path, std::uint64_t maxPixels) {
    if (auto f = headerFacts(path, maxPixels))
        return *f;
    Facts f;
    f.file = path;
    const LoadResult r = loadPicture(path, {.maxPixels = maxPixels, .acceptOtherFormats = true});
    switch (r.kind) {
    case PictureKind::Compressed:
        f.kind = FileKind::Compressed;
        break;
    case PictureKind::WindowsBitmap:
        f.kind = FileKind::WindowsBitmap;
        break;
    case PictureKind::OtherPicture:
        f.kind = FileKind::OtherPicture;
        break;
    case PictureKind::TooLarge:
        // Still known by its header: say what it is, and that it is too large.
        f.tooLarge = true;
        f.error = r.message;
        if (r.header)
            f.kind = FileKind::Compressed;
        else if (r.fileBitsPerPixel > 0)
            f.kind = FileKind::WindowsBitmap;
        else
            f.kind = FileKind::OtherPicture;
        if (!r.statedSize.isEmpty()) {
            f.width = r.statedSize.width();
            f.height = r.statedSize.height();
        }
        break;
    case PictureKind::NotAPicture:
    case PictureKind::Unreadable:
        f.kind = FileKind::Unreadable;
        f.error = loadFailure(r);
        return f;
    }
    f.header = r.header;
    if (r.kind == PictureKind::Compressed) {
        f.stream = rle::StreamFacts{r.header.value(), r.compressed->streamStart,
                                    r.compressed->realigned, r.compressed->restartOffset};
        f.width = r.header->width;
        f.height = r.header->height;
    } else if (r.kind != PictureKind::TooLarge) {
        f.width = r.picture.image.width();
        f.height = r.picture.image.height();
    }
    if (f.kind == FileKind::WindowsBitmap)
        f.bitDepth = r.fileBitsPerPixel;
    return f;
}

// Readers with a fixed 3000-entry palette table (the Tarvo software's) show
// a file whole when its palette, entry 0 included, fits the table: every
// index the palette has is below 3000.
bool fitsLegacyReaders(const rle::RleHeader& header) {
    return header.colourCount <= rle::kLegacyPaletteLimit;
}

QJsonObject toJson(const Facts& f) {
    QJsonObject o;
    o.insert(QStringLiteral("file"), shownName(f.file));
    o.insert(QStringLiteral("kind"), kindKey(f.kind));
    if (f.width)
        o.insert(QStringLiteral("width"), *f.width);
    if (f.height)
        o.insert(QStringLiteral("height"), *f.height);
    if (f.header) {
        o.insert(QStringLiteral("colourCount"), f.header->colourCount);
        o.insert(QStringLiteral("gapLength"), f.header->gapLength);
        o.insert(QStringLiteral("fitsLegacyReaders"), fitsLegacyReaders(*f.header));
    }
    if (f.stream) {
        o.insert(QStringLiteral("streamStart"), static_cast<qint64>(f.stream->streamStart));
        o.insert(QStringLiteral("realigned"), f.stream->realigned);
        if (f.stream->realigned)
            o.insert(QStringLiteral("restartOffset"), static_cast<qint64>(f.stream->restartOffset));
    }
    if (f.bitDepth)
        o.insert(QStringLiteral("bitDepth"), *f.bitDepth);
    if (f.tooLarge)
        o.insert(QStringLiteral("tooLarge"), true);
    if (!f.error.isEmpty())
        o.insert(QStringLiteral("error"), f.error);
    return o;
}

QString toText(const Facts& f) {
    if (f.kind == FileKind::Unreadable)
        return QStringLiteral("%1: unreadable: %2").arg(shownName(f.file), f.error);
    QStringList parts{kindLabel(f.kind)};
    if (f.width && f.height)
        parts << QStringLiteral("%1 × %2").arg(*f.width).arg(*f.height);
    if (f.bitDepth)
        parts << QStringLiteral("%1 bits").arg(*f.bitDepth);
    if (f.header)
        parts << QStringLiteral("%1 colours").arg(f.header->colourCount)
              << QStringLiteral("gap %1").arg(f.header->gapLength);
    if (f.stream) {
        parts << QStringLiteral("stream at %1").arg(f.stream->streamStart);
        parts << (f.stream->realigned
                      ? QStringLiteral("realigned from %1").arg(f.stream->restartOffset)
                      : QStringLiteral("not realigned"));
    }
    if (f.tooLarge)
        parts << QStringLiteral("too large: %1").arg(f.error);
    if (f.header)
        parts << (fitsLegacyReaders(*f.header)
                      ? QStringLiteral("fits %1-entry readers").arg(rle::kLegacyPaletteLimit)
                      : QStringLiteral("too many colours for %1-entry readers")
                            .arg(rle::kLegacyPaletteLimit));
    return QStringLiteral("%1: %2").arg(shownName(f.file), parts.join(QStringLiteral(", ")));
}

} // namespace

int infoCommand(const QStringList& arguments) {
    CommandLine cl(QStringLiteral("info"),
                   QStringLiteral("Tells what each file is: a Tarvo RLE file, a Windows bitmap, "
                                  "another picture, or unreadable, with its size and details."));
    QCommandLineParser& p = cl.parser;
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON array of one object per file."));
    p.addOptions({json, maxPixelsOption()});
    p.addPositionalArgument(QStringLiteral("files"), QStringLiteral("The files to inspect."),
                            QStringLiteral("FILE..."));
    if (const auto status = cl.parse(arguments))
        return *status;
    const QStringList files = p.positionalArguments();
    if (files.isEmpty())
        return usageError(QStringLiteral("no input files"), cl.command);
    const auto maxPixels = maxPixelsFrom(p);
    if (!maxPixels)
        return usageError(QStringLiteral("--max-pixels needs a positive number"), cl.command);
    setImageAllocationLimit(*maxPixels);

    bool allRead = true;
    QJsonArray array;
    for (const QString& file : files) {
        const Facts f = factsOf(file, *maxPixels);
        allRead = allRead && f.error.isEmpty();
        if (p.isSet(json))
            array.append(toJson(f));
        else
            writeTo(stdout, toText(f) + QLatin1Char('\n'));
    }
    if (p.isSet(json))
        writeTo(stdout, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
    return allRead ? kSuccess : kFailure;
}

} // namespace tarvo::cli
