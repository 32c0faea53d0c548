// tarvo-rle: convert, info and thumbnail, on the shared picture I/O.
#include "commands.h"

#include "picture_io.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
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

const char* const kProgram = "tarvo-rle";

void writeTo(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void printError(const QString& text) {
    writeTo(stderr, QStringLiteral("%1: %2\n").arg(QLatin1String(kProgram), text));
}

int usageError(const QString& text, const QString& command = {}) {
    printError(text);
    writeTo(stderr, QStringLiteral("Run '%1 %2--help' for usage.\n")
                        .arg(QLatin1String(kProgram),
                             command.isEmpty() ? QString() : command + QLatin1Char(' ')));
    return kUsage;
}

// The parser of one command: its description, --help, and the rest added by
// the caller. Qt's process() would exit with status 1 on a bad option, so
// parsing goes through parse() and the usage status 2.
struct CommandLine {
    QCommandLineParser parser;
    QString command;

    CommandLine(const QString& name, const QString& description) : command(name) {
        parser.setApplicationDescription(description);
        parser.addHelpOption();
    }

    // nullopt: go on; otherwise the exit status (help shown, or a usage error).
    std::optional<int> parse(const QStringList& arguments) {
        QStringList args = arguments;
        args[0] = QStringLiteral("%1 %2").arg(QLatin1String(kProgram), command);
        if (!parser.parse(args))
            return usageError(parser.errorText(), command);
        if (parser.isSet(QStringLiteral("help")))
            parser.showHelp(kSuccess); // exits
        return std::nullopt;
    }
};

QCommandLineOption maxPixelsOption() {
    return QCommandLineOption(
        QStringList{QStringLiteral("max-pixels")},
        QStringLiteral("Refuse pictures of more than <n> pixels (default %1).")
            .arg(rle::DecodeLimits{}.maxPixels),
        QStringLiteral("n"));
}

// A positive whole number, or nullopt.
std::optional<std::uint64_t> positive(const QString& text) {
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok);
    if (!ok || v == 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

std::optional<std::uint64_t> maxPixelsFrom(const QCommandLineParser& parser) {
    if (!parser.isSet(QStringLiteral("max-pixels")))
        return rle::DecodeLimits{}.maxPixels;
    return positive(parser.value(QStringLiteral("max-pixels")));
}

// Why a load gave no picture, or empty when it gave one.
QString loadFailure(const LoadResult& r) {
    switch (r.kind) {
    case PictureKind::Unreadable:
    case PictureKind::TooLarge:
        return r.message;
    case PictureKind::NotAPicture:
        return r.message.isEmpty()
                   ? QStringLiteral("not a picture: neither a Windows bitmap, nor a Tarvo RLE "
                                    "file, nor another format this program reads")
                   : r.message;
    case PictureKind::Compressed:
        if (r.picture.image.isNull())
            return QStringLiteral("the picture has no pixels (%1 × %2)")
                .arg(r.header ? r.header->width : 0)
                .arg(r.header ? r.header->height : 0);
        return {};
    case PictureKind::WindowsBitmap:
    case PictureKind::OtherPicture:
        return {};
    }
    return {};
}

// The key two paths share when they name one file: QSaveFile writes through
// symbolic links, so an existing file is known by its canonical path.
QString fileKey(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// ----------------------------------------------------------------------------
// convert

enum class Target { Bmp, Rle };

struct Job {
    QString input;
    QString output;
    QString error;   // set by planning or by the conversion
    QString warning; // set by the conversion
    bool done = false;
};

// Converts one file; fills job.error or job.warning. Runs on worker threads:
// it touches only its own job.
void convertOne(Job& job, Target target, std::uint64_t maxPixels) {
    LoadResult loaded =
        loadPicture(job.input, {.maxPixels = maxPixels, .acceptOtherFormats = true});
    if (const QString why = loadFailure(loaded); !why.isEmpty()) {
        job.error = why;
        return;
    }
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
        job.error = QStringLiteral("cannot write %1: %2").arg(job.output, *failed);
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
                printError(QStringLiteral("%1: %2").arg(job.input, job.error));
            else
                printError(QStringLiteral("warning: %1: %2").arg(job.input, job.warning));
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
    const QFileInfo info(dir);
    if (info.exists())
        return info.isDir() ? std::nullopt : std::optional<QString>(QStringLiteral("not a folder"));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir.toStdU16String()), ec);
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

    QString folder;
    if (p.isSet(directory)) {
        folder = p.value(directory);
        if (const auto why = makeFolder(folder)) {
            printError(QStringLiteral("cannot use the folder %1: %2").arg(folder, *why));
            return kFailure;
        }
    }

    // Plan every output first, so that no conversion replaces an input or the
    // output of another input, whatever order the workers run in.
    std::vector<Job> plan;
    plan.reserve(static_cast<std::size_t>(inputs.size()));
    QSet<QString> inputKeys;
    for (const QString& in : inputs)
        if (QFileInfo::exists(in))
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
            job.error = QStringLiteral("%1 is also the output of %2").arg(job.output, *other);
        } else if (inputKeys.contains(key) && !p.isSet(inPlace)) {
            job.error = QStringLiteral("%1 would replace an input; add --in-place to allow it")
                            .arg(job.output);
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

    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    QtConcurrent::blockingMap(&pool, plan, [&](Job& job) {
        if (!job.error.isEmpty())
            return;
        convertOne(job, target, *maxPixels);
        reporter.finished(job, beQuiet);
    });
    reporter.end();

    const auto failures =
        std::count_if(plan.begin(), plan.end(), [](const Job& j) { return !j.error.isEmpty(); });
    if (failures > 0 && plan.size() > 1)
        printError(QStringLiteral("%1 of %2 files failed").arg(failures).arg(plan.size()));
    return failures > 0 ? kFailure : kSuccess;
}

// ----------------------------------------------------------------------------
// info

namespace {

struct Facts {
    QString file;
    QString kind; // compressed, windows-bitmap, other-picture, unreadable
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
        f.kind = QStringLiteral("compressed");
        break;
    case PictureKind::WindowsBitmap:
        f.kind = QStringLiteral("windows-bitmap");
        break;
    case PictureKind::OtherPicture:
        f.kind = QStringLiteral("other-picture");
        break;
    case PictureKind::TooLarge:
        // Still known by its header: say what it is, and that it is too large.
        f.tooLarge = true;
        f.error = r.message;
        if (r.header)
            f.kind = QStringLiteral("compressed");
        else if (r.fileBitsPerPixel > 0)
            f.kind = QStringLiteral("windows-bitmap");
        else
            f.kind = QStringLiteral("other-picture");
        if (!r.statedSize.isEmpty()) {
            f.width = r.statedSize.width();
            f.height = r.statedSize.height();
        }
        break;
    case PictureKind::NotAPicture:
    case PictureKind::Unreadable:
        f.kind = QStringLiteral("unreadable");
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
    if (f.kind == QLatin1String("windows-bitmap"))
        f.bitDepth = r.fileBitsPerPixel;
    return f;
}

QJsonObject toJson(const Facts& f) {
    QJsonObject o;
    o.insert(QStringLiteral("file"), f.file);
    o.insert(QStringLiteral("kind"), f.kind);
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
    if (f.kind == QLatin1String("unreadable"))
        return QStringLiteral("%1: unreadable: %2").arg(f.file, f.error);
    QStringList parts;
    if (f.kind == QLatin1String("compressed"))
        parts << QStringLiteral("Tarvo RLE");
    else if (f.kind == QLatin1String("windows-bitmap"))
        parts << QStringLiteral("Windows bitmap");
    else
        parts << QStringLiteral("other picture");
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
    return QStringLiteral("%1: %2").arg(f.file, parts.join(QStringLiteral(", ")));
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

// ----------------------------------------------------------------------------
// thumbnail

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
        printError(QStringLiteral("%1: the thumbnail would replace its picture").arg(in));
        return kFailure;
    }
    const LoadResult r = loadPicture(in, {.maxPixels = *maxPixels, .acceptOtherFormats = true});
    if (const QString why = loadFailure(r); !why.isEmpty()) {
        printError(QStringLiteral("%1: %2").arg(in, why));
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
        printError(QStringLiteral("%1: not enough memory for the thumbnail").arg(in));
        return kFailure;
    }
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly)) {
        printError(QStringLiteral("cannot write %1: %2").arg(out, file.errorString()));
        return kFailure;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        const QString why = writer.errorString();
        file.cancelWriting();
        printError(QStringLiteral("cannot write %1: %2").arg(out, why));
        return kFailure;
    }
    if (!file.commit()) {
        printError(QStringLiteral("cannot write %1: %2").arg(out, file.errorString()));
        return kFailure;
    }
    return kSuccess;
}

