// The parts every command of tarvo-rle shares.
#include "cli_common.h"

#include "commands.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdlib>

namespace tarvo::cli {

// Converts to the local 8-bit encoding and flushes after each write. This keeps stdout lines,
// stderr lines and the progress bar's carriage-return line in the order they are written.
void writeTo(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Every error line starts with the program name and ends with a newline.
void printError(const QString& text) {
    writeTo(stderr, QStringLiteral("%1: %2\n").arg(QLatin1String(kProgram), text));
}

// Prints the message and a hint that names the command's help, then returns kUsage so the caller
// can return it as the exit status. With the command "convert" the hint puts "convert --help"
// after the program name; with an empty command the extra space goes too.
int usageError(const QString& text, const QString& command) {
    printError(text);
    writeTo(stderr, QStringLiteral("Run '%1 %2--help' for usage.\n")
                        .arg(QLatin1String(kProgram),
                             command.isEmpty() ? QString() : command + QLatin1Char(' ')));
    return kUsage;
}

namespace {

// Set in CommandLine::parse from --verbose. Relaxed order is enough because the handler, which may
// run on any thread, reads nothing else that depends on this flag.
std::atomic<bool> showQtMessages{false};

void handleQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // A fatal message is always printed, and then the process aborts. Other messages are printed
    // only under --verbose and are dropped otherwise.
    if (type == QtFatalMsg) {
        printError(QStringLiteral("Qt: %1").arg(message));
        std::abort();
    }
    if (showQtMessages.load(std::memory_order_relaxed))
        printError(QStringLiteral("Qt: %1").arg(message));
}

} // namespace

// Every argument, argv[0] included, goes through fileNameFromBytes.
QStringList argumentsFromBytes(int argc, char** argv) {
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments.append(fileNameFromBytes(QByteArray(argv[i])));
    return arguments;
}

QString shownName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Each such code unit stands for one raw byte, so U+DCE9 shows as \xe9. Newline, tab and
        // carriage return get named escapes. Other control characters and DEL become \x and two
        // lowercase hex digits, so escape (0x1B) shows as \x1b. A name thus prints on one line and
        // sends no control codes to the terminal.
        if (u >= 0xDC80 && u <= 0xDCFF) // a byte that is not UTF-8
            out += QStringLiteral("\\x%1").arg(u - 0xDC00, 2, 16, QLatin1Char('0'));
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u < 0x20 || u == 0x7F)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void installMessageHandler() {
    qInstallMessageHandler(handleQtMessage);
}

CommandLine::CommandLine(const QString& name, const QString& description) : command(name) {
    parser.setApplicationDescription(description + QLatin1String("\n\n") + dashDashHint());
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(
        QStringLiteral("verbose"),
        QStringLiteral("Also show Qt's own messages (its readers' warnings on damaged files).")));
}

std::optional<int> CommandLine::parse(const QStringList& arguments) {
    QStringList args = arguments;
    args[0] = QStringLiteral("%1 %2").arg(QLatin1String(kProgram), command);
    // A parse error returns kUsage through usageError; nullopt tells the caller to go on.
    if (!parser.parse(args))
        return usageError(parser.errorText(), command);
    if (parser.isSet(QStringLiteral("help"))) {
        // Qt's help names the program alone ("Usage: tarvo-rle [options]"),
        // from QCoreApplication's first argument; the usage line names the
        // command too.
        const QString exe = QCoreApplication::arguments().constFirst();
        const QString qtUsage = QCoreApplication::translate("QCommandLineParser", "Usage: %1");
        QString help = parser.helpText();
        const QString from = qtUsage.arg(exe);
        // The usage line is rebuilt from the same translated pattern Qt uses, and is replaced only
        // when the help begins with exactly that line; otherwise the help is printed unchanged.
        if (help.startsWith(from))
            help.replace(0, from.size(), qtUsage.arg(exe + QLatin1Char(' ') + command));
        writeTo(stdout, help);
        // --help ends the process here with kSuccess, once the help is printed and flushed.
        std::exit(kSuccess);
    }
    showQtMessages.store(parser.isSet(QStringLiteral("verbose")));
    return std::nullopt;
}

QString dashDashHint() {
    return QStringLiteral("Put -- before a file name that begins with '-': every argument "
                          "after it is a file.");
}

QCommandLineOption maxPixelsOption() {
    return QCommandLineOption(
        QStringList{QStringLiteral("max-pixels")},
        QStringLiteral("Refuse pictures of more than <n> pixels (default %1).")
            .arg(rle::DecodeLimits{}.maxPixels),
        QStringLiteral("n"));
}

QCommandLineOption jobsOption(const QString& verb) {
    return QCommandLineOption(
        QStringList{QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("%1 <n> files at once (default: the number of cores, %2).")
            .arg(verb)
            .arg(QThread::idealThreadCount()),
        QStringLiteral("n"));
}

std::optional<int> readBatchOptions(const CommandLine& cl, int& threads, std::uint64_t& maxPixels) {
    // Without -j the thread count is Qt's ideal count; a given -j must be 1 to 1024.
    threads = QThread::idealThreadCount();
    if (cl.parser.isSet(QStringLiteral("jobs"))) {
        const auto n = positive(cl.parser.value(QStringLiteral("jobs")));
        if (!n || *n > 1024)
            return usageError(QStringLiteral("-j needs a number from 1 to 1024"), cl.command);
        threads = static_cast<int>(*n);
    }
    // A bad value returns the kUsage status from usageError; otherwise the result is nullopt with
    // threads and maxPixels set. threads may already have been changed when --max-pixels is
    // refused.
    const auto most = maxPixelsFrom(cl.parser);
    if (!most)
        return usageError(QStringLiteral("--max-pixels needs a positive number"), cl.command);
    maxPixels = *most;
    return std::nullopt;
}

// Rejects text that toULongLong cannot read, empty text included, and zero.
std::optional<std::uint64_t> positive(const QString& text) {
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok);
    if (!ok || v == 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// An absent option gives the decoder's default limit; a given one must be positive.
std::optional<std::uint64_t> maxPixelsFrom(const QCommandLineParser& parser) {
    if (!parser.isSet(QStringLiteral("max-pixels")))
        return rle::DecodeLimits{}.maxPixels;
    return positive(parser.value(QStringLiteral("max-pixels")));
}

// An empty string means the file loaded with nothing to report. Unreadable and too-large files
// carry their own message, and NotAPicture falls back to a fixed text when it has none. A Tarvo
// RLE file with a null image reports its header's size, or 0 × 0 without a header.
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

// Gives lower-case hyphenated keys, while kindLabel gives the same kinds in words for people. Both
// return an empty string for a value outside the enum.
QString kindKey(FileKind kind) {
    switch (kind) {
    case FileKind::Compressed:
        return QStringLiteral("compressed");
    case FileKind::WindowsBitmap:
        return QStringLiteral("windows-bitmap");
    case FileKind::OtherPicture:
        return QStringLiteral("other-picture");
    case FileKind::Unreadable:
        return QStringLiteral("unreadable");
    }
    return {};
}

QString kindLabel(FileKind kind) {
    switch (kind) {
    case FileKind::Compressed:
        return QStringLiteral("Tarvo RLE");
    case FileKind::WindowsBitmap:
        return QStringLiteral("Windows bitmap");
    case FileKind::OtherPicture:
        return QStringLiteral("other picture");
    case FileKind::Unreadable:
        return QStringLiteral("unreadable");
    }
    return {};
}

} // namespace tarvo::cli
