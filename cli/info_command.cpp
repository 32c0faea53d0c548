// tarvo-rle info: what each file is, as text lines or as JSON.
#include "cli_common.h"
#include "commands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarvo::cli {

namespace {

struct Facts {
    QString file;
    FileKind kind = FileKind::Unreadable;
    std::optional<int> width, height;
    std::optional<int> bitDepth;
    std::optional<rle::RleHeader> header;
    std::optional<rle::DecodedImage> decoded;
    bool tooLarge = false;
    QString error;
};

Facts factsOf(const QString& path, std::uint64_t maxPixels) {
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
        f.decoded = r.compressed;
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
    }
    if (f.decoded) {
        o.insert(QStringLiteral("streamStart"), static_cast<qint64>(f.decoded->streamStart));
        o.insert(QStringLiteral("realigned"), f.decoded->realigned);
        if (f.decoded->realigned)
            o.insert(QStringLiteral("restartOffset"),
                     static_cast<qint64>(f.decoded->restartOffset));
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
    if (f.decoded) {
        parts << QStringLiteral("stream at %1").arg(f.decoded->streamStart);
        parts << (f.decoded->realigned
                      ? QStringLiteral("realigned from %1").arg(f.decoded->restartOffset)
                      : QStringLiteral("not realigned"));
    }
    if (f.tooLarge)
        parts << QStringLiteral("too large: %1").arg(f.error);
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
