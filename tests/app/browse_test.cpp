// Moving through a folder with the keys, copying and pasting the picture, and
// a drop's messages gathered in one box.
#include "app_test_util.h"
#include "process_run.h"

#include "ALed.h"
#include "image_area.h"
#include "main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

using apptest::bitmapBytes;
using apptest::FakeServices;
using apptest::filled;
using tarvo::test::qbytes;
using tarvo::test::rleFile;

class BrowseTest : public QObject {
    Q_OBJECT

private slots:
    void keysStepInNaturalOrder();
    void folderIsReadAtEachStep();
    void copyGivesTheDisplayColours();
    void pasteOpensAsAWindowsBitmap();
    void dropGathersItsMessages();
};

void BrowseTest::keysStepInNaturalOrder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto put = [&](const QString& name, const QByteArray& bytes) {
        return apptest::writeFileOrDie(dir.filePath(name), bytes);
    };
    const QString one = put(QStringLiteral("1.bmp"), apptest::uniformRle(300, 10, 0xF800));
    put(QStringLiteral("2.bmp"), bitmapBytes(filled({5, 5}, qRgb(0, 0, 255))));
    put(QStringLiteral("3.txt"), QByteArray("neither kind\n"));
    // A truncated Windows bitmap and a folder are passed over too.
    put(QStringLiteral("4.bmp"), bitmapBytes(filled({30, 30}, qRgb(1, 2, 3))).left(60));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("5.bmp")));
    const QString ten = put(QStringLiteral("10.bmp"), apptest::uniformRle(400, 20, 0x07E0));
    put(QStringLiteral("a.bmp"), bitmapBytes(filled({6, 6}, qRgb(9, 9, 9))));
    put(QStringLiteral("B.bmp"), bitmapBytes(filled({7, 7}, qRgb(8, 8, 8))));

    FakeServices services;
    TForm1 w(services, {one});
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - 1.bmp"));

    // 2.bmp, a Windows bitmap: shown as a compressed picture is, so that
    // the title and the status bar say what is on screen; the lamp off.
    QTest::keyClick(&w, Qt::Key_PageDown);
    QCOMPARE(w.Image1->picture().image.size(), QSize(5, 5));
    QCOMPARE(w.currentFileName(), dir.filePath(QStringLiteral("2.bmp")));
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - 2.bmp"));
    QCOMPARE(w.panelText(0), dir.filePath(QStringLiteral("2.bmp")));
    QCOMPARE(w.panelText(1), QStringLiteral("Image 5x5  1 colors"));
    QCOMPARE(w.Image1->size(), QSize(5, 5));
    QCOMPARE(w.frameGeometry().size(), QSize(325, 320));
    QVERIFY(!w.hALed1->Value());

    // Then 10.bmp (after 2, not after 1), by Space on the picture: the
    // compressed path's title, status, lamp and window size.
    w.Image1->setFocus();
    QTest::keyClick(w.Image1, Qt::Key_Space);
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - 10.bmp"));
    QCOMPARE(w.panelText(0), ten);
    QCOMPARE(w.panelText(1), QStringLiteral("Image 400x20  2 colors"));
    QVERIFY(w.hALed1->Value());
    QCOMPARE(w.frameGeometry().size(), QSize(490, 320));

    // Case aside: a before B.
    QTest::keyClick(&w, Qt::Key_PageDown);
    QCOMPARE(w.Image1->picture().image.size(), QSize(6, 6));
    QTest::keyClick(&w, Qt::Key_PageDown);
    QCOMPARE(w.Image1->picture().image.size(), QSize(7, 7));

    // At the end: nothing changes and panel 0 says so, for a moment.
    QTest::keyClick(&w, Qt::Key_PageDown);
    QCOMPARE(w.Image1->picture().image.size(), QSize(7, 7));
    QCOMPARE(w.panelText(0), QStringLiteral("Last picture in the folder"));
    QTRY_COMPARE_WITH_TIMEOUT(w.panelText(0), dir.filePath(QStringLiteral("B.bmp")),
                              tarvo::test::kHangMilliseconds);

    // Back the same way, with both keys.
    QTest::keyClick(&w, Qt::Key_Backspace);
    QCOMPARE(w.Image1->picture().image.size(), QSize(6, 6));
    QTest::keyClick(&w, Qt::Key_PageUp);
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - 10.bmp"));
    QTest::keyClick(&w, Qt::Key_PageUp);
    QTest::keyClick(&w, Qt::Key_PageUp);
    QCOMPARE(w.currentFileName(), one);
    QTest::keyClick(&w, Qt::Key_PageUp);
    QCOMPARE(w.currentFileName(), one);
    QCOMPARE(w.panelText(0), QStringLiteral("First picture in the folder"));
    // A save's outcome written meanwhile is not overwritten by the notice's end.
    services.saveAnswers = {dir.filePath(QStringLiteral("out.bmp"))};
    w.Save1Click();
    QCOMPARE(w.panelText(0), QStringLiteral("Image saved as BMP"));
    QTest::qWait(TForm1::kNoticeMilliseconds + 200);
    QCOMPARE(w.panelText(0), QStringLiteral("Image saved as BMP"));
    QVERIFY(services.errors.isEmpty());
}

