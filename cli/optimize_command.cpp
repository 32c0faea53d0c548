// tarvo-rle optimize: rewrites Tarvo RLE files in place as the smallest file
// of the same pixels, on a pool of workers; SIGINT and SIGTERM stop the batch
// between files. A file is replaced only when the new one is smaller and
// decodes to exactly its pixels, which is checked before the replacement.
#include "atomic_save.h"
#include "batch_progress.h"
#include "batch_workers.h"
#include "cli_common.h"
#include "commands.h"
#include "rle_stream.h"
#include "smallest_encoder.h"
#include "stop_signals.h"

#include <QSet>

#include <algorithm>
#include <csignal>
#include <new>
#include <span>
#include <vector>

#include <unistd.h>

namespace tarvo::cli {

namespace {

struct OptimizeJob {
    QString path;
    QString error;   // the file could not be read or written
    QString skipped; // the file is left alone, and why
    QString note;    // what was done, for stdout
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    bool rewritten = false;
    bool finished = false;
};

// Why the pixels of a compressed file are not the plain reading of its
// stream, or empty when they are: a file is rewritten only when one pass from
// where the search finds the stream places exactly its pixels, each of an
// index inside its palette. Otherwise its pixels depend on the reader (the
// realignment, white where nothing was placed, an index past the palette
// that the Tarvo software shows from an earlier picture).
QString uncleanReason(std::span<const std::uint8_t> whole) {
    const std::span<const std::uint8_t> bytes = rle::usableBytes(whole);
    const auto header = rle::RleDecoder::readHeader(bytes);
    if (!header)
        return QStringLiteral("not a Tarvo RLE file");
    const rle::detail::ByteReader in(bytes);
    // The palette indices the stream uses.
    struct UsedIndices {
        std::vector<bool> used = std::vector<bool>(65536 + 256, false);
        std::uint32_t highest = 0;
        void paint(std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t index) {
            highest = std::max(highest, index);
            if (index < used.size())
                used[index] = true;
        }
    } sink;
    const std::size_t start = rle::detail::findStreamStart(in, header.value());
    const rle::detail::PassState first =
        rle::detail::CheckedPass(in, header->width, header->height, sink,
                                 rle::detail::PassState{start})
            .run();
    if (const auto restart = rle::detail::findRestart(in, header.value(), first))
        return QStringLiteral("its stream is realigned (a second pass from offset %1)")
            .arg(*restart);
    const std::uint64_t pixels = std::uint64_t{header->width} * header->height;
    const std::uint64_t placed = first.pixelsPlaced(header->width);
    if (placed != pixels)
        return QStringLiteral("its stream places %1 pixels, not its %2").arg(placed).arg(pixels);
    if (pixels > 0 && sink.highest >= header->colourCount)
        return QStringLiteral("it uses palette index %1, past its %2 entries")
            .arg(sink.highest)
            .arg(header->colourCount);
    // Black at another index than 0 is opaque to the Tarvo software, which
    // leaves index 0 out where it draws with transparency: written again it
    // would become index 0.
    for (std::uint32_t i = 1; i < header->colourCount && i < sink.used.size(); ++i)
        if (sink.used[i] && in.word(rle::kHeaderSize + 2 * std::uint64_t{i}) == rle::kBlackWord)
            return QStringLiteral("it has black at palette index %1 besides index 0, the "
                                  "transparent one")
                .arg(i);
    return {};
}

// The bytes of a file as the load path reads them, or nullopt with `job`'s
// error set.
std::optional<rle::ByteBuffer> readBytes(OptimizeJob& job, std::uint64_t maxPixels,
                                         std::uint64_t* size) {
    OpenedFile opened = openPictureFile(job.path);
    if (!opened.file) {
        job.error = opened.failure;
        return std::nullopt;
    }
    *size = opened.size;
    QString failure;
    auto bytes = readPictureBytes(opened, maxPixels, &failure);
    if (!bytes)
        job.error = failure;
    return bytes;
}

double percentOf(std::uint64_t part, std::uint64_t whole) {
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 100.0;
}

void optimizeOne(OptimizeJob& job, std::uint64_t maxPixels) {
    auto bytes = readBytes(job, maxPixels, &job.before);
    if (!bytes)
        return;
    const auto header = rle::RleDecoder::readHeader(*bytes);
    if (!header) {
        job.skipped = QStringLiteral("not a Tarvo RLE file");
        return;
    }
    const std::uint64_t pixels = std::uint64_t{header->width} * header->height;
    if (pixels > maxPixels) {
        job.skipped = QStringLiteral("%1 × %2 pixels, more than --max-pixels allows")
                          .arg(header->width)
                          .arg(header->height);
        return;
    }
    if (const QString why = uncleanReason(*bytes); !why.isEmpty()) {
        job.skipped = why;
        return;
    }
    const auto decoded = rle::RleDecoder({.maxPixels = maxPixels}).decode(*bytes);
    if (!decoded) {
        job.skipped = QString::fromStdString(decoded.failure().message());
        return;
    }
    if (stopping())
        return;
    const auto encoded = rle::SmallestEncoder::encode(
        rle::WordView{decoded->width, decoded->height, decoded->pixels.data(), decoded->width});
    if (!encoded) {
        job.error = QString::fromStdString(encoded.failure().message());
        return;
    }
    // The new file must give the same pixels, in one pass.
    const auto again = rle::RleDecoder({.maxPixels = maxPixels}).decode(encoded->bytes);
    if (!again || again->realigned || again->width != decoded->width ||
        again->height != decoded->height || again->pixels != decoded->pixels) {
        job.error = QStringLiteral("the smaller file would not decode to the same pixels; "
                                   "left alone");
        return;
    }
    const std::uint64_t after = encoded->bytes.size();
    if (after >= job.before) {
        job.after = job.before;
        job.note = QStringLiteral("%1: %2 bytes, left as it is (no smaller file found)")
                       .arg(shownName(job.path))
                       .arg(job.before);
        return;
    }
    // Read again just before it is replaced: a file that changed meanwhile
    // (another program saved it) is left alone.
    std::uint64_t sizeNow = 0;
    const auto bytesNow = readBytes(job, maxPixels, &sizeNow);
    if (!bytesNow)
        return;
    if (sizeNow != job.before || !(*bytesNow == *bytes)) {
        job.skipped = QStringLiteral("it changed while it was being optimised");
        return;
    }
    if (const auto failed = saveFileBytes(job.path, borrowedBytes(encoded->bytes))) {
        job.error = QStringLiteral("cannot write %1: %2").arg(shownName(job.path), *failed);
        return;
    }
    job.after = after;
    job.rewritten = true;
    job.note = QStringLiteral("%1: %2 -> %3 bytes (%4 %)")
                   .arg(shownName(job.path))
                   .arg(job.before)
                   .arg(after)
                   .arg(percentOf(after, job.before), 0, 'f', 1);
}

} // namespace

int optimizeCommand(const QStringList& arguments) {
    CommandLine cl(
        QStringLiteral("optimize"),
        QStringLiteral("Rewrites Tarvo RLE files in place as the smallest file of the same "
                       "pixels (what convert --smallest writes). A file is replaced, atomically, "
                       "only when the new one is smaller and decodes to exactly its pixels; a "
                       "file whose stream is realigned or damaged, or that is not a Tarvo RLE "
                       "file, is left alone with a message. Prints each file's sizes and the "
                       "bytes saved in all."));
    QCommandLineParser& p = cl.parser;
    const QCommandLineOption jobs = jobsOption(QStringLiteral("Optimise"));
    const QCommandLineOption quiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("No progress bar and no line for each file; "
                                                  "errors and the total are still shown."));
    p.addOptions({jobs, maxPixelsOption(), quiet});
    p.addPositionalArgument(QStringLiteral("files"),
                            QStringLiteral("The Tarvo RLE files to rewrite."),
                            QStringLiteral("FILE..."));
    if (const auto status = cl.parse(arguments))
        return *status;
    const QStringList inputs = p.positionalArguments();
    if (inputs.isEmpty())
        return usageError(QStringLiteral("no input files"), cl.command);
    int threads = 0;
    std::uint64_t maxPixels = 0;
    if (const auto status = readBatchOptions(cl, threads, maxPixels))
        return *status;
    const bool beQuiet = p.isSet(quiet);

