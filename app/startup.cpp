#include "startup.h"

#include "tarvo_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>

namespace tarvo {

void describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Views Windows bitmaps and Tarvo compressed pictures.\n"
                       "A file whose name begins with \"-\" follows \"--\", which ends "
                       "the options: tarvo-bmp -- -picture.bmp"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("Picture to show at start-up."),
                                 QStringLiteral("[--] [file]"));
}

void nameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("tarvo-bmp"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVO_FILE_VERSION));
}

void answerHelpOrVersion(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    nameApplication();
    QCommandLineParser parser;
    describeCommandLine(parser);
    // A failed parse (an unknown option, or one of the window system's own,
    // such as -display, which only QApplication takes) still tells which
    // known options were given.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp();
}

void ignoreFileSizeSignal() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace tarvo
