// What the commands of tarvo-rle share: how they print, parse their command
// lines, report a load that gave no picture, and name the kind of a file.
#pragma once

#include "file_access.h"
#include "picture_io.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <optional>

namespace tarvo::cli {

inline constexpr const char* kProgram = "tarvo-rle";

// Writes `text` to `stream` in the locale's encoding and flushes it.
void writeTo(std::FILE* stream, const QString& text);

// "tarvo-rle: <text>" on stderr.
void printError(const QString& text);

// printError, then the pointer to --help; returns the usage status.
int usageError(const QString& text, const QString& command = {});

// The program's arguments from main()'s argv, decoded losslessly: a file name
// that is not UTF-8 keeps its bytes (see fileNameFromBytes), where
// QCoreApplication::arguments() would replace them.
QStringList argumentsFromBytes(int argc, char** argv);

// A file name as messages and info's lines show it: bytes that are not UTF-8
// as \xHH, and control characters (a newline would split a line) as \n, \t,
// \r or \xHH.
QString shownName(const QString& name);

// Qt's own messages (its readers' warnings, "QImage::setColor: Index out of
// bound" for a colour table larger than the depth holds...) are not this
// program's: installed in main(), this handler drops them unless a command
// was given --verbose, and then prints them as "tarvo-rle: Qt: <message>".
void installMessageHandler();

// The parser of one command: its description, --help, --verbose (Qt's own
// messages shown), and the rest added by the caller. Qt's process() would exit with status 1 on a
// bad option, so parsing goes through parse() and the usage status 2.
struct CommandLine {
    QCommandLineParser parser;
    QString command;

    CommandLine(const QString& name, const QString& description);

    // nullopt: go on; otherwise the exit status (help shown, or a usage error).
    std::optional<int> parse(const QStringList& arguments);
};

// The help's closing words on file names that look like options.
QString dashDashHint();

QCommandLineOption maxPixelsOption();

// -j/--jobs for a batch: "<verb> <n> files at once".
QCommandLineOption jobsOption(const QString& verb);

// A batch's -j value (the number of cores when it is not given) and
// --max-pixels value into `threads` and `maxPixels`; the usage status, after
// the message, when either is not valid.
std::optional<int> readBatchOptions(const CommandLine& cl, int& threads, std::uint64_t& maxPixels);

// A positive whole number, or nullopt.
std::optional<std::uint64_t> positive(const QString& text);

// The --max-pixels value (the default when not given), nullopt when invalid.
std::optional<std::uint64_t> maxPixelsFrom(const QCommandLineParser& parser);

// Why a load gave no picture, or empty when it gave one.
QString loadFailure(const LoadResult& r);

// What a file is, as info reports it.
enum class FileKind { Compressed, WindowsBitmap, OtherPicture, Unreadable };

// The kind's key in info's JSON ("compressed", "windows-bitmap", ...).
QString kindKey(FileKind kind);
// The kind as info's text line names it ("Tarvo RLE", "Windows bitmap", ...).
QString kindLabel(FileKind kind);

} // namespace tarvo::cli
