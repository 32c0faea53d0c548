// The viewer with the image plugin loaded in its process: Open and drop must
// still take a compressed file through Carica_Image (lamp lit, title and
// status set), and a Windows bitmap through Qt's BMP reader (lamp off).
#include "ALed.h"
#include "fake_viewer_services.h"
#include "image_area.h"
#include "main_window.h"
#include "picture_io.h"
#include "windows_bitmap_writer.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include "plugin_test_util.h"

namespace {

using tarvo::test::kCompressed;

} // namespace

// Each row builds a fresh form with its own fake services, so rows share only the two files
// written once in initTestCase.
class PluginViewerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString compressed_;
    QString windows_;

    // Writes into the temporary folder and returns the full path that writeFileOrDie gives back.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        return tarvo::test::writeFileOrDie(dir_.filePath(name), bytes);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Checked before any file is written, so a missing plugin fails here with a clear message
        // rather than in later comparisons.
        QVERIFY2(QImageReader::supportedImageFormats().contains("tarvo"),
                 "the plugin is not on QT_PLUGIN_PATH");
        compressed_ = writeFile("compressed.bmp", kCompressed);
        QVERIFY(!QImage(compressed_).isNull()); // the plugin reads it when asked
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(qRgb(10, 20, 30));
        windows_ =
            writeFile("windows.bmp", tarvo::encodeWindowsBitmap({image, tarvo::PixelDepth::Rgb24}));
    }

    void openAndDrop_data() {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("isCompressed");
        QTest::newRow("open compressed") << false << true;
        QTest::newRow("drop compressed") << true << true;
        QTest::newRow("open windows bitmap") << false << false;
        QTest::newRow("drop windows bitmap") << true << false;
    }

    void openAndDrop() {
        QFETCH(bool, drop);
        QFETCH(bool, isCompressed);
        const QString path = isCompressed ? compressed_ : windows_;
        tarvo::test::FakeViewerServices services;
        // Open1Click takes its file from this queued dialog answer; the drop rows hand the path
        // straight to WMDropFiles instead.
        services.openAnswers = {path};
        TForm1 form(services, {});
        if (drop)
            form.WMDropFiles({path});
        else
            form.Open1Click();
        // The lamp is lit only when the compressed reader took the file.
        QCOMPARE(form.hALed1->Value(), isCompressed);
        const tarvo::Picture& shown = form.Image1->picture();
        if (isCompressed) {
            // Size 3 x 2 and Rgb565 depth come from the header and colour words of kCompressed.
            QCOMPARE(shown.depth, tarvo::PixelDepth::Rgb565);
            QCOMPARE(shown.image.size(), QSize(3, 2));
            // Panel 0 shows the full path, while the title adds only the file name to its fixed
            // prefix.
            QCOMPARE(form.panelText(0), path);
            QCOMPARE(form.windowTitle(),
                     QStringLiteral("Tarvo BMP V3.0b - ") + QFileInfo(path).fileName());
        } else {
            QCOMPARE(shown.depth, tarvo::PixelDepth::Rgb24);
            // (3, 2) is the last pixel of the 4 x 3 picture, so it carries the fill colour only if
            // the reader reached the final row.
            QCOMPARE(shown.image.pixel(3, 2), qRgb(10, 20, 30));
        }
    }
};

QTEST_MAIN(PluginViewerTest)
#include "plugin_viewer_test.moc"
