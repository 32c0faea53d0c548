// tarvo-rle: converts and inspects Windows bitmaps and Tarvo RLE pictures
// from the command line. QtCore and QtGui only: no window is ever opened.
#include "cli_common.h"
#include "commands.h"

#include "tarvo_version.h"

#include <QCoreApplication>

#include <csignal>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // A batch allocates and frees the same few buffers per file (the file,
    // the raster, the output), each hundreds of KiB. glibc would map each
    // afresh and fault its pages in again, which serialises the workers on
    // the kernel's memory map; kept on the heap they are reused.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
#ifdef SIGXFSZ
    // Over a file-size limit (ulimit -f) the signal would kill the program
    // with no word and leave its temporary; ignored, the write fails with
    // "File too large", which is reported, and the temporary is removed.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    tarvo::cli::installMessageHandler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvo-rle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVO_FILE_VERSION));
    // Not QCoreApplication::arguments(): it decodes a file name that is not
    // UTF-8 lossily.
    return tarvo::cli::run(tarvo::cli::argumentsFromBytes(argc, argv));
}
