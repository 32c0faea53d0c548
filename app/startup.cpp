#include "startup.h"

#include "tarvo_version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarvo {

void describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Views Windows bitmaps and Tarvo compressed pictures.\n"
                       "A file whose name begins with \"-\" follows \"--\", which ends "
                       "the options: tarvo-bmp -- -picture.bmp"));
    // -platformtheme is one option, not -p -l -a... (whose -h would ask for
    // the help): single-dash words are long options, as Qt's own are.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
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

namespace {

// Whether the window system has somewhere to open the window: on X11 and
// Wayland desktops a display named in the environment or on the command line
// (-display, -platform); elsewhere there always is one.
bool displayNamed(const QStringList& windowSystemOptions) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return windowSystemOptions.contains(QStringLiteral("display")) ||
           windowSystemOptions.contains(QStringLiteral("platform"));
#else
    Q_UNUSED(windowSystemOptions);
    return true;
#endif
}

// One line instead of the window system's abort.
[[noreturn]] void stopForWantOfADisplay() {
    std::fputs(
        "tarvo-bmp: the viewer needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "to try it headless: xvfb-run tarvo-bmp [file]\n",
        stderr);
    std::exit(1);
}

} // namespace

void answerBeforeTheWindow(int argc, char* argv[]) {
    QStringList unknown;
    {
        const QCoreApplication app(argc, argv);
        nameApplication();
        QCommandLineParser parser;
        describeCommandLine(parser);
        // A failed parse (an unknown option, or one of the window system's
        // own, such as -display, which only QApplication takes) still tells
        // which known options were given.
        const bool parsed = parser.parse(QCoreApplication::arguments());
        if (parser.isSet(QStringLiteral("version")))
            parser.showVersion();
        if (parser.isSet(QStringLiteral("help")))
            parser.showHelp();
        if (parsed && !parser.isSet(QStringLiteral("help-all"))) {
            if (!displayNamed({}))
                stopForWantOfADisplay();
            return;
        }
        unknown = parser.unknownOptionNames();
    }
    // With a display, the viewer's own application answers --help-all and
    // unknown options as it starts.
    if (displayNamed(unknown))
        return;
    // Without one, an application on the offscreen platform, which needs no
    // display, does: it takes the window system's options off the command
    // line as the viewer's would, lists them under --help-all, and reports
    // any other option. Only Qt knows its options, so it is asked.
    std::vector<char*> arguments(argv, argv + argc);
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    arguments.insert(arguments.begin() + 1, {platform, offscreen});
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    {
        // Its own messages (XDG_RUNTIME_DIR unset, say) are not the user's
        // concern; the parser's answers do not go through the handler.
        const QtMessageHandler before =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        QApplication app(count, arguments.data());
        qInstallMessageHandler(before);
        nameApplication();
        QCommandLineParser parser;
        describeCommandLine(parser);
        parser.process(app); // ends the program for --help-all and unknown options
    }
    // The window system's options alone: they need a display too.
    stopForWantOfADisplay();
}

void ignoreFileSizeSignal() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace tarvo
