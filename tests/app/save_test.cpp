// Saving as a Windows bitmap and in the compressed format.
#include "app_test_util.h"

#include "image_area.h"
#include "main_window.h"
#include "rle_decoder.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

using apptest::FakeServices;
using apptest::le16;
using apptest::le32;
using tarvo::test::qbytes;
using tarvo::test::rleFile;

namespace {

// 3 x 2: a row red, green, blue over a row black, white, a grey. Index 0 is
// black whatever its stored word.
QByteArray sixColours() {
    return qbytes(rleFile(3, 2, {0xF81F, 0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410}, {},
                          {0xFE, 0x01, 0x01, 0xFE, 0x02, 0x01, 0xFE, 0x03, 0x01, // first row
                           0xFF, 0x01, 0xFE, 0x04, 0x01, 0xFE, 0x05, 0x01}));    // second row
}
const quint16 kSixWords[] = {0xF800, 0x07E0, 0x001F, 0x0000, 0xFFFF, 0x8410};

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

quint16 pack565(QRgb p) {
    return static_cast<quint16>(((qRed(p) >> 3) << 11) | ((qGreen(p) >> 2) << 5) | (qBlue(p) >> 3));
}

} // namespace

class SaveTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void bitmapAfterCompressedIs16BitFields();
    void compressedSaveThenBitmapIs24Bit();
    void saveDialogSettingsAndLastName();
    void cancelWritesNothing();
    void replacesWithoutQuestion();
    void nothingToSave();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void failedWriteMidwayKeepsOldFile();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString source_;
};

void SaveTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    source_ = dir_->filePath(QStringLiteral("source.bmp"));
    QVERIFY(apptest::writeFile(source_, sixColours()));
}

void SaveTest::bitmapAfterCompressedIs16BitFields() {
    FakeServices services;
    TForm1 w(services, {source_});
    const QString out = dir_->filePath(QStringLiteral("out.bmp"));
    services.saveAnswers = {out};
    w.SaveBMP->click();
    QVERIFY(services.errors.isEmpty());
    QCOMPARE(w.panelText(0), QStringLiteral("Image saved as BMP"));
    QCOMPARE(w.panelText(1), QStringLiteral("Image 3x2  6 colors"));

    const QByteArray bytes = apptest::readFile(out);
    QVERIFY(bytes.size() >= 66);
    QCOMPARE(bytes.left(2), QByteArray("BM"));
    QCOMPARE(le32(bytes, 2), quint32(bytes.size()));
    QCOMPARE(le16(bytes, 28), quint16(16)); // bits per pixel
    QCOMPARE(le32(bytes, 30), quint32(3));  // BI_BITFIELDS
    const quint32 header = 14 + le32(bytes, 14);
    QVERIFY(header == 54 || header > 66);
    QCOMPARE(le32(bytes, 54), quint32(0xF800));
    QCOMPARE(le32(bytes, 58), quint32(0x07E0));
    QCOMPARE(le32(bytes, 62), quint32(0x001F));
    // Rows bottom-up, each padded to 4 bytes: the pixels are the colour words.
    const quint32 pixels = le32(bytes, 10);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const qsizetype at = pixels + (1 - y) * 8 + x * 2;
            QCOMPARE(le16(bytes, at), kSixWords[y * 3 + x]);
        }
    }
    // Qt's reader gives the same colours back.
    const QImage back(out, "BMP");
    QCOMPARE(back.size(), QSize(3, 2));
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(pack565(back.pixel(i % 3, i / 3)), kSixWords[i]);
    }
}