    const StopSignals stopSignals;
    std::vector<OptimizeJob> plan(static_cast<std::size_t>(inputs.size()));
    for (std::size_t i = 0; i < plan.size(); ++i)
        plan[i].path = inputs[static_cast<qsizetype>(i)];
    // The same file named twice is optimised once.
    QSet<QString> seen;
    for (OptimizeJob& job : plan) {
        if (!pathExists(job.path))
            continue;
        const QString key = fileKey(job.path);
        if (seen.contains(key))
            job.skipped = QStringLiteral("named twice");
        else
            seen.insert(key);
    }

    const bool bar = plan.size() > 1 && !beQuiet && isatty(fileno(stderr));
    BatchProgress progress(static_cast<qsizetype>(plan.size()), bar);
    runOnWorkers(plan.size(), threads, [&](std::size_t i) {
        OptimizeJob& job = plan[i];
        if (job.skipped.isEmpty()) {
            try {
                optimizeOne(job, maxPixels);
            } catch (const std::bad_alloc&) {
                job.error = QStringLiteral("not enough memory");
            }
        }
        // A file the stop left as it was is neither done nor failed.
        job.finished = !job.error.isEmpty() || !job.skipped.isEmpty() || !job.note.isEmpty();
        if (job.finished)
            progress.finished(job.path, job.error,
                              job.skipped.isEmpty() ? QString()
                                                    : job.skipped + QStringLiteral("; left alone"),
                              false, beQuiet ? QString() : job.note);
    });
    progress.end();

    std::uint64_t before = 0, after = 0;
    qsizetype rewritten = 0, failures = 0;
    for (const OptimizeJob& job : plan) {
        failures += job.error.isEmpty() ? 0 : 1;
        if (job.rewritten || !job.note.isEmpty()) {
            before += job.before;
            after += job.after;
            rewritten += job.rewritten ? 1 : 0;
        }
    }
    writeTo(stdout, QStringLiteral("%1 of %2 files rewritten; %3 bytes saved (%4 -> %5 bytes, "
                                   "%6 %)\n")
                        .arg(rewritten)
                        .arg(plan.size())
                        .arg(before - after)
                        .arg(before)
                        .arg(after)
                        .arg(percentOf(after, before), 0, 'f', 1));
    if (const int signal = stopSignal()) {
        printError(
            QStringLiteral("stopped by %1")
                .arg(signal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
        return 128 + signal;
    }
    return failures > 0 ? kFailure : kSuccess;
}

} // namespace tarvo::cli
