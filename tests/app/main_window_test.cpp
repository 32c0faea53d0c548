// The main window at start-up, the command line and Carica_Image's rules.
#include "app_test_util.h"
#include "process_run.h"

#include "ALed.h"
#include "About.h"
#include "image_area.h"
#include "main_window.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using apptest::FakeServices;
using tarvo::test::qbytes;
using tarvo::test::rleFile;

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { apptest::useTestFonts(); }
    void startUpWindow();
    void commandStripControls_data();
    void commandStripControls();
    void menuItems_data();
    void menuItems();
    void imagesHaveTransparentCorner();
    void commandLine_data();
    void commandLine();
    void windowSizeFollowsPicture_data();
    void windowSizeFollowsPicture();
    void windowKeptOnScreen();
    void statusPanelsMakeRoom();
    void colourCountAsStated();
    void tooLargeCompressedIsReported();
    void exitWithCtrlE();

private:
    QTemporaryDir dir_;
};

void MainWindowTest::startUpWindow() {
    FakeServices services;
    TForm1 w(services, {});
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b"));
    QCOMPARE(w.size(), QSize(341, 320));
    QCOMPARE(w.pos(), QPoint(194, 110));
    QCOMPARE(w.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(w.font().pointSize(), 8);
    QVERIFY(w.acceptDrops());
    QVERIFY(w.currentFileName().isEmpty());
    // Qt's reader would refuse bitmaps over 128 MiB: its limit is raised to
    // hold the largest picture the decoder accepts, at 4 bytes a pixel.
    const std::uint64_t maxBytes = tarvo::LoadOptions{}.maxPixels * 4;
    const int limit = QImageReader::allocationLimit();
    QVERIFY(limit == 0 || std::uint64_t(limit) * 1024 * 1024 >= maxBytes);

    // The image area: 100 x 100 at (80, 0) of the client area, unstretched,
    // opaque, empty.
    QCOMPARE(w.Image1->size(), QSize(100, 100));
    QVERIFY(!w.Image1->stretch());
    QVERIFY(!w.Image1->transparent());
    QVERIFY(w.Image1->picture().image.isNull());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.Image1->mapTo(w.centralWidget(), QPoint(0, 0)), QPoint(80, 0));
    // The outer size, once the frame is known.
    QCOMPARE(w.frameGeometry().size(), QSize(341, 320));
    QCOMPARE(w.frameGeometry().topLeft(), QPoint(194, 110));

    // Panel1: the left strip, 81 wide, the full height above the status bar.
    QCOMPARE(w.Panel1->geometry(), QRect(0, 0, 81, w.centralWidget()->height()));
    QCOMPARE(w.centralWidget()->geometry().bottom() + 1, w.StatusBar1->geometry().top());

    // The lamp: square small, not blinking, off.
    QCOMPARE(w.hALed1->LEDStyle(), ThhALed::LEDSqSmall);
    QVERIFY(!w.hALed1->Blink());
    QVERIFY(!w.hALed1->Value());
    QCOMPARE(w.hALed1->geometry(), QRect(24, 200, 16, 16));
    QCOMPARE(w.hALed1->parentWidget(), w.Panel1);

    // Two status panels side by side, empty, panel 1 100 wide and panel 0
    // what the 341-pixel window leaves of its 250; the bar 24 high.
    QCOMPARE(w.StatusBar1->height(), 24);
    QCOMPARE(w.StatusPanel1->width(), 100);
    QVERIFY(w.StatusPanel0->width() > 150 && w.StatusPanel0->width() <= 250);
    QCOMPARE(w.StatusPanel1->x(), w.StatusPanel0->x() + w.StatusPanel0->width());
    QVERIFY(w.panelText(0).isEmpty());
    QVERIFY(w.panelText(1).isEmpty());

    // The About window exists from the start, hidden.
    QVERIFY(w.Form2 != nullptr);
    QVERIFY(!w.Form2->isVisible());
}