void SaveTest::compressedSaveThenBitmapIs24Bit() {
    FakeServices services;
    TForm1 w(services, {source_});
    const QString rle = dir_->filePath(QStringLiteral("again.bmp"));
    const QString bmp = dir_->filePath(QStringLiteral("wide.bmp"));
    services.saveAnswers = {rle, bmp};
    w.SaveRLE->click();
    QVERIFY(services.errors.isEmpty());
    QCOMPARE(w.panelText(0), QStringLiteral("Image saved as RLE"));
    // The picture is 24-bit from now on and looks the same.
    QCOMPARE(w.Image1->picture().depth, tarvo::PixelDepth::Rgb24);
    QCOMPARE(w.Image1->picture().image.size(), QSize(3, 2));

    // The file is compressed and decodes to the same colour words.
    const auto decoded = tarvo::rle::RleDecoder().decodeFile(rle.toStdString());
    QVERIFY(decoded.ok());
    QCOMPARE(decoded->width, 3u);
    QCOMPARE(decoded->height, 2u);
    QCOMPARE(decoded->colourCount, 6u);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(decoded->pixels[static_cast<std::size_t>(i)], kSixWords[i]);
    }

    w.Save1->trigger();
    QCOMPARE(w.panelText(0), QStringLiteral("Image saved as BMP"));
    const QByteArray bytes = apptest::readFile(bmp);
    QCOMPARE(bytes.left(2), QByteArray("BM"));
    QCOMPARE(le16(bytes, 28), quint16(24));
    QCOMPARE(le32(bytes, 30), quint32(0)); // BI_RGB
    const quint32 pixels = le32(bytes, 10);
    // Rows bottom-up, three bytes a pixel in blue, green, red order, padded.
    for (int i = 0; i < 6; ++i) {
        const int x = i % 3;
        const int y = i / 3;
        const qsizetype at = pixels + (1 - y) * 12 + x * 3;
        const QRgb p = qRgb(static_cast<uchar>(bytes[at + 2]), static_cast<uchar>(bytes[at + 1]),
                            static_cast<uchar>(bytes[at]));
        QCOMPARE(pack565(p), kSixWords[i]);
    }
}

void SaveTest::saveDialogSettingsAndLastName() {
    FakeServices services;
    TForm1 w(services, {source_});
    const QString first = dir_->filePath(QStringLiteral("first.bmp"));
    services.saveAnswers = {first};
    w.Save1Click();
    w.SaveRLEClick(); // cancelled
    QCOMPARE(services.saveRequests.size(), 2);
    const tarvo::FileDialogRequest& request = services.saveRequests[0];
    QCOMPARE(request.nameFilters, QStringList({"Bitmap (*.bmp)", "All (*)"}));
    QCOMPARE(request.defaultSuffix, QStringLiteral("bmp"));
    QCOMPARE(request.directory, QDir::currentPath());
    QVERIFY(!request.confirmOverwrite);
    QVERIFY(request.selectedFile.isEmpty());
    // One dialog for both saves, keeping the last name chosen.
    QCOMPARE(services.saveRequests[1].selectedFile, first);
}

void SaveTest::cancelWritesNothing() {
    FakeServices services;
    TForm1 w(services, {source_});
    const QStringList before = entries(dir_->path());
    w.Save1Click();
    w.SaveRLEClick();
    QCOMPARE(services.saveRequests.size(), 2);
    QCOMPARE(entries(dir_->path()), before);
    QCOMPARE(w.panelText(0), source_);
    QCOMPARE(w.Image1->picture().depth, tarvo::PixelDepth::Rgb565);
}

void SaveTest::replacesWithoutQuestion() {
    const QString out = dir_->filePath(QStringLiteral("existing.bmp"));
    QVERIFY(apptest::writeFile(out, QByteArray("old contents")));
    FakeServices services;
    TForm1 w(services, {source_});
    services.saveAnswers = {out, out};
    w.SaveRLEClick();
    QCOMPARE(apptest::readFile(out).left(2), QByteArray("RL"));
    w.Save1Click();
    QCOMPARE(apptest::readFile(out).left(2), QByteArray("BM"));
    QVERIFY(services.errors.isEmpty());
    QCOMPARE(entries(dir_->path()), QStringList({"existing.bmp", "source.bmp"}));
}