void BrowseTest::folderIsReadAtEachStep() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto put = [&](const QString& name, int side) {
        return apptest::writeFileOrDie(dir.filePath(name),
                                       bitmapBytes(filled({side, side}, qRgb(side, 0, 0))));
    };
    const QString first = put(QStringLiteral("pic 1.bmp"), 1);
    FakeServices services;
    services.openAnswers = {first};
    TForm1 w(services, {});
    w.Open1Click();
    w.NextPictureClick();
    QCOMPARE(w.panelText(0), QStringLiteral("Last picture in the folder"));

    // Added after the window opened: found at the next step.
    put(QStringLiteral("pic 20.bmp"), 20);
    put(QStringLiteral("pic 3.bmp"), 3);
    w.NextPictureClick();
    QCOMPARE(w.Image1->picture().image.width(), 3);

    // The shown file removed: the step goes on from where its name stood.
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("pic 3.bmp"))));
    w.NextPictureClick();
    QCOMPARE(w.Image1->picture().image.width(), 20);
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("pic 20.bmp"))));
    w.PreviousPictureClick();
    QCOMPARE(w.Image1->picture().image.width(), 1);

    // Without a picture shown from a file the keys do nothing.
    FakeServices none;
    TForm1 empty(none, {});
    empty.NextPictureClick();
    QVERIFY(empty.Image1->picture().image.isNull());
    QVERIFY(empty.panelText(0).isEmpty());
}

void BrowseTest::copyGivesTheDisplayColours() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = apptest::writeFileOrDie(
        dir.filePath(QStringLiteral("two.bmp")),
        qbytes(rleFile(2, 1, {0xF81F, 0xF800, 0xFFFF}, {}, {0xFE, 0x01, 0x01, 0x02})));
    FakeServices services;
    TForm1 w(services, {path});
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QApplication::clipboard()->clear();
    QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QApplication::clipboard()->image();
    QCOMPARE(copied.size(), QSize(2, 1));
    QCOMPARE(copied.pixel(0, 0), qRgb(248, 0, 0));
    QCOMPARE(copied.pixel(1, 0), qRgb(248, 252, 248));
    // The picture itself is untouched: still the file's 5-6-5 words.
    QCOMPARE(w.Image1->picture().image.format(), QImage::Format_RGB16);
}