// ----------------------------------------------------------------------------

int run(const QStringList& arguments) {
    const QString command = arguments.size() > 1 ? arguments[1] : QString();
    const QStringList rest = QStringList{arguments.value(0)} + arguments.mid(2);
    if (command == QLatin1String("convert"))
        return convertCommand(rest);
    if (command == QLatin1String("info"))
        return infoCommand(rest);
    if (command == QLatin1String("thumbnail"))
        return thumbnailCommand(rest);

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Converts and inspects Windows bitmaps and Tarvo RLE pictures.\n\n"
                       "Commands:\n"
                       "  convert    Convert pictures to Windows bitmaps or Tarvo RLE files\n"
                       "  info       Tell what each file is, its size and details\n"
                       "  thumbnail  Write a small PNG of a picture\n\n"
                       "Run '%1 COMMAND --help' for a command's options.\n"
                       "Exit status: 0 success, 1 a file failed, 2 usage error.")
            .arg(QLatin1String(kProgram)));
    p.addHelpOption();
    p.addVersionOption();
    p.addPositionalArgument(QStringLiteral("command"),
                            QStringLiteral("convert, info or thumbnail"));
    if (!p.parse(arguments))
        return usageError(p.errorText());
    if (p.isSet(QStringLiteral("help")))
        p.showHelp(kSuccess);
    if (p.isSet(QStringLiteral("version")))
        p.showVersion();
    if (command.isEmpty())
        return usageError(QStringLiteral("no command given (convert, info or thumbnail)"));
    return usageError(QStringLiteral("unknown command '%1'").arg(command));
}

} // namespace tarvo::cli