void SaveTest::nothingToSave() {
    // A missing file enters the loaded state with no picture to save. A
    // Windows bitmap cannot hold no picture: refused, nothing written.
    FakeServices services;
    TForm1 w(services, {dir_->filePath(QStringLiteral("missing.bmp"))});
    QVERIFY(w.SaveBMP->isEnabled());
    const QString out = dir_->filePath(QStringLiteral("empty.bmp"));
    services.saveAnswers = {out, out};
    w.Save1Click();
    QCOMPARE(services.errors.size(), 1);
    QVERIFY(!QFile::exists(out));
    QVERIFY(w.panelText(0).isEmpty());
    // The compressed format's 0 x 0 file: the 12-byte header, palette entry
    // 0 and the 30-byte gap, no pixel stream; it reads back as an empty
    // picture.
    w.SaveRLEClick();
    QCOMPARE(services.errors.size(), 1);
    QCOMPARE(w.panelText(0), QStringLiteral("Image saved as RLE"));
    const QByteArray saved = apptest::readFile(out);
    QCOMPARE(saved.size(), 44);
    const auto decoded = tarvo::rle::RleDecoder{}.decode(
        {reinterpret_cast<const std::uint8_t*>(saved.constData()), std::size_t(saved.size())});
    QVERIFY(decoded.ok());
    QCOMPARE(decoded->width, 0u);
    QCOMPARE(decoded->height, 0u);
}

void SaveTest::failedSaveKeepsOldFile_data() {
    QTest::addColumn<bool>("compressed");
    QTest::newRow("bmp") << false;
    QTest::newRow("rle") << true;
}

void SaveTest::failedSaveKeepsOldFile() {
    QFETCH(bool, compressed);
    const QString folder = dir_->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(folder));
    const QString out = folder + QStringLiteral("/old.bmp");
    QVERIFY(apptest::writeFile(out, QByteArray("the old picture")));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const auto unlock = qScopeGuard([&] {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    });
    FakeServices services;
    TForm1 w(services, {source_});
    services.saveAnswers = {out};
#ifdef Q_OS_UNIX
    // Root writes anywhere: save as an ordinary user (nobody) meanwhile,
    // with the way to the folder open to everyone.
    if (geteuid() == 0) {
        QVERIFY(QFile::setPermissions(
            dir_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadOther | QFileDevice::ExeOther));
        QCOMPARE(seteuid(65534), 0);
        const auto backToRoot = qScopeGuard([] { QVERIFY(seteuid(0) == 0); });
        compressed ? w.SaveRLEClick() : w.Save1Click();
    } else {
        compressed ? w.SaveRLEClick() : w.Save1Click();
    }
#else
    compressed ? w.SaveRLEClick() : w.Save1Click();
#endif
    QCOMPARE(services.errors.size(), 1);
    QVERIFY2(services.errors[0].contains(QDir::toNativeSeparators(out)),
             qPrintable(services.errors[0]));
    QCOMPARE(w.panelText(0), source_);
    QCOMPARE(apptest::readFile(out), QByteArray("the old picture"));
    QCOMPARE(entries(folder), QStringList({"old.bmp"}));
}

void SaveTest::failedWriteMidwayKeepsOldFile() {
#ifdef Q_OS_UNIX
    // A file-size limit makes the write fail after it has begun, for root
    // too: the old file must stay whole and no temporary be left.
    const QString big = dir_->filePath(QStringLiteral("big.bmp"));
    QImage picture(200, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            picture.setPixel(x, y, qRgb(x, y, (x * y) & 0xFF));
        }
    }
    QVERIFY(picture.save(big, "BMP"));
    const QString out = dir_->filePath(QStringLiteral("target.bmp"));
    const QByteArray old("an older picture that must survive");
    QVERIFY(apptest::writeFile(out, old));

    FakeServices services;
    TForm1 w(services, {source_});
    services.openAnswers = {big};
    w.Open1Click();
    QCOMPARE(w.Image1->picture().image.size(), QSize(200, 200));
    const QString status = w.panelText(0);

    struct rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    services.saveAnswers = {out, out};
    w.Save1Click();
    // The picture has more than 3000 colours, so Save RLE asks first; saving
    // every colour is the write the limit stops.
    bool answered = false;
    QTimer::singleShot(0, &w, [&] { answered = apptest::answerMessageBox("Save all colours"); });
    w.SaveRLEClick();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(answered);

    QCOMPARE(services.errors.size(), 2);
    QCOMPARE(w.panelText(0), status);
    QCOMPARE(apptest::readFile(out), old);
    const QStringList left = entries(dir_->path());
    QCOMPARE(left, QStringList({"big.bmp", "source.bmp", "target.bmp"}));
#else
    QSKIP("needs a file-size limit");
#endif
}

QTEST_MAIN(SaveTest)
#include "save_test.moc"
