// tarvo-bmp: the viewer. The first argument, when given, is the picture shown
// at start-up.
#include "main_window.h"
#include "startup.h"
#include "viewer_services.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[]) {
    tarvo::ignoreFileSizeSignal();
    tarvo::answerBeforeTheWindow(argc, argv);
    QApplication app(argc, argv);
    tarvo::nameApplication();

    QCommandLineParser parser;
    tarvo::describeCommandLine(parser);
    parser.process(app);

    tarvo::DesktopServices services;
    TForm1 Form1(services, parser.positionalArguments());
    Form1.show();
    return QApplication::exec();
}
