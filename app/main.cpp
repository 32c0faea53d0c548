// tarvo-bmp: the viewer. The first argument, when given, is the picture shown
// at start-up.
#include "main_window.h"
#include "startup.h"
#include "tarvo_version.h"
#include "viewer_services.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[]) {
    tarvo::ignoreFileSizeSignal();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarvo-bmp"));
    QApplication::setApplicationVersion(QStringLiteral(TARVO_FILE_VERSION));

    QCommandLineParser parser;
    tarvo::describeCommandLine(parser);
    parser.process(app);

    tarvo::DesktopServices services;
    TForm1 Form1(services, parser.positionalArguments());
    Form1.show();
    return QApplication::exec();
}
