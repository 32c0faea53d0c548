// Zooming, stretching and the transparency preview, checked on the pixels the
// window draws.
#include "app_test_util.h"

#include "image_area.h"
#include "main_window.h"

#include <QBuffer>
#include <QCheckBox>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using apptest::FakeServices;
using tarvo::test::qbytes;
using tarvo::test::rleFile;

namespace {

// A picture whose every pixel tells where it is.
QRgb coordinateColour(int x, int y) {
    return qRgb(x & 0xFF, y & 0xFF, ((x >> 8) << 4) | (y >> 8));
}

// The colour a pixel is drawn in: a 5-6-5 picture (a compressed file's) in
// the compressed format's display colours, each channel shifted up with its
// low bits zero; any other as Qt reads it.
QRgb shownColour(const QImage& image, int x, int y) {
    if (image.format() != QImage::Format_RGB16) {
        return image.pixel(x, y);
    }
    const quint16 word = reinterpret_cast<const quint16*>(image.constScanLine(y))[x];
    return qRgb((word >> 11) << 3, ((word >> 5) & 0x3F) << 2, (word & 0x1F) << 3);
}

QImage coordinatePicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, coordinateColour(x, y));
        }
    }
    return image;
}

// The window as drawn, and where the image area lies in it.
struct Shot {
    QImage image;
    QPoint origin;
    QRgb at(int x, int y) const { return image.pixel(origin.x() + x, origin.y() + y); }
};

Shot shoot(TForm1& w) {
    return {w.grab().toImage(), w.Image1->mapTo(&w, QPoint(0, 0))};
}

QRgb background(const TForm1& w) {
    return w.palette().color(QPalette::Window).rgb();
}

// `part` of `source` as the image area draws it in an area of `area`, on a
// transparent canvas.
QImage sampled(const QImage& source, QSize area, const QRect& part,
               std::optional<QRgb> key = std::nullopt) {
    QImage out(part.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(0);
    QPainter painter(&out);
    painter.translate(-part.topLeft());
    tarvo::PicturePainter().draw(painter, source, area, part, key);
    return out;
}

// Every pixel value of a 5-6-5 picture, converted to `format`; the formats
// with alpha get a different alpha at each pixel.
QImage everyColour(QImage::Format format) {
    QImage words(256, 256, QImage::Format_RGB16);
    for (int y = 0; y < 256; ++y) {
        auto* line = reinterpret_cast<quint16*>(words.scanLine(y));
        for (int x = 0; x < 256; ++x) {
            line[x] = static_cast<quint16>(y << 8 | x);
        }
    }
    if (format == QImage::Format_RGB16) {
        return words;
    }
    if (QImage(1, 1, format).hasAlphaChannel()) {
        QImage faded = words.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const QRgb c = faded.pixel(x, y);
                faded.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), (x * 7 + y * 3) & 0xFF));
            }
        }
        return faded.convertToFormat(format);
    }
    if (format == QImage::Format_Mono || format == QImage::Format_MonoLSB) {
        QImage mono = words.convertToFormat(format, Qt::ThresholdDither);
        mono.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50)});
        return mono;
    }
    return words.convertToFormat(format);
}

// The first area pixel of `drawn` (the part `part` of an area of `area`)
// that does not show its source pixel, nearest neighbour, in its shownColour;
// with `key`, pixels of that colour must be left undrawn. Empty if none.
QString firstWrongPixel(const QImage& drawn, const QImage& source, QSize area, const QRect& part,
                        std::optional<QRgb> key) {
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x) {
            const int sx = static_cast<int>((part.x() + qint64{x}) * source.width() / area.width());
            const int sy =
                static_cast<int>((part.y() + qint64{y}) * source.height() / area.height());
            // Read from a premultiplied canvas: QImage::pixel gives both it
            // and a premultiplied source as stored.
            const QRgb colour = shownColour(source, sx, sy);
            const QRgb shown = source.format() == QImage::Format_ARGB32_Premultiplied
                                   ? colour
                                   : qPremultiply(colour);
            const QRgb expected = key && colour == *key ? 0 : shown;
            if (drawn.pixel(x, y) != expected) {
                return QStringLiteral("area pixel (%1, %2) is %3, source pixel (%4, %5) is %6")
                    .arg(part.x() + x)
                    .arg(part.y() + y)
                    .arg(drawn.pixel(x, y), 8, 16)
                    .arg(sx)
                    .arg(sy)
                    .arg(colour, 8, 16);
            }
        }
    }
    return {};
}

