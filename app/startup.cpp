#include "startup.h"

#include <QCommandLineParser>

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

void ignoreFileSizeSignal() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace tarvo
