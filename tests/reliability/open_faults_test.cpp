// The viewer meeting files that change under it: a file that disappears or
// becomes unreadable between the open dialog and the read, saving over the
// file being shown, and a hundred files dropped at once, again and again,
// with memory that stays flat.
#include "ALed.h"
#include "image_area.h"
#include "main_window.h"
#include "reliability_util.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fstream>
#include <string>

using namespace reliability;

namespace {

enum class Change { Deleted, ReplacedByFolder, CutShort, Unreadable };

// The resident set of this process, in KiB, from /proc.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// A compressed picture of one colour, written as runs: small on disk, a
// full raster once decoded.
QByteArray uniformCompressed(int width, int height, quint16 word) {
    QImage image(width, height, QImage::Format_RGB16);
    image.fill(QColor::fromRgb(tarvo::expandColourWord(word).red,
                               tarvo::expandColourWord(word).green,
                               tarvo::expandColourWord(word).blue));
    return compressedFile(image);
}

QImage asWords(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB16);
}

using reliability::kSanitized;

} // namespace

class OpenFaults : public QObject {
    Q_OBJECT

private slots:
    void fileChangesBetweenDialogAndRead_data() {
        QTest::addColumn<Change>("change");
        QTest::newRow("deleted") << Change::Deleted;
        QTest::newRow("replaced by a folder") << Change::ReplacedByFolder;
        QTest::newRow("cut to 7 bytes") << Change::CutShort;
        QTest::newRow("unreadable") << Change::Unreadable;
    }

    // Open falls back from the bitmap reader to the decoder, and a file that
    // is neither kind shows nothing new and no message.
    void fileChangesBetweenDialogAndRead() {
        QFETCH(Change, change);
        QTemporaryDir dir_;
        const QString shown = dir_.filePath("shown.bmp");
        const QString chosen = dir_.filePath("chosen.bmp");
        QVERIFY(writeFile(shown, compressedFile(noisePicture(40, 30, 3))));
        QVERIFY(writeFile(chosen, compressedFile(noisePicture(20, 10, 4))));

        ScriptedServices services;
        TForm1 form(services, {shown});
        const QImage before = form.Image1->picture().image;
        const QString title = form.windowTitle();
        QVERIFY(form.hALed1->Value());

        bool boundOver = false;
        tarvo::PictureKind kindAfterChange{};
        services.afterOpenDialog = [&](const QString& path) {
            switch (change) {
            case Change::Deleted:
                QFile::remove(path);
                break;
            case Change::ReplacedByFolder:
                QFile::remove(path);
                QDir().mkdir(path);
                break;
            case Change::CutShort:
                QFile::resize(path, 7);
                break;
            case Change::Unreadable:
                if (!isRoot()) {
                    QFile::setPermissions(path, {});
                    break;
                }
                // Root reads whatever the permissions say: put a file whose
                // every read fails (EIO) over it instead.
                boundOver = ::mount("/proc/self/mem", QFile::encodeName(path).constData(), nullptr,
                                    MS_BIND, nullptr) == 0;
                break;
            }
            // What the read after the dialog meets, to be sure the change
            // took.
            kindAfterChange = tarvo::loadPicture(path).kind;
        };
        services.openAnswers = {chosen};
        form.Open1Click();
        if (change == Change::Unreadable && isRoot()) {
            if (!boundOver)
                QSKIP("cannot bind-mount over the file; root needs it to make a file "
                      "unreadable");
            ::umount2(QFile::encodeName(chosen).constData(), MNT_DETACH);
        }

        QCOMPARE(kindAfterChange, change == Change::CutShort ? tarvo::PictureKind::NotAPicture
                                                             : tarvo::PictureKind::Unreadable);
        QCOMPARE(services.errors, QStringList());
        QCOMPARE(form.Image1->picture().image, before);
        QCOMPARE(form.windowTitle(), title);
        QVERIFY(!form.hALed1->Value());
        QCOMPARE(form.currentFileName(), chosen);
        QVERIFY(form.SaveBMP->isEnabled());
    }