void sendWheel(QWidget* target, int delta, Qt::KeyboardModifiers modifiers) {
    QWheelEvent event(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

class ViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void zoomSizes_data();
    void zoomSizes();
    void zoomInStopsAtTheLargestArea();
    void unstretchedIsClippedAtTopLeft();
    void stretchedIsNearestNeighbour();
    void smallPictureLeavesBackground();
    void transparencyShowsTheWindow_data();
    void transparencyShowsTheWindow();
    void samplingStaysExactFarOut();
    void drawsEachFormatInItsColours_data();
    void drawsEachFormatInItsColours();
    void compressedInDisplayColours_data();
    void compressedInDisplayColours();
    void nothingStaleAfterAChange();
    void keysAndWheelZoomWhenEnabled();

private:
    QString bitmap(const QString& name, const QImage& image) {
        const QString path = dir_.filePath(name);
        if (!image.save(path, "BMP")) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }
    QString compressed(const QString& name, const QByteArray& bytes) {
        return apptest::writeFileOrDie(dir_.filePath(name), bytes);
    }

    QTemporaryDir dir_;
};

void ViewTest::initTestCase() {
    QVERIFY(dir_.isValid());
}

void ViewTest::zoomSizes_data() {
    QTest::addColumn<QSize>("picture");  // empty: no picture, the 100 x 100 area
    QTest::addColumn<QString>("clicks"); // i zoom in, o zoom out
    QTest::addColumn<QSize>("area");
    QTest::addColumn<bool>("stretched");
    QTest::newRow("in from 100") << QSize() << "i" << QSize(200, 200) << true;
    QTest::newRow("out from 101") << QSize(101, 101) << "o" << QSize(50, 50) << true;
    QTest::newRow("out truncates") << QSize(7, 5) << "o" << QSize(3, 2) << true;
    // Once halving would take either side below 1, zoom out does nothing:
    // no side is held at 1 while the other halves.
    QTest::newRow("out stops before 0") << QSize(3, 1) << "oo" << QSize(3, 1) << false;
    QTest::newRow("200x100 keeps its shape")
        << QSize(200, 100) << "ooooooooi" << QSize(6, 2) << true;
    QTest::newRow("100x200 keeps its shape")
        << QSize(100, 200) << "oooooooo" << QSize(1, 3) << true;
    QTest::newRow("1x1 out, then in") << QSize(1, 1) << "oooi" << QSize(2, 2) << true;
    QTest::newRow("in and out") << QSize(5, 4) << "iio" << QSize(10, 8) << true;
}

void ViewTest::zoomSizes() {
    QFETCH(QSize, picture);
    QFETCH(QString, clicks);
    QFETCH(QSize, area);
    QFETCH(bool, stretched);
    const QString path =
        picture.isEmpty()
            ? dir_.filePath(QStringLiteral("missing.bmp"))
            : compressed(QStringLiteral("zoom.bmp"),
                         apptest::uniformRle(static_cast<std::uint16_t>(picture.width()),
                                             static_cast<std::uint16_t>(picture.height()), 0xF800));
    FakeServices services;
    TForm1 w(services, {path});
    const QSize window = w.size();
    QVERIFY(!w.Image1->stretch());
    for (const QChar click : clicks) {
        (click == QLatin1Char('i') ? w.ZoomIn : w.ZoomOut)->click();
    }
    QCOMPARE(w.Image1->size(), area);
    QCOMPARE(w.Image1->stretch(), stretched);
    QCOMPARE(w.size(), window); // zooming never resizes the window
}

void ViewTest::zoomInStopsAtTheLargestArea() {
    // 255 x 1: the last column has its own colour.
    const QString path = compressed(QStringLiteral("strip.bmp"),
                                    qbytes(rleFile(255, 1, {0xF81F, 0x07E0, 0xF800}, {},
                                                   {0xFE, 0x01, 0xFE, 0xFE, 0x02, 0x01})));
    FakeServices services;
    TForm1 w(services, {path});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (int i = 0; i < 40; ++i) {
        w.ZoomInClick();
        QVERIFY(w.Image1->width() <= TForm1::kMaxAreaSide);
    }
    // 255 * 2^16 is the last doubling within 16,777,215.
    QCOMPARE(w.Image1->size(), QSize(255 << 16, 1 << 16));
    QCOMPARE(TForm1::kMaxAreaSide, QWIDGETSIZE_MAX);

    // Panned to either end, the huge area still draws the right pixels, in
    // the display colours of 0x07E0 and 0xF800.
    const QRgb green = qRgb(0, 252, 0);
    const QRgb red = qRgb(248, 0, 0);
    QScrollBar* across = w.ImageScroller->horizontalScrollBar();
    QScrollBar* down = w.ImageScroller->verticalScrollBar();
    QCOMPARE(across->maximum(), (255 << 16) - w.ImageScroller->viewport()->width());
    across->setValue(across->maximum());
    down->setValue(down->maximum());
    QImage view = w.ImageScroller->viewport()->grab().toImage();
    QCOMPARE(view.pixel(view.width() - 1, view.height() - 1), red);
    QCOMPARE(view.pixel(0, 0), red);
    across->setValue(0);
    view = w.ImageScroller->viewport()->grab().toImage();
    QCOMPARE(view.pixel(0, 0), green);

    w.ZoomOutClick();
    QCOMPARE(w.Image1->size(), QSize(255 << 15, 1 << 15));
}

void ViewTest::unstretchedIsClippedAtTopLeft() {
    const QString path = bitmap(QStringLiteral("big.bmp"), coordinatePicture({300, 300}));
    FakeServices services;
    TForm1 w(services, {});
    // Opened, which keeps the area's size for a Windows bitmap.
    services.openAnswers = {path};
    w.Open1Click();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.Image1->size(), QSize(100, 100));
    const Shot shot = shoot(w);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            QCOMPARE(shot.at(x, y), coordinateColour(x, y));
        }
    }
    // Beyond the area, the window's background.
    QCOMPARE(shot.at(100, 10), background(w));
    QCOMPARE(shot.at(10, 100), background(w));
}

