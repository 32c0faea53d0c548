// tarvo-rle: converts and inspects Windows bitmaps and Tarvo RLE pictures
// from the command line. QtCore and QtGui only: no window is ever opened.
#include "commands.h"

#include "tarvo_version.h"

#include <QCoreApplication>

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
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvo-rle"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVO_FILE_VERSION));
    return tarvo::cli::run(QCoreApplication::arguments());
}