    // The save replaces the very file the picture came from; both formats,
    // one after the other, and the picture read back is the one shown.
    void savingOverTheShownFile() {
        QTemporaryDir dir_;
        const QString path = dir_.filePath("same.bmp");
        const QImage original = noisePicture(64, 48, 5);
        QVERIFY(writeFile(path, compressedFile(original)));

        ScriptedServices services;
        TForm1 form(services, {path});
        const QImage shown = asWords(form.Image1->picture().image);
        QCOMPARE(shown, asWords(original));

        services.saveAnswers = {path};
        form.SaveRLEClick();
        QCOMPARE(services.errors, QStringList());
        QCOMPARE(form.panelText(0), QStringLiteral("Image saved as RLE"));
        auto reread = tarvo::loadPicture(path);
        QCOMPARE(reread.kind, tarvo::PictureKind::Compressed);
        QCOMPARE(asWords(reread.picture.image), shown);
        QCOMPARE(asWords(form.Image1->picture().image), shown);

        services.saveAnswers = {path};
        form.Save1Click();
        QCOMPARE(services.errors, QStringList());
        QCOMPARE(form.panelText(0), QStringLiteral("Image saved as BMP"));
        reread = tarvo::loadPicture(path);
        QCOMPARE(reread.kind, tarvo::PictureKind::WindowsBitmap);
        QCOMPARE(asWords(reread.picture.image), shown);
        QCOMPARE(entries(dir_.path()), QStringList{"same.bmp"});
    }

    // A hundred files of every kind in one drop, the last one compressed:
    // each is loaded in turn and the last stays on screen. Dropped again and
    // again, the resident set stays where the first drops left it.
    void hundredFilesDropped() {
        QTemporaryDir dir_;
        QList<QUrl> urls;
        const QString tooLarge = dir_.filePath("too-large.bmp");
        for (int i = 0; i < 99; ++i) {
            const QString path =
                dir_.filePath(QStringLiteral("drop-%1.bmp").arg(i, 2, 10, QLatin1Char('0')));
            switch (i % 5) {
            case 0: // compressed, a 512 KiB raster once decoded
                QVERIFY(writeFile(path, uniformCompressed(512, 512, quint16(0x1000 + i))));
                break;
            case 1: { // a Windows bitmap
                tarvo::Picture p{noisePicture(200, 150, quint32(i)), tarvo::PixelDepth::Rgb24};
                QVERIFY(writeFile(path, tarvo::encodeWindowsBitmap(p)));
                break;
            }
            case 2: // neither kind
                QVERIFY(writeFile(path, QByteArray(300, char(i))));
                break;
            case 3: // missing: never written
                break;
            default: // a damaged compressed file: the header and half a palette
                QVERIFY(writeFile(path, compressedFile(noisePicture(30, 30, 9)).left(15)));
                break;
            }
            urls.push_back(QUrl::fromLocalFile(i == 50 ? tooLarge : path));
        }
        // Over the limit: refused with a message before anything is allocated.
        QVERIFY(writeFile(tooLarge, tarvo::test::qbytes(tarvo::test::rleFile(
                                        65535, 65535, {0xF81F, 0xF800}, {}, {0xFE, 0x01, 0x01}))));
        const QString last = dir_.filePath("last.bmp");
        QVERIFY(writeFile(last, uniformCompressed(33, 17, 0xF800)));
        urls.push_back(QUrl::fromLocalFile(last));
        QCOMPARE(urls.size(), 100);

        ScriptedServices services;
        TForm1 form(services, {});
        QMimeData mime;
        mime.setUrls(urls);
        // As a drag from a file manager arrives: it enters the window, then
        // drops; Qt delivers the drop to the widget that took the enter.
        const auto dropAll = [&] {
            QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
                                  Qt::NoModifier);
            QCoreApplication::sendEvent(&form, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&form, &drop);
            QVERIFY(drop.isAccepted());
        };

        dropAll();
        QCOMPARE(services.errors.size(), 1);
        QVERIFY2(services.errors.first().contains("too-large.bmp"),
                 qPrintable(services.errors.first()));
        QVERIFY(form.windowTitle().endsWith(QStringLiteral(" - last.bmp")));
        QCOMPARE(form.panelText(1), QStringLiteral("Image 33x17  2 colors"));
        QCOMPARE(form.Image1->picture().image.size(), QSize(33, 17));
        QVERIFY(form.hALed1->Value());

        dropAll();
        const long settled = residentKiB();
        for (int round = 0; round < 4; ++round)
            dropAll();
        const long after = residentKiB();
        QCOMPARE(services.errors.size(), 6);
        qInfo("resident set after 2 drops of 100 files: %ld KiB; after 6: %ld KiB", settled, after);
        if (kSanitized)
            QSKIP("resident set not compared under AddressSanitizer (its quarantine keeps "
                  "freed memory)");
        // Four more drops load 80 pictures of 512 KiB and 80 of 90 KiB: a
        // picture kept per file would add over 40 MiB.
        QVERIFY2(after - settled < 8 * 1024,
                 qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(settled).arg(after)));
    }
};

QTEST_MAIN(OpenFaults)
#include "open_faults_test.moc"
