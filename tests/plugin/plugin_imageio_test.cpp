// With the image plugin on QT_PLUGIN_PATH, the viewer's first step, Qt's BMP
// reader, must still refuse a compressed file, so that the file goes on to
// the decoder and is shown as compressed (the lamp lit), not as a bitmap.
#include "picture_io.h"
#include "windows_bitmap_reader.h"
#include "windows_bitmap_writer.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include "plugin_test_util.h"

using tarvo::test::kCompressed;

class PluginImageioTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    QString writeFile(const QString& name, const QByteArray& bytes) {
        return tarvo::test::writeFileOrDie(dir_.filePath(name), bytes);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // The plugin is loaded and does read this file when Qt is left to
        // choose: otherwise nothing below would be at stake.
        QVERIFY2(QImageReader::supportedImageFormats().contains("tarvo"),
                 "the plugin is not on QT_PLUGIN_PATH");
        QImage viaPlugin;
        QVERIFY(viaPlugin.loadFromData(kCompressed, "bmp"));
        QCOMPARE(viaPlugin.size(), QSize(3, 2));
    }

    void windowsBitmapStepRefusesCompressedFiles() {
        QVERIFY(tarvo::readWindowsBitmap(kCompressed).isNull());
    }

    void compressedFileLoadsAsCompressed() {
        const tarvo::LoadResult r = tarvo::loadPicture(writeFile("compressed.bmp", kCompressed));
        QCOMPARE(r.kind, tarvo::PictureKind::Compressed);
        QVERIFY(r.compressed.has_value());
        QCOMPARE(r.picture.depth, tarvo::PixelDepth::Rgb565);
        QCOMPARE(r.picture.image.size(), QSize(3, 2));
        QCOMPARE(r.picture.image.pixelColor(0, 0).red(), r.picture.image.pixelColor(2, 0).red());
    }

    void windowsBitmapStillLoadsAsWindowsBitmap() {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(qRgb(10, 20, 30));
        const QByteArray bmp = tarvo::encodeWindowsBitmap({image, tarvo::PixelDepth::Rgb24});
        QVERIFY(bmp.startsWith("BM"));
        const tarvo::LoadResult r = tarvo::loadPicture(writeFile("windows.bmp", bmp));
        QCOMPARE(r.kind, tarvo::PictureKind::WindowsBitmap);
        QCOMPARE(r.picture.image.pixel(3, 2), qRgb(10, 20, 30));
    }
};

QTEST_GUILESS_MAIN(PluginImageioTest)
#include "plugin_imageio_test.moc"