void ViewTest::stretchedIsNearestNeighbour() {
    const QString path = bitmap(QStringLiteral("big.bmp"), coordinatePicture({300, 300}));
    FakeServices services;
    TForm1 w(services, {});
    // Opened, which keeps the area's size for a Windows bitmap.
    services.openAnswers = {path};
    w.Open1Click();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.ZoomInClick();
    QCOMPARE(w.Image1->size(), QSize(200, 200));
    // The whole picture, scaled by 2/3 on each axis, every area pixel one
    // source pixel.
    Shot shot = shoot(w);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            QCOMPARE(shot.at(x, y), coordinateColour(x * 300 / 200, y * 300 / 200));
        }
    }
    // Enlarged: blocks of equal pixels, a source pixel to each 8 x 8 block
    // of a 2400 x 2400 area, with the edges in place.
    const QString small = bitmap(QStringLiteral("small.bmp"), coordinatePicture({30, 30}));
    FakeServices more;
    TForm1 v(more, {});
    more.openAnswers = {small};
    v.Open1Click();
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    for (int i = 0; i < 5; ++i) {
        v.ZoomInClick();
    }
    QCOMPARE(v.Image1->size(), QSize(3200, 3200));
    shot = shoot(v);
    const int visible =
        qMin(v.ImageScroller->viewport()->width(), v.ImageScroller->viewport()->height());
    for (int y = 0; y < visible; ++y) {
        for (int x = 0; x < visible; ++x) {
            QCOMPARE(shot.at(x, y), coordinateColour(x * 30 / 3200, y * 30 / 3200));
        }
    }
}

