// tarvo-rle: the command dispatch; each command lives in its own file.
#include "commands.h"

#include "cli_common.h"

#include <QCommandLineParser>

namespace tarvo::cli {

// Dispatches on the first argument after the program's name and passes the command everything else
// with the program's name kept first, so each command parses like a whole program: ["tarvo-rle",
// "info", "a.bmp"] becomes info with ["tarvo-rle", "a.bmp"].
int run(const QStringList& arguments) {
    const QString command = arguments.size() > 1 ? arguments[1] : QString();
    const QStringList rest = QStringList{arguments.value(0)} + arguments.mid(2);
    if (command == QLatin1String("convert"))
        return convertCommand(rest);
    if (command == QLatin1String("info"))
        return infoCommand(rest);
    if (command == QLatin1String("thumbnail"))
        return thumbnailCommand(rest);
    if (command == QLatin1String("optimize"))
        return optimizeCommand(rest);

    // Only reached when the first argument names no command: nothing, a top-level option such as
    // --help, or an unknown word.
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Converts and inspects Windows bitmaps and Tarvo RLE pictures.\n\n"
                       "Commands:\n"
                       "  convert    Convert pictures to Windows bitmaps or Tarvo RLE files\n"
                       "  info       Tell what each file is, its size and details\n"
                       "  optimize   Rewrite Tarvo RLE files as the smallest file of the same "
                       "pixels\n"
                       "  thumbnail  Write a small PNG of a picture\n\n"
                       "Run '%1 COMMAND --help' for a command's options.\n"
                       "Exit status: 0 success, 1 a file failed, 2 usage error.\n\n%2")
            .arg(QLatin1String(kProgram), dashDashHint()));
    p.addHelpOption();
    p.addVersionOption();
    p.addPositionalArgument(QStringLiteral("command"),
                            QStringLiteral("convert, info, optimize or thumbnail"));
    // parse() rather than process(), so a bad option such as "-x" exits with the usage status 2
    // instead of Qt's 1.
    if (!p.parse(arguments))
        return usageError(p.errorText());
    // showHelp() and showVersion() print and exit the process, so neither falls through.
    if (p.isSet(QStringLiteral("help")))
        p.showHelp(kSuccess);
    if (p.isSet(QStringLiteral("version")))
        p.showVersion();
    // A word that parsed without error but matched no command reaches this point.
    if (command.isEmpty())
        return usageError(
            QStringLiteral("no command given (convert, info, optimize or thumbnail)"));
    return usageError(QStringLiteral("unknown command '%1'").arg(command));
}

} // namespace tarvo::cli
