// tarvo-bmp: the viewer. The first argument, when given, is the picture shown
// at start-up.
#include "main_window.h"
#include "tarvo_version.h"
#include "viewer_services.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarvo-bmp"));
    QApplication::setApplicationVersion(QStringLiteral(TARVO_FILE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Views Windows bitmaps and Tarvo compressed pictures."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("Picture to show at start-up."),
                                 QStringLiteral("[file]"));
    parser.process(app);

    tarvo::DesktopServices services;
    TForm1 Form1(services, parser.positionalArguments());
    Form1.show();
    return QApplication::exec();
}