void MainWindowTest::commandStripControls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("OpenFile") << "OpenFile"
                              << "Open" << QRect(6, 8, 59, 25) << true;
    QTest::newRow("SaveRLE") << "SaveRLE"
                             << "Save RLE" << QRect(6, 40, 59, 25) << false;
    QTest::newRow("SaveBMP") << "SaveBMP"
                             << "Save BMP" << QRect(6, 72, 59, 25) << false;
    QTest::newRow("ZoomOut") << "ZoomOut"
                             << "" << QRect(8, 104, 23, 22) << false;
    QTest::newRow("ZoomIn") << "ZoomIn"
                            << "" << QRect(32, 104, 23, 22) << false;
    // "Trasparent": the program's own spelling, kept on purpose.
    QTest::newRow("CheckBox1") << "CheckBox1"
                               << "Trasparent" << QRect(5, 136, 73, 17) << false;
}

void MainWindowTest::commandStripControls() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, bounds);
    QFETCH(bool, enabled);
    FakeServices services;
    TForm1 w(services, {});
    auto* control = w.Panel1->findChild<QAbstractButton*>(name);
    QVERIFY(control);
    QCOMPARE(control->text(), caption);
    QCOMPARE(control->pos(), bounds.topLeft());
    QCOMPARE(control->height(), bounds.height());
    // The check box may grow to fit its caption in a wider substitute font,
    // never past the strip.
    QVERIFY(control->width() >= bounds.width());
    QVERIFY(control->geometry().right() < w.Panel1->width());
    if (name != QStringLiteral("CheckBox1")) {
        QCOMPARE(control->width(), bounds.width());
    }
    QCOMPARE(control->isEnabled(), enabled);
    if (name.startsWith(QStringLiteral("Zoom"))) {
        QVERIFY(!control->icon().isNull());
    }
    if (name == QStringLiteral("CheckBox1")) {
        QVERIFY(!w.CheckBox1->isChecked());
    }

    QCOMPARE(w.Label1->text(), QStringLiteral("Compressed"));
    QCOMPARE(w.Label1->pos(), QPoint(8, 184));
}

void MainWindowTest::menuItems_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<bool>("hasImage");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("Open1") << "File" << 0 << "Open1"
                           << "&Open" << QKeySequence("Ctrl+O") << true << true;
    QTest::newRow("SaveAsRLE") << "File" << 1 << "SaveAsRLETarvocompressed1"
                               << "Save As &RLE (Tarvo compressed)" << QKeySequence() << false
                               << false;
    QTest::newRow("Save1") << "File" << 2 << "Save1"
                           << "Save As &BMP (Windows standard)" << QKeySequence("Ctrl+S") << true
                           << false;
    QTest::newRow("N1") << "File" << 3 << "N1"
                        << "" << QKeySequence() << false << true;
    QTest::newRow("Exit1") << "File" << 4 << "Exit1"
                           << "E&xit" << QKeySequence("Ctrl+E") << true << true;
    QTest::newRow("About1") << "Help" << 0 << "About1"
                            << "&About" << QKeySequence() << false << true;
}

void MainWindowTest::menuItems() {
    QFETCH(QString, menu);
    QFETCH(int, position);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QKeySequence, shortcut);
    QFETCH(bool, hasImage);
    QFETCH(bool, enabled);
    FakeServices services;
    TForm1 w(services, {});
    const QList<QAction*> top = w.menuBar()->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->text(), QStringLiteral("&File"));
    QCOMPARE(top[1]->text(), QStringLiteral("&Help"));
    QMenu* owner = (menu == QStringLiteral("File") ? top[0] : top[1])->menu();
    QCOMPARE(owner->actions().size(), menu == QStringLiteral("File") ? 5 : 1);
    QAction* item = owner->actions().at(position);
    QCOMPARE(item->objectName(), name);
    QCOMPARE(item->text(), text);
    QCOMPARE(item->isSeparator(), name == QStringLiteral("N1"));
    QCOMPARE(item->shortcut(), shortcut);
    QCOMPARE(!item->icon().isNull(), hasImage);
    QCOMPARE(item->isEnabled(), enabled);
}

