// tarvo-rle convert: plans every output first, then converts the files on a
// pool of workers; SIGINT and SIGTERM stop the batch between files.
#include "cli_common.h"
#include "commands.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define TARVO_ISATTY(fd) _isatty(fd)
#define TARVO_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define TARVO_ISATTY(fd) isatty(fd)
#define TARVO_FILENO(f) fileno(f)
#endif

namespace tarvo::cli {

namespace {

enum class Target { Bmp, Rle };

struct Job {
    QString input;
    QString output;
    QString error;   // set by planning or by the conversion
    QString warning; // set by the conversion
    bool done = false;
};

// The signal that asked the batch to stop (SIGINT, SIGTERM), or 0.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void onStopSignal(int signal) {
    stopSignal.store(signal);
}

// Catches SIGINT and SIGTERM for the life of the batch. The first asks the
// workers to stop between files; the handler then reverts to the default, so
// a second one ends the program at once.
class StopSignals {
public:
    StopSignals() {
        stopSignal.store(0);
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
        // A signal ignored on entry (a background job's SIGINT, nohup's)
        // stays ignored.
        if (oldInt_.sa_handler == SIG_IGN)
            sigaction(SIGINT, &oldInt_, nullptr);
        if (oldTerm_.sa_handler == SIG_IGN)
            sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    ~StopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

bool stopping() {
    return stopSignal.load(std::memory_order_relaxed) != 0;
}

// Converts one file; fills job.error or job.warning, and sets job.done when
// it wrote the output. Runs on worker threads: it touches only its own job.
void convertOne(Job& job, Target target, std::uint64_t maxPixels) {
    LoadResult loaded =
        loadPicture(job.input, {.maxPixels = maxPixels, .acceptOtherFormats = true});
    if (const QString why = loadFailure(loaded); !why.isEmpty()) {
        job.error = why;
        return;
    }
    // Asked to stop while the picture was read: the file is left unwritten.
    if (stopping())
        return;
    std::optional<QString> failed;
    if (target == Target::Bmp) {
        failed = saveWindowsBitmap(loaded.picture, job.output, SaveSync::WhenReplacing);
    } else {
        std::uint32_t colours = 0;
        failed = saveCompressed(loaded.picture, job.output, &colours, SaveSync::WhenReplacing);
        if (!failed && colours > rle::kLegacyPaletteLimit)
            job.warning = QStringLiteral("%1 palette entries, more than readers with a "
                                         "%2-entry table can show")
                              .arg(colours)
                              .arg(rle::kLegacyPaletteLimit);
    }
    if (failed)
        job.error = QStringLiteral("cannot write %1: %2").arg(shownName(job.output), *failed);
    else
        job.done = true;
}

// Runs work(i) for every i below `count` on up to `threads` threads, the
// calling one among them, until all are done or stopping() says to stop.
// Not QtConcurrent over a QThreadPool: when the system refuses a thread
// (ulimit -u, ulimit -v), QThread only prints a warning and the pool waits
// for it forever. std::thread throws instead, and the batch goes on with the
// threads it has: at worst the calling thread alone.
template <class Work> void runOnWorkers(std::size_t count, int threads, Work work) {
    std::atomic<std::size_t> next{0};
    auto loop = [&] {
        for (;;) {
            if (stopping())
                return;
            const std::size_t i = next.fetch_add(1);
            if (i >= count)
                return;
            work(i);
        }
    };
    std::vector<std::thread> workers;
    const auto wanted = static_cast<std::size_t>(std::max(1, threads) - 1);
    try {
        workers.reserve(wanted);
        for (std::size_t t = 0; t < wanted && t + 1 < count; ++t)
            workers.emplace_back(loop);
    } catch (const std::system_error&) {
        // The threads already started go on; the calling thread joins them.
    } catch (const std::bad_alloc&) {
    }
    loop();
    for (std::thread& worker : workers)
        worker.join();
}

// Progress on stderr, and the one place that prints while workers run.
class Reporter {
public:
    Reporter(qsizetype total, bool bar) : total_(total), bar_(bar) { draw(); }

    void finished(const Job& job, bool quiet) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        if (!job.error.isEmpty() || (!job.warning.isEmpty() && !quiet)) {
            clear();
            if (!job.error.isEmpty())
                printError(QStringLiteral("%1: %2").arg(shownName(job.input), job.error));
            else
                printError(
                    QStringLiteral("warning: %1: %2").arg(shownName(job.input), job.warning));
        }
        draw();
    }

    void end() {
        const std::lock_guard<std::mutex> lock(mutex_);
        clear();
    }

private:
    static constexpr int kBarWidth = 30;

    void draw() {
        if (!bar_)
            return;
        const auto filled = static_cast<int>(total_ ? done_ * kBarWidth / total_ : 0);
        line_ = QStringLiteral("\r[%1%2] %3/%4")
                    .arg(QString(filled, QLatin1Char('#')),
                         QString(kBarWidth - filled, QLatin1Char('-')))
                    .arg(done_)
                    .arg(total_);
        writeTo(stderr, line_);
    }

    void clear() {
        if (bar_ && !line_.isEmpty())
            writeTo(stderr, QStringLiteral("\r%1\r").arg(QString(line_.size(), QLatin1Char(' '))));
        line_.clear();
    }

    std::mutex mutex_;
    qsizetype total_;
    qsizetype done_ = 0;
    bool bar_;
    QString line_;
};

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
                   QStringLiteral("Converts pictures to Windows bitmaps or to Tarvo RLE files.\n"
                                  "A Tarvo RLE file becomes a 16-bit (5-6-5) Windows bitmap; a "
                                  "Windows bitmap keeps its depth; any other picture becomes "
                                  "24 bits."));
    QCommandLineParser& p = cl.parser;
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Output format: bmp or rle (required)."),
                                QStringLiteral("format"));
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Write the one input to <file>."),
                                    QStringLiteral("file"));
    const QCommandLineOption directory(
        QStringList{QStringLiteral("d"), QStringLiteral("directory")},
        QStringLiteral("Write each input to <dir>/<its file name>; <dir> is made when missing."),
        QStringLiteral("dir"));
    const QCommandLineOption jobs(
        QStringList{QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("Convert <n> files at once (default: the number of cores, %1).")
            .arg(QThread::idealThreadCount()),
        QStringLiteral("n"));
    const QCommandLineOption inPlace(
        QStringLiteral("in-place"),
        QStringLiteral("Allow outputs to replace inputs; without -o or -d, each input is "
                       "replaced by its conversion."));
    const QCommandLineOption quiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("No progress bar and no warnings; errors "
                                                  "are still shown."));
    p.addOptions({to, output, directory, jobs, inPlace, maxPixelsOption(), quiet});
    p.addPositionalArgument(QStringLiteral("files"), QStringLiteral("The pictures to convert."),
                            QStringLiteral("FILE..."));
    if (const auto status = cl.parse(arguments))
        return *status;

    const QString format = p.value(to);
    if (!p.isSet(to))
        return usageError(QStringLiteral("--to bmp or --to rle is required"), cl.command);
    if (format != QLatin1String("bmp") && format != QLatin1String("rle"))
        return usageError(QStringLiteral("unknown output format '%1' (bmp or rle)").arg(format),
                          cl.command);
    const Target target = format == QLatin1String("bmp") ? Target::Bmp : Target::Rle;
    const QStringList inputs = p.positionalArguments();
    if (inputs.isEmpty())
        return usageError(QStringLiteral("no input files"), cl.command);
    if (p.isSet(output) && p.isSet(directory))
        return usageError(QStringLiteral("-o and -d cannot be used together"), cl.command);
    if (p.isSet(output) && inputs.size() != 1)
        return usageError(QStringLiteral("-o takes exactly one input; use -d for several"),
                          cl.command);
    if (!p.isSet(output) && !p.isSet(directory) && !p.isSet(inPlace))
        return usageError(QStringLiteral("give -o FILE or -d DIR, or --in-place to replace "
                                         "the inputs"),
                          cl.command);
    int threads = QThread::idealThreadCount();
    if (p.isSet(jobs)) {
        const auto n = positive(p.value(jobs));
        if (!n || *n > 1024)
            return usageError(QStringLiteral("-j needs a number from 1 to 1024"), cl.command);
        threads = static_cast<int>(*n);
    }
    const auto maxPixels = maxPixelsFrom(p);
    if (!maxPixels)
        return usageError(QStringLiteral("--max-pixels needs a positive number"), cl.command);
    setImageAllocationLimit(*maxPixels);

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

    // Plan every output first, so that no conversion replaces an input or the
    // output of another input, whatever order the workers run in.
    std::vector<Job> plan;
    plan.reserve(static_cast<std::size_t>(inputs.size()));
    QSet<QString> inputKeys;
    for (const QString& in : inputs)
        if (pathExists(in))
            inputKeys.insert(fileKey(in));
    QHash<QString, QString> claimed; // output key -> the input that writes it
    for (const QString& in : inputs) {
        Job job;
        job.input = in;
        if (p.isSet(output))
            job.output = p.value(output);
        else if (!folder.isEmpty())
            job.output = QDir(folder).filePath(QFileInfo(in).fileName());
        else
            job.output = in;
        const QString key = fileKey(job.output);
        if (const auto other = claimed.constFind(key); other != claimed.cend()) {
            job.error = QStringLiteral("%1 is also the output of %2")
                            .arg(shownName(job.output), shownName(*other));
        } else if (inputKeys.contains(key) && !p.isSet(inPlace)) {
            job.error = QStringLiteral("%1 would replace an input; add --in-place to allow it")
                            .arg(shownName(job.output));
        } else {
            claimed.insert(key, in);
        }
        plan.push_back(std::move(job));
    }

    const bool bar = plan.size() > 1 && !p.isSet(quiet) && TARVO_ISATTY(TARVO_FILENO(stderr));
    Reporter reporter(static_cast<qsizetype>(plan.size()), bar);
    const bool beQuiet = p.isSet(quiet);
    for (Job& job : plan)
        if (!job.error.isEmpty())
            reporter.finished(job, beQuiet);

    {
        runOnWorkers(plan.size(), threads, [&](std::size_t i) {
            Job& job = plan[i];
            if (!job.error.isEmpty())
                return;
            try {
                convertOne(job, target, *maxPixels);
            } catch (const std::bad_alloc&) {
                job.error = QStringLiteral("not enough memory");
            }
            // A job the stop left unwritten is neither done nor failed.
            if (job.done || !job.error.isEmpty())
                reporter.finished(job, beQuiet);
        });
    }
    reporter.end();

    const auto failures =
        std::count_if(plan.begin(), plan.end(), [](const Job& j) { return !j.error.isEmpty(); });
    if (const int signal = stopSignal.load()) {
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
