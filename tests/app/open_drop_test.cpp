// Opening with the Open command and by dropping files on the window.
#include "app_test_util.h"

#include "ALed.h"
#include "image_area.h"
#include "main_window.h"

#include <QBuffer>
#include <QDir>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using apptest::bitmapBytes;
using apptest::FakeServices;
using apptest::filled;

// Registering the enum as a metatype lets QTest::addColumn and QFETCH carry tarvo::PixelDepth
// values in the rows of windowsBitmapDepthIsKept.
Q_DECLARE_METATYPE(tarvo::PixelDepth)

namespace {

// Sends the drop that a file manager's drag ends with, after its enter.
bool drop(TForm1& w, const QList<QUrl>& urls) {
    // The mime data lives on the stack and both events point at it, so it has to outlive both
    // sendEvent calls.
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(150, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    // A refused enter means the drop is never sent, as with a real drag, and the false result lets
    // a test tell a refused drag from a refused drop.
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent event(QPointF(150, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
    return event.isAccepted();
}

} // namespace

// Each slot builds its own TForm1 on a FakeServices whose openAnswers are taken in order, one per
// Open1Click, while openRequests and errors record what the window asked for and reported.
class OpenDropTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void openDialogSettings();
    void cancelChangesNothing();
    void compressedThenWindowsBitmap();
    void neitherKindIsSilent_data();
    void neitherKindIsSilent();
    void windowsBitmapDepthIsKept_data();
    void windowsBitmapDepthIsKept();
    void dropOne();
    void dropSeveralShowsTheLast();
    void dropLongPath();
    void dropOfNonFilesIsRefused();

private:
    // Paths always land under dir_, so every file a slot writes is removed when the temporary
    // directory goes away.
    QString file(const QString& name, const QByteArray& bytes) {
        return apptest::writeFileOrDie(dir_.filePath(name), bytes);
    }

    // The directory lasts as long as the test object, so the two files made in initTestCase serve
    // every later slot.
    QTemporaryDir dir_;
    QString compressed_; // 4 x 3, green
    QString bitmap_;     // 20 x 10, blue, 24-bit
};

void OpenDropTest::initTestCase() {
    QVERIFY(dir_.isValid());
    compressed_ = file(QStringLiteral("small.bmp"), apptest::uniformRle(4, 3, 0x07E0));
    bitmap_ = file(QStringLiteral("blue.bmp"), bitmapBytes(filled({20, 10}, qRgb(0, 0, 255))));
}

void OpenDropTest::openDialogSettings() {
    FakeServices services;
    TForm1 w(services, {});
    w.Open1Click();
    QCOMPARE(services.openRequests.size(), 1);
    const tarvo::FileDialogRequest& request = services.openRequests[0];
    // "Bimap": the program's own spelling, kept on purpose.
    QCOMPARE(request.nameFilters, QStringList({"Bimap (*.bmp)", "All (*)"}));
    QCOMPARE(request.defaultSuffix, QStringLiteral("bmp"));
    QCOMPARE(request.directory, QDir::currentPath());
    // The button and the menu item run the same command.
    w.OpenFile->click();
    w.Open1->trigger();
    // One request from Open1Click plus one each from the button and the menu item gives 3, and
    // with no answers queued each of them is a cancel.
    QCOMPARE(services.openRequests.size(), 3);
}

void OpenDropTest::cancelChangesNothing() {
    FakeServices services;
    // Passing a file at construction loads it at start, so the window is already in the loaded
    // state with the lamp on before the cancel.
    TForm1 w(services, {compressed_});
    const QString title = w.windowTitle();
    const QImage before = w.Image1->picture().image;
    w.Open1Click(); // no answer queued: cancelled
    QCOMPARE(w.windowTitle(), title);
    QCOMPARE(w.Image1->picture().image, before);
    QVERIFY(w.hALed1->Value());
    QCOMPARE(w.currentFileName(), compressed_);

    // Before any load, a cancel leaves the commands disabled.
    TForm1 fresh(services, {});
    fresh.Open1Click();
    QVERIFY(!fresh.SaveBMP->isEnabled());
    QVERIFY(fresh.currentFileName().isEmpty());
}

void OpenDropTest::compressedThenWindowsBitmap() {
    FakeServices services;
    TForm1 w(services, {});
    services.openAnswers = {compressed_, bitmap_};
    w.Open1Click();
    QVERIFY(w.hALed1->Value());
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - small.bmp"));
    QCOMPARE(w.panelText(0), compressed_);
    QCOMPARE(w.panelText(1), QStringLiteral("Image 4x3  2 colors"));
    QCOMPARE(w.Image1->size(), QSize(4, 3));
    QVERIFY(w.SaveBMP->isEnabled());

    // The second answer, bitmap_, is opened here.
    w.Open1Click();
    // Only the picture changes; the lamp is off.
    QVERIFY(!w.hALed1->Value());
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - small.bmp"));
    QCOMPARE(w.panelText(0), compressed_);
    QCOMPARE(w.panelText(1), QStringLiteral("Image 4x3  2 colors"));
    QCOMPARE(w.Image1->size(), QSize(4, 3));
    // The window and the image area keep the sizes from the 4x3 load, while the stored picture
    // becomes the 20x10 blue one and the current file name moves to it.
    QCOMPARE(w.size(), QSize(325, 320));
    QCOMPARE(w.Image1->picture().image.size(), QSize(20, 10));
    QCOMPARE(w.Image1->picture().image.pixel(0, 0), qRgb(0, 0, 255));
    QCOMPARE(w.currentFileName(), bitmap_);
    QVERIFY(services.errors.isEmpty());
}

void OpenDropTest::neitherKindIsSilent_data() {
    QTest::addColumn<QByteArray>("bytes");
    // Each row is content that neither the compressed reader nor the Windows-bitmap reader
    // accepts.
    QTest::newRow("text") << QByteArray("hello");
    QTest::newRow("empty") << QByteArray();
    // Qt reads PNG, but the Windows-bitmap reader does not guess from content.
    QTest::newRow("png named .bmp") << bitmapBytes(filled({5, 5}, qRgb(1, 2, 3)), "PNG");
    // Keeping only the first 60 bytes leaves the start of the file but cuts off nearly all of the
    // 900 pixels.
    QTest::newRow("truncated bitmap") << bitmapBytes(filled({30, 30}, qRgb(1, 2, 3))).left(60);
}

void OpenDropTest::neitherKindIsSilent() {
    QFETCH(QByteArray, bytes);
    // Every row writes the same other.bmp, replacing the previous row's file.
    const QString path = file(QStringLiteral("other.bmp"), bytes);
    FakeServices services;
    TForm1 w(services, {compressed_});
    const QImage before = w.Image1->picture().image;
    services.openAnswers = {path};
    w.Open1Click();
    QCOMPARE(w.Image1->picture().image, before); // no new picture
    QVERIFY(!w.hALed1->Value());
    QVERIFY(services.errors.isEmpty());
    // Even though nothing loads and no error is reported, the current file name moves to the
    // refused path, while the title keeps the last successful compressed load.
    QCOMPARE(w.currentFileName(), path);
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - small.bmp"));
}

void OpenDropTest::windowsBitmapDepthIsKept_data() {
    // Qt's writer stores an indexed picture of up to 16 colours in 4 bits.
    QTest::addColumn<int>("colours");
    QTest::addColumn<tarvo::PixelDepth>("depth");
    // Three colours fit in 16, so they are written in 4 bits, while 40 colours need 8 bits.
    QTest::newRow("4-bit") << 3 << tarvo::PixelDepth::Indexed4;
    QTest::newRow("8-bit") << 40 << tarvo::PixelDepth::Indexed8;
}

void OpenDropTest::windowsBitmapDepthIsKept() {
    QFETCH(int, colours);
    QFETCH(tarvo::PixelDepth, depth);
    QImage indexed(8, 4, QImage::Format_Indexed8);
    QList<QRgb> table;
    // Each entry's red part, 255 - i, is different, so every index maps to a colour of its own.
    for (int i = 0; i < colours; ++i) {
        table.push_back(qRgb(255 - i, i * 3, 7));
    }
    indexed.setColorTable(table);
    // Every pixel gets index 2, then (0, 0) gets index 0, so reading back table[0] and table[2]
    // shows the palette was applied.
    indexed.fill(2);
    indexed.setPixel(0, 0, 0);
    const QString path = file(QStringLiteral("indexed.bmp"), bitmapBytes(indexed));
    FakeServices services;
    TForm1 w(services, {});
    services.openAnswers = {path};
    w.Open1Click();
    QCOMPARE(w.Image1->picture().depth, depth);
    QCOMPARE(w.Image1->picture().image.pixel(0, 0), table[0]);
    QCOMPARE(w.Image1->picture().image.pixel(1, 0), table[2]);
}

void OpenDropTest::dropOne() {
    FakeServices services;
    TForm1 w(services, {});
    QVERIFY(drop(w, {QUrl::fromLocalFile(compressed_)}));
    QVERIFY(w.hALed1->Value());
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - small.bmp"));
    QCOMPARE(w.panelText(0), compressed_);
    QCOMPARE(w.Image1->size(), QSize(4, 3));
    QVERIFY(w.ZoomIn->isEnabled());
    // A drop does not change the current file name.
    QVERIFY(w.currentFileName().isEmpty());
}

void OpenDropTest::dropSeveralShowsTheLast() {
    const QString red =
        file(QStringLiteral("red.bmp"), bitmapBytes(filled({7, 7}, qRgb(255, 0, 0))));
    FakeServices services;
    TForm1 w(services, {bitmap_});
    // The window starts with bitmap_ loaded as its current file, and the two drops load
    // compressed_ and then red in that order.
    QVERIFY(drop(w, {QUrl::fromLocalFile(compressed_), QUrl::fromLocalFile(red)}));
    // Each was loaded in order: the compressed one set the title and texts,
    // the bitmap after it stays on screen with the lamp off.
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - small.bmp"));
    QCOMPARE(w.Image1->picture().image.size(), QSize(7, 7));
    QCOMPARE(w.Image1->picture().image.pixel(3, 3), qRgb(255, 0, 0));
    QVERIFY(!w.hALed1->Value());
    QCOMPARE(w.currentFileName(), bitmap_);
}

void OpenDropTest::dropLongPath() {
    // Over 255 characters in all, each folder name within the system's limit.
    QString folder = dir_.path();
    // Each segment adds 44 characters, so the loop stops at the first length of 300 or more, and
    // every folder name stays at 43 characters.
    while (folder.size() < 300) {
        folder += QStringLiteral("/a-rather-long-folder-name-for-the-drop-test");
    }
    // mkpath creates all the missing levels in one call.
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/deep.bmp");
    QVERIFY(apptest::writeFile(path, apptest::uniformRle(9, 5, 0x001F)));
    QVERIFY(path.size() > 255);
    FakeServices services;
    TForm1 w(services, {});
    QVERIFY(drop(w, {QUrl::fromLocalFile(path)}));
    QVERIFY(w.hALed1->Value());
    QCOMPARE(w.panelText(0), path);
    QCOMPARE(w.Image1->size(), QSize(9, 5));
}

void OpenDropTest::dropOfNonFilesIsRefused() {
    FakeServices services;
    TForm1 w(services, {});
    // An https URL is not a local file, so drop reports refusal, and SaveBMP staying disabled
    // shows that nothing was loaded.
    QVERIFY(!drop(w, {QUrl(QStringLiteral("https://example.org/picture.bmp"))}));
    QVERIFY(!w.SaveBMP->isEnabled());
}

// QTEST_MAIN runs every private slot in order, and the .moc include supplies the meta-object code
// for the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(OpenDropTest)
#include "open_drop_test.moc"