void MainWindowTest::imagesHaveTransparentCorner() {
    FakeServices services;
    TForm1 w(services, {});
    for (QAction* item : {w.Open1, w.Save1, w.Exit1}) {
        const QImage image = item->icon().pixmap(16, 16).toImage();
        QCOMPARE(image.size(), QSize(16, 16));
        QCOMPARE(qAlpha(image.pixel(0, 15)), 0);
        int opaque = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                opaque += qAlpha(image.pixel(x, y)) == 255;
            }
        }
        QVERIFY2(opaque > 40, qPrintable(item->objectName()));
    }
    // Each glyph holds a normal and a disabled frame, told apart.
    for (QToolButton* button : {w.ZoomIn, w.ZoomOut}) {
        const QImage normal = button->icon().pixmap(16, 16, QIcon::Normal).toImage();
        const QImage disabled = button->icon().pixmap(16, 16, QIcon::Disabled).toImage();
        QCOMPARE(qAlpha(normal.pixel(0, 15)), 0);
        QCOMPARE(qAlpha(disabled.pixel(0, 15)), 0);
        QVERIFY(normal != disabled);
        // The disabled frame is grey and white only: no red sign.
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QRgb p = disabled.pixel(x, y);
                QVERIFY(qAlpha(p) == 0 || (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)));
            }
        }
    }
    QVERIFY(w.ZoomIn->icon().pixmap(16, 16).toImage() !=
            w.ZoomOut->icon().pixmap(16, 16).toImage());
}

void MainWindowTest::commandLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("compressed");
    // Two red pixels, index 0's stored value ignored.
    QTest::newRow("compressed") << qbytes(rleFile(2, 1, {0x1234, 0xF800}, {}, {0xFE, 0x01, 0x02}))
                                << true << true;
    QImage bitmap(3, 2, QImage::Format_RGB32);
    bitmap.fill(qRgb(10, 200, 30));
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(bitmap.save(&buffer, "BMP"));
    QTest::newRow("windows bitmap") << bmp << true << false;
    QTest::newRow("neither kind") << QByteArray("just some text\n") << false << false;
    QTest::newRow("missing") << QByteArray() << false << false;
}

void MainWindowTest::commandLine() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shown);
    QFETCH(bool, compressed);
    const QString path = dir_.filePath(
        QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + QStringLiteral(".bmp"));
    if (!bytes.isEmpty()) {
        QVERIFY(apptest::writeFile(path, bytes));
    }
    FakeServices services;
    TForm1 w(services, {path, QStringLiteral("ignored-second-argument.bmp")});

    QCOMPARE(w.currentFileName(), path);
    QCOMPARE(!w.Image1->picture().image.isNull(), shown);
    QCOMPARE(w.hALed1->Value(), compressed);
    QVERIFY(services.errors.isEmpty());
    // The first load attempt enters the loaded state, shown or not.
    for (QWidget* command : {static_cast<QWidget*>(w.SaveBMP), static_cast<QWidget*>(w.SaveRLE),
                             static_cast<QWidget*>(w.ZoomIn), static_cast<QWidget*>(w.ZoomOut),
                             static_cast<QWidget*>(w.CheckBox1)}) {
        QVERIFY(command->isEnabled());
    }
    QVERIFY(w.Save1->isEnabled());
    QVERIFY(w.SaveAsRLETarvocompressed1->isEnabled());

    if (compressed) {
        QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - compressed.bmp"));
        QCOMPARE(w.panelText(0), path);
        QCOMPARE(w.panelText(1), QStringLiteral("Image 2x1  2 colors"));
        const tarvo::Picture& picture = w.Image1->picture();
        QCOMPARE(picture.depth, tarvo::PixelDepth::Rgb565);
        QCOMPARE(picture.image.format(), QImage::Format_RGB16);
        QCOMPARE(*reinterpret_cast<const quint16*>(picture.image.constScanLine(0)),
                 quint16(0xF800));
        QCOMPARE(w.Image1->size(), QSize(2, 1));
        QCOMPARE(w.size(), QSize(325, 320));
    } else if (shown) {
        // A Windows bitmap named on the command line is shown as a
        // compressed one is, the lamp off: its name, size and colours.
        QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b - windows_bitmap.bmp"));
        QCOMPARE(w.panelText(0), path);
        QCOMPARE(w.panelText(1), QStringLiteral("Image 3x2  1 colors"));
        QCOMPARE(w.Image1->size(), QSize(3, 2));
        QCOMPARE(w.size(), QSize(325, 320));
    } else {
        // Nothing shown: title, texts and sizes stay.
        QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b"));
        QVERIFY(w.panelText(0).isEmpty());
        QVERIFY(w.panelText(1).isEmpty());
        QCOMPARE(w.Image1->size(), QSize(100, 100));
        QCOMPARE(w.size(), QSize(341, 320));
    }
    if (shown && !compressed) {
        QCOMPARE(w.Image1->picture().image.size(), QSize(3, 2));
        QCOMPARE(w.Image1->picture().image.pixel(2, 1), qRgb(10, 200, 30));
    }
}