void BrowseTest::pasteOpensAsAWindowsBitmap() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = apptest::writeFileOrDie(dir.filePath(QStringLiteral("shown.bmp")),
                                                 apptest::uniformRle(240, 30, 0x07E0));
    FakeServices services;
    TForm1 w(services, {path});
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const QSize window = w.size();

    // Nothing on the clipboard: nothing changes.
    QApplication::clipboard()->clear();
    QTest::keyClick(&w, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w.Image1->picture().image.size(), QSize(240, 30));
    QVERIFY(w.hALed1->Value());

    QImage picture(3, 2, QImage::Format_RGB32);
    for (int i = 0; i < 6; ++i) {
        picture.setPixel(i % 3, i / 3, qRgb(i * 40, 255 - i, 7));
    }
    QApplication::clipboard()->setImage(picture);
    QTest::keyClick(&w, Qt::Key_V, Qt::ControlModifier);
    // The picture only, in 24 bits as a Windows bitmap of it would be; the
    // title, the status texts, the area and the window stay, the lamp is off.
    const tarvo::Picture& shown = w.Image1->picture();
    QCOMPARE(shown.image.size(), QSize(3, 2));
    QCOMPARE(shown.depth, tarvo::PixelDepth::Rgb24);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(shown.image.pixel(i % 3, i / 3), picture.pixel(i % 3, i / 3));
    }
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - shown.bmp"));
    QCOMPARE(w.panelText(0), path);
    QCOMPARE(w.Image1->size(), QSize(240, 30));
    QCOMPARE(w.size(), window);
    QVERIFY(!w.hALed1->Value());
    QCOMPARE(w.currentFileName(), path);

    // Saved, it is the 24-bit bitmap of those pixels.
    const QString saved = dir.filePath(QStringLiteral("pasted.bmp"));
    services.saveAnswers = {saved};
    w.Save1Click();
    const QByteArray bytes = apptest::readFile(saved);
    QCOMPARE(apptest::le16(bytes, 28), quint16(24));
    QCOMPARE(QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32), picture);

    // With an alpha channel: 32 bits, the alpha kept.
    QImage faded(2, 1, QImage::Format_ARGB32);
    faded.setPixel(0, 0, qRgba(200, 100, 50, 128));
    faded.setPixel(1, 0, qRgba(1, 2, 3, 255));
    QApplication::clipboard()->setImage(faded);
    w.PasteClick();
    QCOMPARE(w.Image1->picture().depth, tarvo::PixelDepth::Rgb32);
    QCOMPARE(w.Image1->picture().image.pixel(0, 0), qRgba(200, 100, 50, 128));
    QCOMPARE(w.Image1->picture().image.pixel(1, 0), qRgba(1, 2, 3, 255));

    // A Windows bitmap another program offers goes through the load path as
    // its file would: one stating more pixels than the viewer opens is
    // refused from its header, saying so, and the picture stays.
    QByteArray huge = tarvo::encodeWindowsBitmap({picture, tarvo::PixelDepth::Rgb24}).left(54);
    for (const int at : {18, 22}) {
        huge[at] = '\xFF';
        huge[at + 1] = '\x7F'; // 32767 x 32767
    }
    auto* offered = new QMimeData;
    offered->setData(QStringLiteral("image/bmp"), huge);
    QApplication::clipboard()->setMimeData(offered);
    services.errors.clear();
    w.PasteClick();
    QCOMPARE(services.errors.size(), 1);
    QVERIFY2(services.errors[0].contains(QStringLiteral("32767 × 32767")),
             qPrintable(services.errors[0]));
    QCOMPARE(w.Image1->picture().image.pixel(0, 0), qRgba(200, 100, 50, 128));
}

void BrowseTest::dropGathersItsMessages() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList paths;
    for (const char* name : {"huge 1.bmp", "fine.bmp", "huge 2.bmp", "huge 3.bmp"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        const bool fine = QByteArrayView(name) == "fine.bmp";
        apptest::writeFileOrDie(
            path, fine ? apptest::uniformRle(3, 3, 0xF800)
                       : qbytes(rleFile(65535, 65535, {0xF81F, 0xFFFF}, {}, {0xFE, 0x01, 0xFF})));
        paths.push_back(path);
    }
    FakeServices services;
    TForm1 w(services, {});
    w.WMDropFiles(paths);
    // One box naming the three files, not three boxes one after another.
    QCOMPARE(services.errors.size(), 1);
    for (const int i : {0, 2, 3}) {
        QVERIFY2(services.errors[0].contains(QDir::toNativeSeparators(paths[i])),
                 qPrintable(services.errors[0]));
    }
    QVERIFY(!services.errors[0].contains(QStringLiteral("fine.bmp")));
    QCOMPARE(w.Image1->picture().image.size(), QSize(3, 3));

    // Open, after the drop, still tells its own file at once.
    services.openAnswers = {paths[0]};
    w.Open1Click();
    QCOMPARE(services.errors.size(), 2);
}

QTEST_MAIN(BrowseTest)
#include "browse_test.moc"
