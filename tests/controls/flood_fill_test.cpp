// The surface flood fill, on small pictures drawn as text: one character per
// pixel, '#' one colour and '.' another.
#include "flood_fill.h"

#include <QTest>

namespace {

constexpr QRgb kWall = 0xFF000000;
constexpr QRgb kSurface = 0xFFC0C0C0;
constexpr QRgb kFill = 0xFFFF0000;

QImage picture(const QStringList& rows, QImage::Format format = QImage::Format_ARGB32) {
    QImage image(static_cast<int>(rows.first().size()), static_cast<int>(rows.size()), format);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, rows[y][x] == QLatin1Char('#') ? kWall : kSurface);
        }
    }
    return image;
}

// The picture back as text, with filled pixels as 'o'.
QStringList text(const QImage& image) {
    QStringList rows;
    for (int y = 0; y < image.height(); ++y) {
        QString row;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            row += pixel == kFill   ? QLatin1Char('o')
                   : pixel == kWall ? QLatin1Char('#')
                                    : QLatin1Char('.');
        }
        rows << row;
    }
    return rows;
}

} // namespace

class FloodFillTest : public QObject {
    Q_OBJECT
private slots:
    void fillsConnectedArea_data();
    void fillsConnectedArea();
    void leavesImageAloneWhenNothingToFill();
    void readsOtherFormatsAsArgb();
};

void FloodFillTest::fillsConnectedArea_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QPoint>("seed");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("whole image") << QStringList{"...", "..."} << QPoint(1, 1)
                                 << QStringList{"ooo", "ooo"};
    // A diagonal gap does not join two areas: the fill is 4-connected.
    QTest::newRow("diagonal gap is closed")
        << QStringList{"..#", ".#.", "#.."} << QPoint(0, 0) << QStringList{"oo#", "o#.", "#.."};
    // A spiral makes the fill turn back against its first direction more than
    // once, which a fill that only looks ahead of its spans would miss.
    QTest::newRow("spiral") << QStringList{
        ".......",
        "######.",
        ".....#.",
        ".###.#.",
        ".#...#.",
        ".#####.",
        ".......",
    } << QPoint(2, 4)
                            << QStringList{
                                   "ooooooo",
                                   "######o",
                                   "ooooo#o",
                                   "o###o#o",
                                   "o#ooo#o",
                                   "o#####o",
                                   "ooooooo",
                               };
    QTest::newRow("enclosed area only")
        << QStringList{"......", ".####.", ".#..#.", ".####."} << QPoint(2, 2)
        << QStringList{"......", ".####.", ".#oo#.", ".####."};
    QTest::newRow("seed on the edge")
        << QStringList{"..#..", "..#.."} << QPoint(4, 1) << QStringList{"..#oo", "..#oo"};
}

void FloodFillTest::fillsConnectedArea() {
    QFETCH(QStringList, before);
    QFETCH(QPoint, seed);
    QFETCH(QStringList, after);

    QImage image = picture(before);
    const qsizetype changed = tarvo::floodFillSurface(image, seed, kSurface, kFill);
    QCOMPARE(text(image), after);
    QCOMPARE(changed, after.join(QString()).count(QLatin1Char('o')));
}

void FloodFillTest::leavesImageAloneWhenNothingToFill() {
    const QStringList rows{"..#", "..#"};
    struct Case {
        const char* name;
        QPoint seed;
        QRgb fill;
    };
    for (const Case& c : {Case{"seed on another colour", QPoint(2, 0), kFill},
                          Case{"seed left of the image", QPoint(-1, 0), kFill},
                          Case{"seed below the image", QPoint(0, 2), kFill},
                          // Filling a colour with itself must end, not loop forever.
                          Case{"fill equals surface", QPoint(0, 0), kSurface}}) {
        QImage image = picture(rows);
        QCOMPARE(tarvo::floodFillSurface(image, c.seed, kSurface, c.fill), qsizetype(0));
        QVERIFY2(text(image) == rows, c.name);
    }
}

void FloodFillTest::readsOtherFormatsAsArgb() {
    // A 16-colour palette image, as the lamp bitmaps are loaded: the fill
    // colour is in no palette, yet it must land exactly.
    QImage indexed(3, 1, QImage::Format_Indexed8);
    indexed.setColorTable({kSurface, kWall});
    indexed.setPixel(0, 0, 0);
    indexed.setPixel(1, 0, 1);
    indexed.setPixel(2, 0, 0);
    QCOMPARE(tarvo::floodFillSurface(indexed, QPoint(2, 0), kSurface, kFill), qsizetype(1));
    QCOMPARE(indexed.format(), QImage::Format_ARGB32);
    QCOMPARE(text(indexed), QStringList{".#o"});

    // RGB32 pixels read back opaque whatever alpha the caller's colours carry.
    QImage rgb = picture({"..", ".."}, QImage::Format_RGB32);
    QCOMPARE(tarvo::floodFillSurface(rgb, QPoint(0, 0), kSurface & 0x00FFFFFF, kFill),
             qsizetype(4));
    QCOMPARE(text(rgb), (QStringList{"oo", "oo"}));
}

QTEST_GUILESS_MAIN(FloodFillTest)
#include "flood_fill_test.moc"
