// The viewer on a screen of two device pixels to the point: the picture, the
// lamp, the zoom glyphs and the menu images stay crisp, each of their pixels
// a 2 x 2 block of one colour.
#include "app_test_util.h"

#include "ALed.h"
#include "image_area.h"
#include "main_window.h"
#include "window_frame.h"

#include <QAction>
#include <QApplication>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using apptest::FakeServices;
using tarvo::test::qbytes;
using tarvo::test::rleFile;

namespace {

// The first device pixel of `drawn` (twice `original`'s size, plus `origin`)
// that is not its logical pixel's colour. Empty if none.
QString firstBlurredPixel(const QImage& drawn, QPoint origin, const QImage& original) {
    for (int y = 0; y < original.height() * 2; ++y) {
        for (int x = 0; x < original.width() * 2; ++x) {
            const QRgb expected = original.pixel(x / 2, y / 2);
            const QRgb got = drawn.pixel(origin.x() + x, origin.y() + y);
            if (got != expected) {
                return QStringLiteral("device pixel (%1, %2) is %3, not %4")
                    .arg(x)
                    .arg(y)
                    .arg(got, 8, 16)
                    .arg(expected, 8, 16);
            }
        }
    }
    return {};
}

} // namespace

class HiDpiTest : public QObject {
    Q_OBJECT

private slots:
    void pictureStaysCrisp();
    void lampStaysCrisp();
    void glyphsAndMenuImagesStayCrisp();
    void clientSizeKeepsTheOuterSize_data();
    void clientSizeKeepsTheOuterSize();
};

void HiDpiTest::pictureStaysCrisp() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A 4 x 2 checkerboard of red and green, then the same zoomed in.
    const QString path = apptest::writeFileOrDie(
        dir.filePath(QStringLiteral("check.bmp")),
        qbytes(rleFile(4, 2, {0xF81F, 0xF800, 0x07E0}, {},
                       {0xFE, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01})));
    FakeServices services;
    TForm1 w(services, {path});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.devicePixelRatio(), 2.0);
    QImage expected(4, 2, QImage::Format_RGB32);
    for (int i = 0; i < 8; ++i) {
        expected.setPixel(i % 4, i / 4, (i + i / 4) % 2 ? qRgb(0, 252, 0) : qRgb(248, 0, 0));
    }
    for (int zoom = 0; zoom < 3; ++zoom) {
        const QImage drawn = w.Image1->grab().toImage();
        QCOMPARE(drawn.size(), w.Image1->size() * 2);
        const QImage logical =
            expected.scaled(w.Image1->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QString blurred = firstBlurredPixel(drawn, {}, logical);
        QVERIFY2(blurred.isEmpty(), qPrintable(QStringLiteral("zoom %1: ").arg(zoom) + blurred));
        w.ZoomInClick();
    }
}

void HiDpiTest::lampStaysCrisp() {
    FakeServices services;
    TForm1 w(services, {});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (const bool lit : {true, false}) {
        w.hALed1->SetValue(lit);
        const QImage drawn = w.hALed1->grab().toImage();
        QCOMPARE(drawn.size(), QSize(32, 32));
        const QImage& bitmap = lit ? w.hALed1->bitmapOn() : w.hALed1->bitmapOff();
        const QString blurred = firstBlurredPixel(drawn.convertToFormat(QImage::Format_RGB32), {},
                                                  bitmap.convertToFormat(QImage::Format_RGB32));
        QVERIFY2(blurred.isEmpty(), qPrintable(blurred));
    }
}

void HiDpiTest::glyphsAndMenuImagesStayCrisp() {
    FakeServices services;
    TForm1 w(services, {});
    const std::pair<QIcon, const char*> icons[] = {
        {w.ZoomIn->icon(), "ZoomIn"}, {w.ZoomOut->icon(), "ZoomOut"}, {w.Open1->icon(), "Open1"},
        {w.Save1->icon(), "Save1"},   {w.Exit1->icon(), "Exit1"},
    };
    for (const auto& [icon, name] : icons) {
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
            const QImage single = icon.pixmap(QSize(16, 16), 1.0, mode).toImage();
            const QPixmap twice = icon.pixmap(QSize(16, 16), 2.0, mode);
            QCOMPARE(single.size(), QSize(16, 16));
            QCOMPARE(twice.size(), QSize(32, 32));
            QCOMPARE(twice.devicePixelRatio(), 2.0);
            const QString blurred =
                firstBlurredPixel(twice.toImage().convertToFormat(QImage::Format_ARGB32), {},
                                  single.convertToFormat(QImage::Format_ARGB32));
            QVERIFY2(
                blurred.isEmpty(),
                qPrintable(QStringLiteral("%1, mode %2: ").arg(QLatin1String(name)).arg(int(mode)) +
                           blurred));
        }
    }
}

void HiDpiTest::clientSizeKeepsTheOuterSize_data() {
    // The client size for an outer size, from the frame in device pixels,
    // and the outer size that gives on screen (client * ratio + frame).
    // Qt's frame in logical pixels rounds each side: openbox's 1, 1, 20, 5
    // at ratio 2 counts as 2 x 13, not 1 x 12.5, and the rule's 325 x 320
    // came out as 648 x 639 device pixels instead of 650 x 640. A client
    // height is a whole number of logical pixels, 2 device pixels at ratio
    // 2, so with an odd frame height 640 cannot be had: the nearest not
    // smaller is 641 (rounded up, for the rule's size), the nearest not
    // larger 639 (rounded down, to fit the screen).
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QMargins>("frame"); // left, top, right, bottom
    QTest::addColumn<double>("ratio");
    QTest::addColumn<bool>("roundUp");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QSize>("onScreen");
    const QMargins openbox(1, 20, 1, 5);
    QTest::newRow("openbox, ratio 2, rule")
        << QSize(325, 320) << openbox << 2.0 << true << QSize(324, 308) << QSize(650, 641);
    QTest::newRow("openbox, ratio 2, screen")
        << QSize(325, 320) << openbox << 2.0 << false << QSize(324, 307) << QSize(650, 639);
    QTest::newRow("openbox, ratio 1")
        << QSize(325, 320) << openbox << 1.0 << true << QSize(323, 295) << QSize(325, 320);
    QTest::newRow("openbox, ratio 1.5")
        << QSize(390, 367) << openbox << 1.5 << true << QSize(389, 351) << QSize(586, 552);
    QTest::newRow("even frame, ratio 2") << QSize(325, 320) << QMargins(2, 20, 2, 4) << 2.0 << false
                                         << QSize(323, 308) << QSize(650, 640);
    QTest::newRow("no frame") << QSize(341, 320) << QMargins() << 2.0 << true << QSize(341, 320)
                              << QSize(682, 640);
}

void HiDpiTest::clientSizeKeepsTheOuterSize() {
    QFETCH(QSize, outer);
    QFETCH(QMargins, frame);
    QFETCH(double, ratio);
    QFETCH(bool, roundUp);
    QFETCH(QSize, client);
    QFETCH(QSize, onScreen);
    const QSize got = tarvo::clientSizeInside(outer, frame, ratio, roundUp);
    QCOMPARE(got, client);
    const QSize device(qRound(got.width() * ratio) + frame.left() + frame.right(),
                       qRound(got.height() * ratio) + frame.top() + frame.bottom());
    QCOMPARE(device, onScreen);
}

int main(int argc, char* argv[]) {
    // As a user would run it on a high-density screen.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    HiDpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "hidpi_test.moc"