void ViewTest::smallPictureLeavesBackground() {
    const QString path = bitmap(QStringLiteral("tiny.bmp"), coordinatePicture({50, 30}));
    FakeServices services;
    TForm1 w(services, {});
    // Opened, which keeps the area's size for a Windows bitmap.
    services.openAnswers = {path};
    w.Open1Click();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Shot shot = shoot(w);
    QCOMPARE(shot.at(49, 29), coordinateColour(49, 29));
    QCOMPARE(shot.at(50, 10), background(w));
    QCOMPARE(shot.at(10, 30), background(w));
    QCOMPARE(shot.at(99, 99), background(w));
    // Zoomed, it fills the doubled area.
    w.ZoomInClick();
    shot = shoot(w);
    QCOMPARE(shot.at(199, 199), coordinateColour(49, 29));
    QCOMPARE(shot.at(0, 0), coordinateColour(0, 0));
}

void ViewTest::transparencyShowsTheWindow_data() {
    QTest::addColumn<bool>("zoomed");
    QTest::newRow("unstretched") << false;
    QTest::newRow("zoomed") << true;
}

void ViewTest::transparencyShowsTheWindow() {
    QFETCH(bool, zoomed);
    // A white picture with a red square; its bottom-left pixel is white.
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(qRgb(255, 255, 255));
    for (int y = 10; y < 20; ++y) {
        for (int x = 10; x < 20; ++x) {
            picture.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    const QString path = bitmap(QStringLiteral("white.bmp"), picture);
    FakeServices services;
    TForm1 w(services, {});
    // Opened, which keeps the area's size for a Windows bitmap.
    services.openAnswers = {path};
    w.Open1Click();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (zoomed) {
        w.ZoomIn->click(); // 200 x 200, the picture five times its size
    }
    const int scale = zoomed ? 5 : 1;
    QVERIFY(background(w) != qRgb(255, 255, 255));

    Shot shot = shoot(w);
    QCOMPARE(shot.at(2, 2), qRgb(255, 255, 255));
    QCOMPARE(shot.at(15 * scale, 15 * scale), qRgb(255, 0, 0));

    w.CheckBox1->click();
    QVERIFY(w.Image1->transparent());
    QCOMPARE(w.Image1->transparentColor(), std::optional<QRgb>(qRgb(255, 255, 255)));
    shot = shoot(w);
    QCOMPARE(shot.at(2, 2), background(w));
    QCOMPARE(shot.at(39 * scale, 5), background(w));
    QCOMPARE(shot.at(15 * scale, 15 * scale), qRgb(255, 0, 0));

    w.CheckBox1->click();
    shot = shoot(w);
    QCOMPARE(shot.at(2, 2), qRgb(255, 255, 255));

    // A compressed picture: index 0 is black, and its bottom-left is black.
    const QString dark = compressed(
        QStringLiteral("dark.bmp"),
        qbytes(rleFile(4, 2, {0xF81F, 0x001F}, {},
                       {0xFE, 0x01, 0x02, 0xFF, 0x02, 0xFE, 0x00, 0x01, 0xFE, 0x01, 0x03})));
    w.CheckBox1->click();
    services.openAnswers = {dark};
    w.Open1Click();
    if (zoomed) {
        w.ZoomInClick();
    }
    shot = shoot(w);
    const int unit = zoomed ? 2 : 1;
    QCOMPARE(shot.at(0, 0), qRgb(0, 0, 248));      // 0x001F's display colour
    QCOMPARE(shot.at(2 * unit, 0), background(w)); // black, gone
    QCOMPARE(shot.at(0, 1 * unit), background(w));
    QCOMPARE(shot.at(3 * unit, 1 * unit), qRgb(0, 0, 248));
}

void ViewTest::samplingStaysExactFarOut() {
    // Past 65,536 source columns and at enlargements of thousands, where
    // 16.16 fixed point would go astray.
    QImage wide(70000, 1, QImage::Format_Indexed8);
    wide.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    wide.fill(0);
    wide.setPixel(69999, 0, 1);
    QImage part = sampled(wide, QSize(140000, 1), QRect(139996, 0, 4, 1));
    QCOMPARE(part.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(part.pixel(1, 0), qRgb(0, 0, 0));
    QCOMPARE(part.pixel(2, 0), qRgb(255, 255, 255));
    QCOMPARE(part.pixel(3, 0), qRgb(255, 255, 255));

    QImage two(2, 2, QImage::Format_RGB16);
    two.setPixel(0, 0, qRgb(255, 0, 0));
    two.setPixel(1, 0, qRgb(0, 255, 0));
    two.setPixel(0, 1, qRgb(0, 0, 255));
    two.setPixel(1, 1, qRgb(255, 255, 255));
    const int side = TForm1::kMaxAreaSide;
    // The pixel each side of the middle of a 16,777,215 area.
    part = sampled(two, QSize(side, side), QRect(side / 2 - 1, side / 2 - 1, 3, 3));
    QCOMPARE(part.pixel(0, 0), shownColour(two, 0, 0)); // 8388606 * 2 / side = 0
    QCOMPARE(part.pixel(1, 1), shownColour(two, 0, 0)); // 8388607 * 2 / side = 0
    QCOMPARE(part.pixel(2, 2), shownColour(two, 1, 1)); // 8388608 * 2 / side = 1
    QCOMPARE(part.pixel(2, 0), shownColour(two, 1, 0));

    // 1-bit pictures show their colours.
    QImage mono(3, 1, QImage::Format_Mono);
    mono.setColorTable({qRgb(10, 20, 30), qRgb(200, 100, 50)});
    mono.fill(0);
    mono.setPixel(2, 0, 1);
    part = sampled(mono, QSize(6, 2), QRect(3, 0, 3, 2));
    QCOMPARE(part.pixel(0, 1), qRgb(10, 20, 30));
    QCOMPARE(part.pixel(1, 0), qRgb(200, 100, 50));
    QCOMPARE(part.pixel(2, 1), qRgb(200, 100, 50));
}

void ViewTest::drawsEachFormatInItsColours_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("keyed");
    const std::pair<QImage::Format, const char*> formats[] = {
        {QImage::Format_RGB16, "5-6-5"},
        {QImage::Format_RGB32, "RGB32"},
        {QImage::Format_ARGB32, "ARGB32"},
        {QImage::Format_ARGB32_Premultiplied, "ARGB32 premultiplied"},
        {QImage::Format_RGB888, "RGB888"},
        {QImage::Format_BGR888, "BGR888"},
        {QImage::Format_Indexed8, "8-bit indexed"},
        {QImage::Format_Mono, "1-bit"},
        {QImage::Format_MonoLSB, "1-bit LSB first"},
        {QImage::Format_RGBA8888, "RGBA8888, read through Qt"},
    };
    for (const auto& [format, name] : formats) {
        for (const bool keyed : {false, true}) {
            QTest::addRow("%s%s", name, keyed ? ", transparent" : "")
                << static_cast<int>(format) << keyed;
        }
    }
}

void ViewTest::drawsEachFormatInItsColours() {
    QFETCH(int, format);
    QFETCH(bool, keyed);
    const QImage source = everyColour(static_cast<QImage::Format>(format));
    const std::optional<QRgb> key =
        keyed ? std::optional<QRgb>(shownColour(source, 0, source.height() - 1)) : std::nullopt;
    // Unstretched, enlarged and shrunk, each a part away from the corner.
    const std::pair<QSize, QRect> views[] = {
        {QSize(256, 256), QRect(3, 5, 250, 240)},
        {QSize(768, 640), QRect(10, 20, 700, 500)},
        {QSize(100, 90), QRect(1, 2, 99, 88)},
    };
    for (const auto& [area, part] : views) {
        const QString wrong =
            firstWrongPixel(sampled(source, area, part, key), source, area, part, key);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
}

void ViewTest::compressedInDisplayColours_data() {
    QTest::addColumn<QString>("clicks"); // i zoom in, o zoom out
    QTest::addColumn<bool>("transparent");
    QTest::addColumn<int>("scale"); // area pixels to a picture pixel, times 2
    for (const bool transparent : {false, true}) {
        const char* how = transparent ? ", Trasparent" : "";
        QTest::addRow("own size%s", how) << QString() << transparent << 2;
        QTest::addRow("zoomed in%s", how) << QStringLiteral("i") << transparent << 4;
        QTest::addRow("zoomed in, then out%s", how) << QStringLiteral("io") << transparent << 2;
        QTest::addRow("zoomed out%s", how) << QStringLiteral("o") << transparent << 1;
    }
}

void ViewTest::compressedInDisplayColours() {
    QFETCH(QString, clicks);
    QFETCH(bool, transparent);
    QFETCH(int, scale);
    // A 6 x 2 picture of one colour word a pixel (index i + 1 at column i,
    // top row; the bottom row is white), drawn with each channel's low bits
    // zero: white is (248, 252, 248), not Qt's (255, 255, 255).
    const std::vector<std::uint16_t> words = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0821, 0x8410};
    const QRgb shown[] = {qRgb(248, 0, 0),     qRgb(0, 252, 0), qRgb(0, 0, 248),
                          qRgb(248, 252, 248), qRgb(8, 4, 8),   qRgb(128, 128, 128)};
    std::vector<std::uint16_t> palette = {0xF81F};
    palette.insert(palette.end(), words.begin(), words.end());
    const QString path = compressed(
        QStringLiteral("colours.bmp"),
        qbytes(rleFile(6, 2, palette, {},
                       {0xFE, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFE, 0x04, 0x06})));
    FakeServices services;
    TForm1 w(services, {path});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (const QChar click : clicks) {
        (click == QLatin1Char('i') ? w.ZoomIn : w.ZoomOut)->click();
    }
    if (transparent) {
        w.CheckBox1->click(); // the bottom-left pixel is white
    }
    QCOMPARE(w.Image1->size(), QSize(6 * scale / 2, 2 * scale / 2));
    const Shot shot = shoot(w);
    for (int y = 0; y < w.Image1->height(); ++y) {
        for (int x = 0; x < w.Image1->width(); ++x) {
            const int column = x * 2 / scale;
            const bool white = y * 2 / scale == 1 || column == 3;
            const QRgb expected = white ? (transparent ? background(w) : shown[3]) : shown[column];
            QVERIFY2(shot.at(x, y) == expected, qPrintable(QStringLiteral("(%1, %2) is %3, not %4")
                                                               .arg(x)
                                                               .arg(y)
                                                               .arg(shot.at(x, y), 8, 16)
                                                               .arg(expected, 8, 16)));
        }
    }
    // Saved as compressed, it is 24-bit and looks the same.
    services.saveAnswers = {dir_.filePath(QStringLiteral("again.bmp"))};
    w.SaveRLEClick();
    QCOMPARE(w.Image1->picture().depth, tarvo::PixelDepth::Rgb24);
    const QRect area(shot.origin, w.Image1->size());
    QCOMPARE(shoot(w).image.copy(area), shot.image.copy(area));
}

void ViewTest::nothingStaleAfterAChange() {
    // The area keeps its drawing buffers between paints; whatever changes
    // (picture, zoom, transparency, scrolling), a paint shows only the
    // present picture.
    const auto check = [](TForm1& w) {
        const tarvo::ImageArea* area = w.Image1;
        const QImage& picture = area->picture().image;
        const std::optional<QRgb> key = area->transparentColor();
        const QImage view = w.ImageScroller->viewport()->grab().toImage();
        const QPoint origin = area->pos();
        for (int y = 0; y < view.height(); ++y) {
            for (int x = 0; x < view.width(); ++x) {
                const QPoint at = QPoint(x, y) - origin;
                QRgb expected = background(w);
                if (area->rect().contains(at)) {
                    const QPoint from =
                        area->stretch()
                            ? QPoint(int(qint64{at.x()} * picture.width() / area->width()),
                                     int(qint64{at.y()} * picture.height() / area->height()))
                            : at;
                    if (picture.rect().contains(from)) {
                        const QRgb colour = shownColour(picture, from.x(), from.y());
                        if (!(area->transparent() && colour == *key)) {
                            expected = colour;
                        }
                    }
                }
                if (view.pixel(x, y) != expected) {
                    return QStringLiteral("view pixel (%1, %2) is %3, not %4")
                        .arg(x)
                        .arg(y)
                        .arg(view.pixel(x, y), 8, 16)
                        .arg(expected, 8, 16);
                }
            }
        }
        return QString();
    };
#define CHECK_VIEW(w)                                                                              \
    do {                                                                                           \
        const QString wrong = check(w);                                                            \
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));                                              \
    } while (false)

    // Unstretched, a large picture covers the area; a small one then leaves
    // the window's background beside it.
    FakeServices services;
    TForm1 w(services, {bitmap(QStringLiteral("large.bmp"), coordinatePicture({300, 300}))});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    CHECK_VIEW(w);
    services.openAnswers = {bitmap(QStringLiteral("small.bmp"), coordinatePicture({50, 30}))};
    w.Open1Click();
    CHECK_VIEW(w);

    // Zoomed, past the viewport, then another picture of another size in
    // the same area, then scrolled, zoomed out, and made transparent.
    w.ZoomInClick();
    w.ZoomInClick();
    w.ZoomInClick();
    CHECK_VIEW(w);
    services.openAnswers = {bitmap(QStringLiteral("other.bmp"), coordinatePicture({70, 90}))};
    w.Open1Click();
    CHECK_VIEW(w);
    w.ImageScroller->horizontalScrollBar()->setValue(37);
    w.ImageScroller->verticalScrollBar()->setValue(11);
    CHECK_VIEW(w);
    w.ZoomOutClick();
    CHECK_VIEW(w);
    w.CheckBox1->click();
    CHECK_VIEW(w);
    w.CheckBox1->click();
    CHECK_VIEW(w);
#undef CHECK_VIEW
}

