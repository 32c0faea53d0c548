// tarvo-rle: converts and inspects Windows bitmaps and Tarvo RLE pictures
// from the command line. QtCore and QtGui only: no window is ever opened.
#include "commands.h"

#include "tarvo_version.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvo-rle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVO_FILE_VERSION));
    return tarvo::cli::run(QCoreApplication::arguments());
}