void MainWindowTest::windowSizeFollowsPicture_data() {
    // The window's outer size: width + 90 past 235 wide, else 325; height
    // + 41 past 320 tall, else 320; grown where that would cut the picture.
    // A side the screen's available area cannot hold stays at the screen's
    // edge with a scroll bar, and the other side grows by that bar's width
    // where the screen has room, so that it needs no bar of its own (the
    // rows with bars are sized for the test's 800 x 800 screen).
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("rule");
    QTest::addColumn<bool>("fits");   // the rule's size shows the whole picture
    QTest::addColumn<bool>("across"); // a horizontal scroll bar
    QTest::addColumn<bool>("down");   // a vertical one
    QTest::newRow("200x100") << QSize(200, 100) << QSize(325, 320) << true << false << false;
    QTest::newRow("1x1") << QSize(1, 1) << QSize(325, 320) << true << false << false;
    QTest::newRow("300x200") << QSize(300, 200) << QSize(390, 320) << true << false << false;
    QTest::newRow("300x279") << QSize(300, 279) << QSize(390, 320) << false << false << false;
    QTest::newRow("300x300") << QSize(300, 300) << QSize(390, 320) << false << false << false;
    QTest::newRow("235x320") << QSize(235, 320) << QSize(325, 320) << false << false << false;
    QTest::newRow("236x321") << QSize(236, 321) << QSize(326, 362) << false << false << false;
    QTest::newRow("600x320") << QSize(600, 320) << QSize(690, 320) << false << false << false;
    QTest::newRow("700x700") << QSize(700, 700) << QSize(790, 741) << false << false << false;
    // Taller than the screen: the vertical bar takes from the width, which
    // grows by it rather than cut the picture's right edge.
    QTest::newRow("600x1100") << QSize(600, 1100) << QSize(690, 1141) << false << false << true;
    // Wider than the screen: the height grows by the horizontal bar.
    QTest::newRow("1200x700") << QSize(1200, 700) << QSize(1290, 741) << false << true << false;
    // Growing by the vertical bar passes the screen's width: both bars.
    QTest::newRow("710x1100") << QSize(710, 1100) << QSize(800, 1141) << false << true << true;
}

