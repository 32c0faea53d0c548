// tarvo-rle convert: plans every output first, then converts the files on a
// pool of workers; SIGINT and SIGTERM stop the batch between files.
#include "batch_progress.h"
#include "batch_workers.h"
#include "cli_common.h"
#include "commands.h"
#include "compressed_colours.h"
#include "convert_plan.h"
#include "save_messages.h"
#include "stop_signals.h"
#include "windows_bitmap_writer.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <new>
#include <vector>

#include <unistd.h>

namespace tarvo::cli {

namespace {

enum class Target { Bmp, Rle, Png };

// How each file is converted, the same for every file of the batch.
struct Settings {
    Target target = Target::Bmp;
    std::uint64_t maxPixels = 0;
    // --to rle: colours besides black to reduce to, and how.
    std::optional<rle::ReduceOptions> reduce;
    bool opaqueBlack = false;
    // --to rle --smallest: the smallest file of the same pixels.
    rle::EncoderChoice encoder = rle::EncoderChoice::Standard;
    // --to png: index 0 of a Tarvo RLE picture written transparent.
    bool transparent = false;
};

struct Job {
    QString input;
    QString output;
    QString error;   // set by planning or by the conversion
    QString warning; // set by the conversion
    bool done = false;
};

// The Tarvo RLE file of a picture, by the save pipeline: pixels whose alpha
// is below half become index 0, opaque black kept visible and the colours
// reduced as asked. `colours` receives the palette entries written.
std::optional<QString> saveRle(const Picture& picture, const QString& path,
                               const Settings& settings, std::uint32_t* colours) {
    const rle::SaveOptions options{.alphaToIndexZero = true,
                                   .opaqueBlack = settings.opaqueBlack,
                                   .reduce = settings.reduce,
                                   .paletteOrder = {},
                                   .encoder = settings.encoder};
    std::optional<rle::Result<rle::SavedPicture>> saved;
    if (picture.image.isNull()) {
        // A compressed file of width or height 0: the format's empty file.
        saved = rle::savePicture(rle::Bgr24View{}, options);
    } else if (settings.reduce) {
        // The words are made a band at a time, the one copy of the picture
        // beside it before the reduction takes its own memory.
        auto prepared = prepareImage(picture.image, options);
        if (!prepared)
            return saveFailureText(prepared.failure());
        saved = rle::encodePrepared(prepared.value(), options);
    } else {
        auto source = compressedSource(picture.image, true);
        if (!source)
            return saveFailureText({rle::Error::OutOfMemory, {}});
        saved = rle::savePicture(source->source, options);
    }
    if (!*saved)
        return saveFailureText(saved->failure());
    *colours = (*saved)->entriesAfter;
    return saveCompressedFile(saved->value(), path, SaveSync::WhenReplacing);
}

// The PNG of a picture: a Tarvo RLE picture in its display colours, with
// colour word 0 (index 0, which the format shows as black) transparent when
// asked; any other picture as Qt holds it.
std::optional<QString> savePng(const LoadResult& loaded, const QString& path, bool transparent) {
    const QImage& image = loaded.picture.image;
    if (image.isNull())
        return QStringLiteral("there is no picture to save");
    QImage out;
    if (loaded.kind == PictureKind::Compressed) {
        out = toTrueColour(image);
        // The decoded picture holds the colour words themselves.
        if (transparent && !out.isNull() && image.format() == QImage::Format_RGB16) {
            out = out.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; !out.isNull() && y < image.height(); ++y) {
                const auto* words = reinterpret_cast<const ColourWord*>(image.constScanLine(y));
                auto* pixels = reinterpret_cast<QRgb*>(out.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if (words[x] == rle::kBlackWord)
                        pixels[x] = qRgba(0, 0, 0, 0);
            }
        }
    } else {
        out = image;
    }
    if (out.isNull())
        return saveFailureText({rle::Error::OutOfMemory, {}});
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(out))
        return writer.errorString();
    return saveFileBytes(path, bytes, SaveSync::WhenReplacing);
}

// Converts one file; fills job.error or job.warning, and sets job.done when
// it wrote the output. Runs on worker threads: it touches only its own job.
void convertOne(Job& job, const Settings& settings) {
    LoadResult loaded =
        loadPicture(job.input, {.maxPixels = settings.maxPixels, .acceptOtherFormats = true});
    if (const QString why = loadFailure(loaded); !why.isEmpty()) {
        job.error = why;
        return;
    }
    // Asked to stop while the picture was read: the file is left unwritten.
    if (stopping())
        return;
    std::optional<QString> failed;
    if (settings.target == Target::Bmp) {
        failed = saveWindowsBitmap(loaded.picture, job.output, SaveSync::WhenReplacing);
    } else if (settings.target == Target::Png) {
        failed = savePng(loaded, job.output, settings.transparent);
    } else {
        std::uint32_t colours = 0;
        failed = saveRle(loaded.picture, job.output, settings, &colours);
        if (!failed && colours > rle::kLegacyPaletteLimit)
            job.warning = QString::fromStdString(rle::paletteWarning(colours));
    }
    if (failed)
        job.error = QStringLiteral("cannot write %1: %2").arg(shownName(job.output), *failed);
    else
        job.done = true;
}

// Creates `dir` when missing; the reason when that fails.
std::optional<QString> makeFolder(const QString& dir) {
    if (pathExists(dir))
        return std::filesystem::is_directory(fileNameToBytes(dir).toStdString())
                   ? std::nullopt
                   : std::optional<QString>(QStringLiteral("not a folder"));
    std::error_code ec;
    // The name's own bytes: a folder name need not be UTF-8.
    std::filesystem::create_directories(std::filesystem::path(fileNameToBytes(dir).toStdString()),
                                        ec);
    if (ec)
        return QString::fromLocal8Bit(ec.message().c_str());
    return std::nullopt;
}

} // namespace