void ViewTest::keysAndWheelZoomWhenEnabled() {
    FakeServices services;
    TForm1 w(services, {});
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QWidget* viewport = w.ImageScroller->viewport();

    // Before the loaded state the zoom commands are disabled, keys included.
    QTest::keyClick(&w, Qt::Key_Plus, Qt::ControlModifier);
    sendWheel(viewport, 120, Qt::ControlModifier);
    QCOMPARE(w.Image1->size(), QSize(100, 100));
    QVERIFY(!w.Image1->stretch());

    services.openAnswers = {dir_.filePath(QStringLiteral("nothing.bmp"))};
    w.Open1Click();
    QTest::keyClick(&w, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(w.Image1->size(), QSize(200, 200));
    QTest::keyClick(&w, Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(w.Image1->size(), QSize(400, 400));
    QTest::keyClick(&w, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(w.Image1->size(), QSize(200, 200));

    // One zoom a notch; half notches add up; no Ctrl, no zoom.
    sendWheel(viewport, 120, Qt::ControlModifier);
    QCOMPARE(w.Image1->size(), QSize(400, 400));
    sendWheel(viewport, -60, Qt::ControlModifier);
    QCOMPARE(w.Image1->size(), QSize(400, 400));
    sendWheel(viewport, -60, Qt::ControlModifier);
    QCOMPARE(w.Image1->size(), QSize(200, 200));
    sendWheel(viewport, -120, Qt::NoModifier);
    QCOMPARE(w.Image1->size(), QSize(200, 200));
    // The wheel over the picture itself reaches the same place.
    sendWheel(w.Image1, -120, Qt::ControlModifier);
    QCOMPARE(w.Image1->size(), QSize(100, 100));
}

QTEST_MAIN(ViewTest)
#include "view_test.moc"
