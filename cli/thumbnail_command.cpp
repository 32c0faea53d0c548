// tarvo-rle thumbnail: a small PNG of one picture.
#include "cli_common.h"
#include "commands.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>

namespace tarvo::cli {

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
    if (QFileInfo::exists(out) && fileKey(out) == fileKey(in)) {
        printError(
            QStringLiteral("%1: the thumbnail would replace its picture").arg(shownName(in)));
        return kFailure;
    }
    const LoadResult r = loadPicture(in, {.maxPixels = *maxPixels, .acceptOtherFormats = true});
    if (const QString why = loadFailure(r); !why.isEmpty()) {
        printError(QStringLiteral("%1: %2").arg(shownName(in), why));
        return kFailure;
    }
    QImage image = toTrueColour(r.picture.image);
    const int limit = static_cast<int>(*side);
    if (image.width() > limit || image.height() > limit) {
        // Computed here rather than by QSize::scaled so that a thin picture
        // keeps at least one pixel across.
        const double scale = static_cast<double>(limit) / std::max(image.width(), image.height());
        const QSize target(std::clamp(qRound(image.width() * scale), 1, limit),
                           std::clamp(qRound(image.height() * scale), 1, limit));
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (image.isNull()) {
        printError(QStringLiteral("%1: not enough memory for the thumbnail").arg(shownName(in)));
        return kFailure;
    }
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly)) {
        printError(QStringLiteral("cannot write %1: %2").arg(shownName(out), file.errorString()));
        return kFailure;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        const QString why = writer.errorString();
        file.cancelWriting();
        printError(QStringLiteral("cannot write %1: %2").arg(shownName(out), why));
        return kFailure;
    }
    if (!file.commit()) {
        printError(QStringLiteral("cannot write %1: %2").arg(shownName(out), file.errorString()));
        return kFailure;
    }
    return kSuccess;
}

} // namespace tarvo::cli