int convertCommand(const QStringList& arguments) {
    CommandLine cl(QStringLiteral("convert"),
                   QStringLiteral("Converts pictures to Windows bitmaps, Tarvo RLE files or PNG.\n"
                                  "A Tarvo RLE file becomes a 16-bit (5-6-5) Windows bitmap; a "
                                  "Windows bitmap keeps its depth; any other picture becomes "
                                  "24 bits. In a Tarvo RLE file, pixels whose alpha is below half "
                                  "become index 0, the transparent colour, which shows as black."));
    QCommandLineParser& p = cl.parser;
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Output format: bmp, rle or png (required)."),
                                QStringLiteral("format"));
    const QCommandLineOption colors(
        QStringLiteral("colors"),
        QStringLiteral("--to rle: at most <n> colours besides black (1 to %1; %2 fits "
                       "readers with a %3-entry palette table). Default: every colour.")
            .arg(rle::kMaxReducedColours)
            .arg(rle::kLegacyPaletteLimit - 1)
            .arg(rle::kLegacyPaletteLimit),
        QStringLiteral("n"));
    const QCommandLineOption dither(
        QStringLiteral("dither"),
        QStringLiteral("With --colors: spread each pixel's error to its neighbours "
                       "(Floyd-Steinberg; the default)."));
    const QCommandLineOption noDither(QStringLiteral("no-dither"),
                                      QStringLiteral("With --colors: each pixel takes its "
                                                     "nearest colour, no error spread."));
    const QCommandLineOption opaqueBlack(
        QStringLiteral("opaque-black"),
        QStringLiteral("--to rle: opaque black becomes the nearest colour that is not black, "
                       "so it is not left out where index 0 is transparent."));
    const QCommandLineOption smallest(
        QStringLiteral("smallest"),
        QStringLiteral("--to rle: write the smallest file of the same pixels (single-pixel "
                       "tokens, free bases, runs over row ends, the palette order chosen per "
                       "picture); every reader decodes it in one pass. Without it the bytes are "
                       "those of the Tarvo software's own writer."));
    const QCommandLineOption transparent(
        QStringLiteral("transparent"),
        QStringLiteral("--to png: a Tarvo RLE picture's black pixels (colour word 0x0000, "
                       "which index 0 always holds) are written transparent, at whatever "
                       "index a file stores them."));
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Write the one input to <file>."),
                                    QStringLiteral("file"));
    const QCommandLineOption directory(
        QStringList{QStringLiteral("d"), QStringLiteral("directory")},
        QStringLiteral("Write each input to <dir>/<its file name>; <dir> is made when missing."),
        QStringLiteral("dir"));
    const QCommandLineOption jobs = jobsOption(QStringLiteral("Convert"));
    const QCommandLineOption inPlace(
        QStringLiteral("in-place"),
        QStringLiteral("Allow outputs to replace inputs; without -o or -d, each input is "
                       "replaced by its conversion."));
    const QCommandLineOption quiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("No progress bar and no warnings; errors "
                                                  "are still shown."));
    p.addOptions({to, output, directory, jobs, inPlace, colors, dither, noDither, opaqueBlack,
                  smallest, transparent, maxPixelsOption(), quiet});
    p.addPositionalArgument(QStringLiteral("files"), QStringLiteral("The pictures to convert."),
                            QStringLiteral("FILE..."));
    if (const auto status = cl.parse(arguments))
        return *status;

    const QString format = p.value(to);
    if (!p.isSet(to))
        return usageError(QStringLiteral("--to bmp, --to rle or --to png is required"), cl.command);
    Settings settings;
    if (format == QLatin1String("bmp"))
        settings.target = Target::Bmp;
    else if (format == QLatin1String("rle"))
        settings.target = Target::Rle;
    else if (format == QLatin1String("png"))
        settings.target = Target::Png;
    else
        return usageError(
            QStringLiteral("unknown output format '%1' (bmp, rle or png)").arg(format), cl.command);
    const Target target = settings.target;
    if (target != Target::Rle) {
        for (const QCommandLineOption* option :
             {&colors, &dither, &noDither, &opaqueBlack, &smallest})
            if (p.isSet(*option))
                return usageError(QStringLiteral("--%1 applies to --to rle only")
                                      .arg(option->names().constFirst()),
                                  cl.command);
    }
    if (target != Target::Png && p.isSet(transparent))
        return usageError(QStringLiteral("--transparent applies to --to png only"), cl.command);
    if (p.isSet(dither) && p.isSet(noDither))
        return usageError(QStringLiteral("--dither and --no-dither cannot be used together"),
                          cl.command);
    if ((p.isSet(dither) || p.isSet(noDither)) && !p.isSet(colors))
        return usageError(QStringLiteral("--dither and --no-dither go with --colors"), cl.command);
    if (p.isSet(colors)) {
        const auto n = positive(p.value(colors));
        // The file's palette holds black's entry and at most this many more.
        if (!n || *n > rle::kMaxReducedColours)
            return usageError(
                QStringLiteral("--colors needs a number from 1 to %1").arg(rle::kMaxReducedColours),
                cl.command);
        settings.reduce = rle::ReduceOptions{.maxColours = static_cast<std::uint32_t>(*n),
                                             .dither = !p.isSet(noDither)};
    }
    settings.opaqueBlack = p.isSet(opaqueBlack);
    if (p.isSet(smallest))
        settings.encoder = rle::EncoderChoice::Smallest;
    settings.transparent = p.isSet(transparent);
    const QStringList inputs = p.positionalArguments();
    if (inputs.isEmpty())
        return usageError(QStringLiteral("no input files"), cl.command);
    if (p.isSet(output) && p.isSet(directory))
        return usageError(QStringLiteral("-o and -d cannot be used together"), cl.command);
    if (p.isSet(output) && inputs.size() != 1)
        return usageError(QStringLiteral("-o takes exactly one input; use -d for several"),
                          cl.command);
    if (target == Target::Png && !p.isSet(output) && !p.isSet(directory))
        return usageError(QStringLiteral("--to png writes new files: give -o FILE or -d DIR"),
                          cl.command);
    if (!p.isSet(output) && !p.isSet(directory) && !p.isSet(inPlace))
        return usageError(QStringLiteral("give -o FILE or -d DIR, or --in-place to replace "
                                         "the inputs"),
                          cl.command);
    int threads = 0;
    if (const auto status = readBatchOptions(cl, threads, settings.maxPixels))
        return *status;
    setImageAllocationLimit(settings.maxPixels);

    // From here to the end a signal stops the batch; one that comes before
    // the first file stops it before any is converted.
    const StopSignals stopSignals;

    QString folder;
    if (p.isSet(directory)) {
        folder = p.value(directory);
        if (const auto why = makeFolder(folder)) {
            printError(QStringLiteral("cannot use the folder %1: %2").arg(shownName(folder), *why));
            return kFailure;
        }
    }

    // Every output is planned before the first file is converted.
    OutputRule rule;
    if (p.isSet(output))
        rule.file = p.value(output);
    rule.folder = folder;
    rule.png = target == Target::Png;
    rule.inPlace = p.isSet(inPlace);
    std::vector<Job> plan;
    for (PlannedOutput& planned : planOutputs(inputs, rule, threads)) {
        Job& job = plan.emplace_back();
        job.input = std::move(planned.input);
        job.output = std::move(planned.output);
        job.error = std::move(planned.error);
    }

    const bool bar = plan.size() > 1 && !p.isSet(quiet) && isatty(fileno(stderr));
    BatchProgress reporter(static_cast<qsizetype>(plan.size()), bar);
    const bool beQuiet = p.isSet(quiet);
    for (Job& job : plan)
        if (!job.error.isEmpty())
            reporter.finished(job.input, job.error, job.warning, beQuiet);

    {
        runOnWorkers(plan.size(), threads, [&](std::size_t i) {
            Job& job = plan[i];
            if (!job.error.isEmpty())
                return;
            try {
                convertOne(job, settings);
            } catch (const std::bad_alloc&) {
                job.error = QStringLiteral("not enough memory");
            }
            // A job the stop left unwritten is neither done nor failed.
            if (job.done || !job.error.isEmpty())
                reporter.finished(job.input, job.error, job.warning, beQuiet);
        });
    }
    reporter.end();

    const auto failures =
        std::count_if(plan.begin(), plan.end(), [](const Job& j) { return !j.error.isEmpty(); });
    if (const int signal = stopSignal()) {
        const auto converted =
            std::count_if(plan.begin(), plan.end(), [](const Job& j) { return j.done; });
        printError(QStringLiteral("stopped by %1: %2 of %3 files converted")
                       .arg(signal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"))
                       .arg(converted)
                       .arg(plan.size()));
        return 128 + signal;
    }
    if (failures > 0 && plan.size() > 1)
        printError(QStringLiteral("%1 of %2 files failed").arg(failures).arg(plan.size()));
    return failures > 0 ? kFailure : kSuccess;
}

} // namespace tarvo::cli