void MainWindowTest::windowSizeFollowsPicture() {
    QFETCH(QSize, picture);
    QFETCH(QSize, rule);
    QFETCH(bool, fits);
    QFETCH(bool, across);
    QFETCH(bool, down);
    const QString path = dir_.filePath(QStringLiteral("size.bmp"));
    QVERIFY(apptest::writeFile(
        path, apptest::uniformRle(static_cast<std::uint16_t>(picture.width()),
                                  static_cast<std::uint16_t>(picture.height()), 0x07E0)));
    FakeServices services;
    TForm1 w(services, {path});
    QCOMPARE(w.Image1->size(), picture);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QSize outer = w.frameGeometry().size();
    const QRect available = w.screen()->availableGeometry();
    QVERIFY(available.contains(w.frameGeometry()));
    if (fits)
        QCOMPARE(outer, rule);
    // The whole picture on each side without a scroll bar; and no larger
    // than the rule or the picture asks on that side. A side with a bar
    // is the screen's.
    const QSize viewport = w.ImageScroller->viewport()->size();
    const QString sizes = QStringLiteral("outer %1x%2, viewport %3x%4")
                              .arg(outer.width())
                              .arg(outer.height())
                              .arg(viewport.width())
                              .arg(viewport.height());
    QCOMPARE(w.ImageScroller->horizontalScrollBar()->isVisible(), across);
    QCOMPARE(w.ImageScroller->verticalScrollBar()->isVisible(), down);
    const struct {
        const char* name;
        bool bar;
        int available, rule, outer, viewport, picture;
    } sides[] = {{"width", across, available.width(), rule.width(), outer.width(), viewport.width(),
                  picture.width()},
                 {"height", down, available.height(), rule.height(), outer.height(),
                  viewport.height(), picture.height()}};
    for (const auto& side : sides) {
        const QString where = QLatin1String(side.name) + QStringLiteral(": ") + sizes;
        if (side.bar) {
            QVERIFY2(side.available <= side.rule, "the test wants a smaller screen");
            QCOMPARE(side.outer, side.available);
        } else {
            QVERIFY2(side.viewport >= side.picture, qPrintable(where));
            QVERIFY2(side.outer == side.rule || side.viewport == side.picture, qPrintable(where));
            QVERIFY2(side.outer >= side.rule, qPrintable(where));
        }
    }
    QCOMPARE(w.Image1->size(), picture);
}

void MainWindowTest::windowKeptOnScreen() {
    // A picture larger than the screen: the window takes the screen's
    // available area, no more, and the scroll bars reach the rest.
    const QString path = dir_.filePath(QStringLiteral("huge-but-fine.bmp"));
    QVERIFY(apptest::writeFile(path, apptest::uniformRle(3000, 2500, 0x07E0)));
    FakeServices services;
    TForm1 w(services, {path});
    const QRect available = w.screen()->availableGeometry();
    QVERIFY2(available.width() < 3090 && available.height() < 2541,
             "the test wants a screen smaller than 3090 x 2541");
    QCOMPARE(w.Image1->size(), QSize(3000, 2500));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY2_WITH_TIMEOUT(available.contains(w.frameGeometry()),
                              qPrintable(QStringLiteral("%1,%2 %3x%4")
                                             .arg(w.frameGeometry().x())
                                             .arg(w.frameGeometry().y())
                                             .arg(w.frameGeometry().width())
                                             .arg(w.frameGeometry().height())),
                              tarvo::test::kHangMilliseconds);
    QCOMPARE(w.frameGeometry().size(), available.size());
    QScrollBar* across = w.ImageScroller->horizontalScrollBar();
    QScrollBar* down = w.ImageScroller->verticalScrollBar();
    QVERIFY(across->isVisible() && down->isVisible());
    QCOMPARE(across->maximum(), 3000 - w.ImageScroller->viewport()->width());
    QCOMPARE(down->maximum(), 2500 - w.ImageScroller->viewport()->height());
    // The status bar is inside the window, and so on the screen.
    QVERIFY(w.rect().contains(w.StatusBar1->geometry()));

    // A smaller compressed picture then sizes it by the usual rule again.
    services.openAnswers = {dir_.filePath(QStringLiteral("small-again.bmp"))};
    QVERIFY(apptest::writeFile(services.openAnswers[0], apptest::uniformRle(300, 200, 0xF800)));
    w.Open1Click();
    QCOMPARE(w.frameGeometry().size(), QSize(390, 320));
}

