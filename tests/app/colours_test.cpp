// "Save RLE" of a picture with more colours than the Tarvo software's
// 3000-entry palette table shows: the question and each of its answers.
#include "app_test_util.h"

#include "colour_reducer.h"
#include "image_area.h"
#include "main_window.h"
#include "test_pictures.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <vector>

using apptest::FakeServices;
using apptest::le16;

namespace {

// The colour words of a picture, black not counted.
std::uint32_t coloursOf(const QImage& image) {
    // Each pixel's three bytes are read at 3 * x along its row and handed to packColourWord last
    // byte first, so that the word is built from the channels in the order packColourWord takes
    // them.
    const QImage bgr = tarvo::toBgr888(image);
    std::vector<tarvo::ColourWord> words;
    for (int y = 0; y < bgr.height(); ++y)
        for (int x = 0; x < bgr.width(); ++x) {
            const uchar* p = bgr.constScanLine(y) + 3 * x;
            words.push_back(tarvo::packColourWord(p[2], p[1], p[0]));
        }
    // The fourth value is the width again, since `words` holds each row as exactly width entries
    // with no gap between rows.
    return tarvo::rle::countColours({static_cast<std::uint32_t>(bgr.width()),
                                     static_cast<std::uint32_t>(bgr.height()), words.data(),
                                     static_cast<std::size_t>(bgr.width())});
}

} // namespace

// Each row of saveRle_data runs saveRle once: a picture with a set number of colours, a save
// through "Save RLE", and the button clicked if a question appears.
class ColoursTest : public QObject {
    Q_OBJECT

private slots:
    void saveRle_data();
    void saveRle();
};

// The rows sit on either side of 3000 entries. For example, 2999 colours plus black make 3000
// entries and no question, while 3000 plus black make 3001 and the question appears; 2999 without
// black still makes 3000 once black takes entry 0.
void ColoursTest::saveRle_data() {
    QTest::addColumn<int>("colours");    // besides black
    QTest::addColumn<bool>("black");     // some pixels are black
    QTest::addColumn<QString>("answer"); // the button clicked, empty when none is asked
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("reduced");

    QTest::newRow("2999 colours and black: no question")
        << 2999 << true << QString() << true << false;
    QTest::newRow("3000 and black, reduce")
        << 3000 << true << QStringLiteral("Reduce to 3000 colours") << true << true;
    QTest::newRow("3000 and black, save all")
        << 3000 << true << QStringLiteral("Save all colours") << true << false;
    QTest::newRow("3000 and black, cancel")
        << 3000 << true << QStringLiteral("Cancel") << false << false;
    // The file holds black as entry 0 all the same: 3001 entries.
    QTest::newRow("3000 without black, reduce")
        << 3000 << false << QStringLiteral("Reduce to 3000 colours") << true << true;
    QTest::newRow("2999 without black: no question") << 2999 << false << QString() << true << false;
    QTest::newRow("a photo's 40000, reduce")
        << 40000 << true << QStringLiteral("Reduce to 3000 colours") << true << true;
}

void ColoursTest::saveRle() {
    QFETCH(int, colours);
    QFETCH(bool, black);
    QFETCH(QString, answer);
    QFETCH(bool, written);
    QFETCH(bool, reduced);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QImage picture = tarvo::test::distinctColours(colours, black);
    const QString source = dir.filePath(QStringLiteral("source.bmp"));
    // The source file is what the window opens; allPath is written straight through saveCompressed
    // with no question, as the file to compare against when no reduction happens.
    QVERIFY(apptest::writeFile(source, apptest::bitmapBytes(picture)));
    // What the save wrote before the question existed: every colour.
    tarvo::Picture all{picture, tarvo::PixelDepth::Rgb24};
    const QString allPath = dir.filePath(QStringLiteral("all.bmp"));
    QVERIFY(!tarvo::saveCompressed(all, allPath).has_value());

    FakeServices services;
    TForm1 w(services, {source});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString out = dir.filePath(QStringLiteral("out.bmp"));
    services.saveAnswers = {out};
    // These are kept so that a Cancel can be shown to leave the status text and the depth exactly
    // as they were.
    const QString statusBefore = w.panelText(0);
    const tarvo::PixelDepth depthBefore = w.Image1->picture().depth;

    QString question;
    QStringList buttons;
    // A zero timer fires once the modal box's exec loop runs. It records the text and each button
    // label without its '&', then clicks the button matching `answer`, or rejects the box when
    // none matches. When no box is up, `question` stays empty.
    QTimer::singleShot(0, &w, [&] {
        // Runs inside the question's own event loop.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        question = box->text();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text().remove(QLatin1Char('&'));
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove(QLatin1Char('&')) == answer) {
                b->click();
                return;
            }
        box->reject();
    });
    // Never hang the suite.
    QTimer::singleShot(5000, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->reject();
    });
    // The click returns only after any question has been answered, so the checks below see the
    // finished save.
    w.SaveRLE->click();

    if (answer.isEmpty()) {
        QVERIFY2(question.isEmpty(), qPrintable(question));
    } else {
        // The colours the picture has, black named only when it is there.
        const QString has =
            QStringLiteral("This picture has %1 colours").arg(black ? colours + 1 : colours);
        QVERIFY2(question.startsWith(has), qPrintable(question));
        QCOMPARE(question.contains(QStringLiteral("black included")), black);
        QVERIFY2(question.contains(QStringLiteral("3000")), qPrintable(question));
        // The labels are sorted so that the check does not depend on the order in which the box
        // lays out its buttons.
        std::sort(buttons.begin(), buttons.end());
        QCOMPARE(buttons,
                 (QStringList{QStringLiteral("Cancel"), QStringLiteral("Reduce to 3000 colours"),
                              QStringLiteral("Save all colours")}));
    }
    QVERIFY(services.errors.isEmpty());
    QCOMPARE(QFileInfo::exists(out), written);
    if (!written) {
        QCOMPARE(w.panelText(0), statusBefore);
        QCOMPARE(w.Image1->picture().depth, depthBefore);
        return;
    }
    QCOMPARE(w.panelText(0), QStringLiteral("Image saved as RLE"));
    QCOMPARE(w.Image1->picture().depth, tarvo::PixelDepth::Rgb24);
    // The picture on screen keeps every colour, whatever the file got.
    QCOMPARE(coloursOf(w.Image1->picture().image), std::uint32_t(colours));
    const QByteArray file = apptest::readFile(out);
    if (!reduced) {
        QCOMPARE(file, apptest::readFile(allPath));
        return;
    }
    // After reducing, the 16-bit value at byte 8 of the file must lie between 2901 and 3000.
    QVERIFY(le16(file, 8) <= 3000);
    QVERIFY(le16(file, 8) > 2900);
    const tarvo::LoadResult back = tarvo::loadPicture(out);
    QCOMPARE(back.kind, tarvo::PictureKind::Compressed);
    QCOMPARE(back.picture.image.size(), picture.size());
    // Black (index 0) covers the same pixels as in the picture that was saved.
    const QImage shown = tarvo::toTrueColour(back.picture.image);
    // OR-ing in 0xFF000000 makes each pixel fully opaque, so a pixel counts as black whatever its
    // alpha is.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            QCOMPARE(qRgb(0, 0, 0) == (shown.pixel(x, y) | 0xFF000000u),
                     qRgb(0, 0, 0) == (picture.pixel(x, y) | 0xFF000000u));
}

// QTEST_MAIN supplies main(), which runs every row of saveRle.
QTEST_MAIN(ColoursTest)
#include "colours_test.moc"