void MainWindowTest::statusPanelsMakeRoom() {
    // A long path in the 325-pixel window: panel 1 shows its whole text and
    // panel 0 elides the path in the middle, the file's name still in sight.
    QDir folder(dir_.path());
    const QString deep =
        QStringLiteral("a folder with a rather long name/and another one below it");
    QVERIFY(folder.mkpath(deep));
    const QString path = folder.filePath(deep + QStringLiteral("/picture.bmp"));
    QVERIFY(apptest::writeFile(path, apptest::uniformRle(200, 100, 0xF800)));
    FakeServices services;
    TForm1 w(services, {path});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.frameGeometry().size(), QSize(325, 320));
    const QString facts = QStringLiteral("Image 200x100  2 colors");
    QCOMPARE(w.panelText(1), facts);
    QCOMPARE(w.StatusPanel1->shownText(), facts);
    QVERIFY2(w.StatusPanel1->width() >= w.StatusPanel1->wholeTextWidth(),
             qPrintable(QString::number(w.StatusPanel1->width())));
    QVERIFY(w.StatusPanel1->width() > 100);
    QCOMPARE(w.StatusPanel1->x(), w.StatusPanel0->width());
    QVERIFY(w.StatusPanel1->x() + w.StatusPanel1->width() <=
            w.StatusPanel1->parentWidget()->width());
    QCOMPARE(w.panelText(0), path); // the text itself is whole
    const QString shown = w.StatusPanel0->shownText();
    QVERIFY2(shown.contains(QChar(0x2026)) && shown.endsWith(QStringLiteral("picture.bmp")) &&
                 shown.startsWith(path.left(3)),
             qPrintable(shown));

    // With room, the preferred widths: 250, and 100 widened to the text.
    w.resize(900, 320);
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusPanel0->width(), 250, tarvo::test::kHangMilliseconds);
    QCOMPARE(w.StatusPanel1->width(), qMax(100, w.StatusPanel1->wholeTextWidth()));
    QCOMPARE(w.StatusPanel1->x(), 250);

    // Narrower than panel 1 alone: panel 0 is gone, panel 1 takes the rest.
    w.resize(120, 320);
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusPanel0->width(), 0, tarvo::test::kHangMilliseconds);
    QCOMPARE(w.StatusPanel1->width(), w.StatusPanel1->parentWidget()->width());
}

void MainWindowTest::colourCountAsStated() {
    // 3001 palette entries: the text gives the header's count.
    std::vector<std::uint16_t> palette(3001, 0x001F);
    palette[0] = 0xF81F;
    const QString path = dir_.filePath(QStringLiteral("many.bmp"));
    QVERIFY(apptest::writeFile(path, qbytes(rleFile(1, 1, palette, {}, {0xFE, 0x01, 0x01}))));
    FakeServices services;
    TForm1 w(services, {path});
    QCOMPARE(w.panelText(1), QStringLiteral("Image 1x1  3001 colors"));
}

void MainWindowTest::tooLargeCompressedIsReported() {
    const QString path = dir_.filePath(QStringLiteral("huge.bmp"));
    QVERIFY(apptest::writeFile(
        path, qbytes(rleFile(65535, 65535, {0xF81F, 0xFFFF}, {}, {0xFE, 0x01, 0xFF}))));
    FakeServices services;
    TForm1 w(services, {path});
    QCOMPARE(services.errors.size(), 1);
    QVERIFY2(services.errors[0].contains(QDir::toNativeSeparators(path)),
             qPrintable(services.errors[0]));
    QVERIFY2(services.errors[0].contains(QStringLiteral("65535 × 65535")),
             qPrintable(services.errors[0]));
    QVERIFY(w.Image1->picture().image.isNull());
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvo BMP V3.0b"));
    QVERIFY(!w.hALed1->Value());
    QVERIFY(w.SaveBMP->isEnabled());
}

void MainWindowTest::exitWithCtrlE() {
    FakeServices services;
    TForm1 w(services, {});
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_E, Qt::ControlModifier);
    QVERIFY(!w.isVisible());
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
