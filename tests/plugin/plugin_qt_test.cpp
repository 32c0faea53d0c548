// The plugin as any other Qt program meets it: QImage, QImageReader and
// QImageWriter with the plugin found on QT_PLUGIN_PATH, no link to it. The
// one source builds against Qt 6 (plugin_qt) and Qt 5 (plugin_qt5), each run
// with the plugin built for its Qt.
#include "colour_words.h"
#include "rle_decoder.h"
#include "rle_encoder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>

#include "plugin_test_util.h"
#include "process_run.h"
#include "sanitizer.h"
#include "test_pictures.h"

#include <cstdio>
#include <optional>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(std::vector<QRgb>)

// An edit a host program makes before it saves.
using Edit = QImage (*)(const QImage&);
Q_DECLARE_METATYPE(Edit)

namespace {

std::span<const std::uint8_t> byteSpan(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

// A picture with runs, single pixels and more colours on some rows than others.
QImage patternImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           (x / 3 + y) % 4 == 0 ? qRgb(0, 0, 0)
                           : x % 5 == 0         ? qRgb(255, 255, 255)
                                                : qRgb(40 * (y % 6), 200, 8 * (x % 30)));
    return image;
}

// The encoder's bytes for `image` taken to 24 bits, as the plugin must write them.
QByteArray encoderBytes(const QImage& image) {
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    const tarvo::rle::Bgr24View view{static_cast<std::uint32_t>(bgr.width()),
                                     static_cast<std::uint32_t>(bgr.height()), bgr.constBits(),
                                     static_cast<std::size_t>(bgr.bytesPerLine())};
    auto encoded = tarvo::rle::RleEncoder::encode(view);
    if (!encoded)
        qFatal("fixture does not encode: %s", encoded.failure().message().c_str());
    return tarvo::test::qbytes(encoded->bytes);
}

// The decoder's pixels in the format's display colours, each channel's low
// bits zero: what every reader we ship must hand out.
std::vector<QRgb> decoderColours(const QByteArray& bytes) {
    auto decoded = tarvo::rle::RleDecoder{}.decode(byteSpan(bytes));
    if (!decoded)
        qFatal("fixture does not decode: %s", decoded.failure().message().c_str());
    std::vector<QRgb> colours;
    for (const tarvo::ColourWord word : decoded->pixels) {
        const tarvo::Rgb c = tarvo::expandColourWord(word);
        colours.push_back(qRgb(c.red, c.green, c.blue));
    }
    return colours;
}

// The pixels of an opaque 32-bit picture; empty for any other layout, so
// that a reader handing out Format_RGB16 (which Qt widens by repeating the
// high bits) fails the comparison.
std::vector<QRgb> imageColours(const QImage& image) {
    std::vector<QRgb> colours;
    if (image.format() != QImage::Format_RGB32)
        return colours;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        colours.insert(colours.end(), row, row + image.width());
    }
    return colours;
}

// The two-pixel file the format's description gives: a 2 x 1 picture whose
// one run paints both pixels with palette entry 1, pure red.
const QByteArray kTwoRedPixels = tarvo::test::qbytes(
    tarvo::test::rleFile(2, 1, {tarvo::rle::kEntryZeroWord, 0xF800}, {}, {0xFE, 0x01, 0x02}));
const std::vector<QRgb> kTwoRedColours{qRgb(248, 0, 0), qRgb(248, 0, 0)};

QByteArray headerOnly(quint16 width, quint16 height) {
    return tarvo::test::qbytes(
        tarvo::test::rleFile(width, height, {tarvo::rle::kEntryZeroWord}, {}, {}));
}

// The 256 x 256 picture of every 5-6-5 colour word, in display colours: one
// colour more than a compressed file's palette holds.
QImage everyColourWord() {
    QImage image(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const tarvo::Rgb c =
                tarvo::expandColourWord(static_cast<tarvo::ColourWord>(y * 256 + x));
            image.setPixel(x, y, qRgb(c.red, c.green, c.blue));
        }
    return image;
}

// The compressed bytes of `image` with straight alpha: a pixel below half
// alpha is index 0, any other its packed colour (no reduction: the pictures
// given hold few colours).
QByteArray wordBytes(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    auto words = tarvo::rle::colourWords(tarvo::rle::Rgba32View{
        static_cast<std::uint32_t>(rgba.width()), static_cast<std::uint32_t>(rgba.height()),
        rgba.constBits(), static_cast<std::size_t>(rgba.bytesPerLine()),
        tarvo::rle::ChannelOrder::Rgba});
    if (!words)
        qFatal("fixture has no colour words");
    auto encoded = tarvo::rle::RleEncoder::encode(tarvo::rle::WordView{
        static_cast<std::uint32_t>(rgba.width()), static_cast<std::uint32_t>(rgba.height()),
        words->data(), static_cast<std::size_t>(rgba.width())});
    if (!encoded)
        qFatal("fixture does not encode: %s", encoded.failure().message().c_str());
    return tarvo::test::qbytes(encoded->bytes);
}

QByteArray pngBytes(const QImage& image) {
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!QImageWriter(&out, "png").write(image))
        qFatal("fixture does not write as PNG");
    return png;
}

// What a save under "bmp" into a QBuffer writes, as lximage-qt saves.
QByteArray savedIntoBuffer(const QImage& image) {
    QByteArray saved;
    QBuffer out(&saved);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "bmp");
    if (!writer.write(image))
        return {};
    return saved;
}

// What a save under "bmp" through a QSaveFile over `path` leaves there, as
// Gwenview saves; nullopt, and the reason in *error, when it fails.
std::optional<QByteArray> savedThroughSaveFile(const QString& path, const QImage& image,
                                               QString* error) {
    QSaveFile file(path);
    QImageWriter writer(&file, "bmp");
    if (!file.open(QIODevice::WriteOnly))
        *error = file.errorString();
    else if (!writer.write(image))
        *error = writer.errorString();
    else if (!file.commit())
        *error = file.errorString();
    else
        return tarvo::test::readFile(path);
    return std::nullopt;
}

// This test program run again as a child, `--child MODE ARGS...`: a save in a
// process of its own, which a hang cannot stop and whose plugin has read
// nothing before. Ends when the child does; a child still running after
// ProcessOptions' two minutes, for a save of a few hundred bytes, hangs.
tarvo::test::ProcessRun runChild(const QStringList& arguments) {
    return tarvo::test::runProcess(QCoreApplication::applicationFilePath(),
                                   QStringList{QStringLiteral("--child")} + arguments);
}

// The child's side. "pipe": a picture saved as BMP to /dev/stdout, a pipe
// that holds data already; the pipe's bytes go to standard error. "fifo
// PATH": the same to a FIFO the child reads. "resave IN OUT": IN read by
// content and saved under "bmp" into a QBuffer, the buffer written to OUT.
// Exits 0 when the save said it succeeded.
int childMain(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    const QString mode = args.value(0);
#ifdef __linux__
    const QImage picture = patternImage(13, 6);
    if (mode == QLatin1String("pipe") || mode == QLatin1String("fifo")) {
        int ends[2] = {-1, -1};
        if (mode == QLatin1String("pipe")) {
            if (::pipe(ends) != 0 || ::write(ends[1], "held data", 9) != 9 ||
                ::dup2(ends[1], STDOUT_FILENO) < 0)
                return 3;
        } else {
            ends[0] = ::open(QFile::encodeName(args.value(1)).constData(), O_RDONLY | O_NONBLOCK);
            if (ends[0] < 0)
                return 3;
        }
        const bool saved = picture.save(
            mode == QLatin1String("pipe") ? QStringLiteral("/dev/stdout") : args.value(1), "BMP");
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            if (::write(STDERR_FILENO, buffer, static_cast<std::size_t>(n)) != n)
                return 3;
        return saved ? 0 : 1;
    }
#endif
    if (mode == QLatin1String("resave")) {
        const QByteArray saved = savedIntoBuffer(QImage(args.value(1)));
        QFile out(args.value(2));
        return !saved.isEmpty() && out.open(QIODevice::WriteOnly) &&
                       out.write(saved) == saved.size()
                   ? 0
                   : 1;
    }
    return 2;
}

} // namespace

class PluginQtTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    QString writeFile(const QString& name, const QByteArray& bytes) {
        return tarvo::test::writeFileOrDie(dir_.filePath(name), bytes);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Without these the plugin was not found and every test below would
        // be testing Qt alone.
        QVERIFY2(QImageReader::supportedImageFormats().contains("tarvo"),
                 "the plugin is not on QT_PLUGIN_PATH");
        QVERIFY(QImageWriter::supportedImageFormats().contains("tarvo"));
        QVERIFY(QImageReader::supportedMimeTypes().contains("image/x-tarvo-rle"));
        QVERIFY(QImageWriter::supportedMimeTypes().contains("image/x-tarvo-rle"));
    }

    void readsCompressedFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::vector<QRgb>>("colours");
        QTest::newRow("two red pixels") << kTwoRedPixels << kTwoRedColours;
        // 0xFFFF and 0x7BEF: Qt's own widening of 5-6-5 repeats each
        // channel's high bits in its low ones, (255, 255, 255) and
        // (123, 125, 123).
        const QByteArray whiteAndGrey = tarvo::test::qbytes(tarvo::test::rleFile(
            2, 1, {tarvo::rle::kEntryZeroWord, 0xFFFF, 0x7BEF}, {}, {0xFE, 0x01, 0x01, 0x02}));
        QTest::newRow("white and grey")
            << whiteAndGrey << std::vector<QRgb>{qRgb(248, 252, 248), qRgb(120, 124, 120)};
        const QByteArray pattern = encoderBytes(patternImage(37, 11));
        QTest::newRow("encoded pattern") << pattern << decoderColours(pattern);
        // Single-pixel tokens before the first run: the decoder realigns.
        const QByteArray literalsFirst = tarvo::test::qbytes(tarvo::test::rleFile(
            3, 2, {tarvo::rle::kEntryZeroWord, 0x07E0}, {}, {0x01, 0x01, 0xFE, 0x01, 0x04}));
        QTest::newRow("stream starts with literals")
            << literalsFirst << decoderColours(literalsFirst);
        // Cut short: the rest of the raster stays as the decoder leaves it.
        const QByteArray truncated = pattern.left(pattern.size() / 2);
        QTest::newRow("truncated") << truncated << decoderColours(truncated);
    }

    // Every route a program takes to a picture gives the decoder's colours:
    // by file name with the .bmp suffix (where Qt would otherwise pick
    // its BMP reader), by content from a buffer, and by the plugin's format.
    void readsCompressedFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(std::vector<QRgb>, colours);
        const QString path = writeFile(QTest::currentDataTag() + QStringLiteral(".bmp"), bytes);

        const QImage byName(path);
        QCOMPARE(byName.format(), QImage::Format_RGB32);
        QCOMPARE(imageColours(byName), colours);

        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("tarvo"));
        QCOMPARE(imageColours(reader.read()), colours);
        QCOMPARE(QImageReader::imageFormat(path), QByteArray("tarvo"));

        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QCOMPARE(imageColours(QImageReader(&buffer).read()), colours);

        QImage byFormat;
        QVERIFY(byFormat.loadFromData(bytes, "tarvo"));
        QCOMPARE(imageColours(byFormat), colours);
    }

    // Size comes from the header: a picture far over the pixel limit (Qt 6's
    // allocation limit; Qt 5 has none, and there the plugin's own applies)
    // still reports its size, then fails to read instead of allocating.
    void sizeFromHeaderAlone() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        QImageReader::setAllocationLimit(256); // megabytes, whatever the environment says
#endif
        QByteArray bytes = headerOnly(65535, 65535);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "tarvo");
        QVERIFY(reader.canRead());
        QCOMPARE(reader.size(), QSize(65535, 65535));
        QCOMPARE(buffer.pos(), 0); // canRead and size only peeked
        QCOMPARE(reader.imageFormat(), QImage::Format_RGB32);
        QVERIFY(reader.read().isNull());
        QCOMPARE(reader.error(), QImageReader::InvalidDataError);
    }

    // A caller that asks for a smaller size gets that size straight from the
    // tokens, and one that asks for the whole picture gets it allocated once.
    // Under an address space of what the test holds and 160 MiB more, a
    // 12-byte file stating 16384 x 16384 reads at 64 x 48 (whole, its raster
    // alone would need 512 MiB), and one stating 8192 x 4096 reads whole into
    // its 128 MiB picture, with no raster beside it. A larger size than the
    // picture's is handed out too, as Qt would scale it.
    void readsAtTheScaledSizeAndAllocatesOnce() {
#if !defined(__linux__) || defined(TARVO_TEST_ASAN)
        QSKIP("address-space limits are tested on Linux, without the sanitizer");
#else
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        QImageReader::setAllocationLimit(1024);
#endif
        struct Case {
            QByteArray bytes;
            QSize scaled;
            QSize expected;
        };
        const Case cases[] = {
            {headerOnly(16384, 16384), QSize(64, 48), QSize(64, 48)},
            {headerOnly(8192, 4096), QSize(), QSize(8192, 4096)},
            {headerOnly(30, 20), QSize(90, 40), QSize(90, 40)},
        };
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        QVERIFY(statm);
        unsigned long pages = 0;
        QCOMPARE(std::fscanf(statm, "%lu", &pages), 1);
        std::fclose(statm);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
        const rlim_t held = rlim_t{pages} * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        rlimit tight = old;
        tight.rlim_cur = held + (rlim_t{160} << 20);
        QCOMPARE(setrlimit(RLIMIT_AS, &tight), 0);
        std::vector<QImage> images;
        for (const Case& c : cases) {
            QByteArray bytes = c.bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "tarvo");
            if (c.scaled.isValid())
                reader.setScaledSize(c.scaled);
            QImage image = reader.read();
            images.push_back(image.size() == c.expected ? image.copy(0, 0, 4, 4) : QImage());
        }
        setrlimit(RLIMIT_AS, &old);
        for (std::size_t i = 0; i < images.size(); ++i) {
            QVERIFY2(!images[i].isNull(), qPrintable(QString::number(i)));
            QCOMPARE(images[i].pixel(1, 1), qRgb(248, 252, 248));
        }
#endif
    }

    // Damaged files give a picture or a failure, never a crash: every prefix
    // of a file, by format and by content.
    void everyPrefixReadsOrFails() {
        const QByteArray file = encoderBytes(patternImage(9, 4));
        for (int length = 0; length <= file.size(); ++length) {
            const QByteArray prefix = file.left(length);
            QImage byFormat;
            const bool read = byFormat.loadFromData(prefix, "tarvo");
            QCOMPARE(read, length >= 12);
            if (!read)
                continue;
            QCOMPARE(byFormat.size(), QSize(9, 4));
            QCOMPARE(imageColours(byFormat), decoderColours(prefix));
            QCOMPARE(imageColours(QImage::fromData(prefix)), decoderColours(prefix));
        }
    }

    void canReadLooksAtTheHeader_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        QTest::newRow("whole header") << headerOnly(3, 2).left(12) << true;
        QTest::newRow("header one byte short") << headerOnly(3, 2).left(11) << false;
        QTest::newRow("lower-case magic")
            << QByteArray("rl").append(headerOnly(3, 2).mid(2)) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void canReadLooksAtTheHeader() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        for (const char* format : {"", "bmp"}) {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, format);
            QCOMPARE(reader.canRead(), readable);
        }
    }

    void writesTheEncodersBytes_data() {
        QTest::addColumn<QImage>("image");
        const QImage pattern = patternImage(300, 7); // runs longer than 255
        QTest::newRow("RGB32") << pattern;
        QTest::newRow("ARGB32") << pattern.convertToFormat(QImage::Format_ARGB32);
        QTest::newRow("Indexed8") << pattern.convertToFormat(QImage::Format_Indexed8);
        QTest::newRow("RGB16") << pattern.convertToFormat(QImage::Format_RGB16);
        QTest::newRow("one pixel") << pattern.copy(0, 0, 1, 1);
        QTest::newRow("read from a compressed file") << QImage::fromData(encoderBytes(pattern));
    }

    void writesTheEncodersBytes() {
        QFETCH(QImage, image);
        const QString path = dir_.filePath(QTest::currentDataTag() + QStringLiteral(".bmp"));
        QImageWriter writer(path, "tarvo");
        QVERIFY2(writer.write(image), qPrintable(writer.errorString()));
        const QByteArray written = tarvo::test::readFile(path);
        QCOMPARE(written, encoderBytes(image));
        // Read back by name: the decoder's colours of what was written.
        QCOMPARE(imageColours(QImage(path)), decoderColours(written));
    }

    void refusesWhatTheFormatCannotHold() {
        QImage wide(65536, 1, QImage::Format_RGB32);
        wide.fill(Qt::red);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tarvo");
        QVERIFY(!writer.write(wide));
        QVERIFY(!QImageWriter(&buffer, "tarvo").write(QImage()));
    }

    // Windows bitmaps stay with Qt: written by its BMP writer whether the
    // format is named or taken from the suffix, and read by its BMP reader.
    void windowsBitmapsStayWithQt() {
        const QImage picture = patternImage(13, 6);
        const QString bySuffix = dir_.filePath("by-suffix.bmp");
        const QString byFormat = dir_.filePath("by-format.bmp");
        QVERIFY(QImageWriter(bySuffix).write(picture));
        QVERIFY(QImageWriter(byFormat, "bmp").write(picture));
        for (const QString& path : {bySuffix, byFormat}) {
            QVERIFY(tarvo::test::readFile(path).startsWith("BM"));
            QImageReader reader(path);
            QCOMPARE(reader.format(), QByteArray("bmp"));
            const QImage read = reader.read();
            QCOMPARE(read.convertToFormat(QImage::Format_RGB32), picture);
        }
        QCOMPARE(QImageReader::imageFormat(bySuffix), QByteArray("bmp"));
    }

    // Host programs save under the format their file's suffix names, "bmp",
    // whatever read the picture: Gwenview reads from a QBuffer naming "bmp"
    // and saves through a QSaveFile, lximage-qt reads from a QBuffer with
    // no format and saves into a QBuffer it then writes out. A picture read
    // from a compressed file, edited and saved so, stays compressed; so does
    // anything saved over a compressed file through a QSaveFile. Ordinary
    // bitmaps are Qt's Windows bitmaps still.
    void hostSavesUnderTheBmpName_data() {
        QTest::addColumn<bool>("compressedSource");
        QTest::addColumn<bool>("saveFile"); // else a QBuffer
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("compressedResult");
        const Edit rotate = [](const QImage& i) { return i.transformed(QTransform().rotate(90)); };
        const Edit mirror = [](const QImage& i) { return i.mirrored(true, false); };
        const Edit crop = [](const QImage& i) { return i.copy(1, 1, 5, 3); };
        const Edit scale = [](const QImage& i) { return i.scaled(26, 12); };
        const Edit argb = [](const QImage& i) { return i.convertToFormat(QImage::Format_ARGB32); };
        QTest::newRow("compressed, rotated, QSaveFile") << true << true << rotate << true;
        QTest::newRow("compressed, rotated, QBuffer") << true << false << rotate << true;
        QTest::newRow("compressed, mirrored, QBuffer") << true << false << mirror << true;
        QTest::newRow("compressed, cropped, QBuffer") << true << false << crop << true;
        QTest::newRow("compressed, scaled, QBuffer") << true << false << scale << true;
        QTest::newRow("compressed, to ARGB32, QBuffer") << true << false << argb << true;
        QTest::newRow("bitmap, rotated, QSaveFile") << false << true << rotate << false;
        QTest::newRow("bitmap, rotated, QBuffer") << false << false << rotate << false;
    }

    void hostSavesUnderTheBmpName() {
        QFETCH(bool, compressedSource);
        QFETCH(bool, saveFile);
        QFETCH(Edit, edit);
        QFETCH(bool, compressedResult);
        const QImage original = patternImage(13, 6);
        QByteArray source = compressedSource ? encoderBytes(original) : [&] {
            QByteArray bmp;
            QBuffer out(&bmp);
            out.open(QIODevice::WriteOnly);
            original.save(&out, "BMP");
            return bmp;
        }();
        const QString path = writeFile(QTest::currentDataTag() + QStringLiteral(".bmp"), source);

        QBuffer in(&source);
        in.open(QIODevice::ReadOnly);
        QImageReader reader(&in, saveFile ? "bmp" : QByteArray());
        const QImage edited = edit(reader.read());
        QVERIFY(!edited.isNull());

        QString error;
        const QByteArray saved =
            saveFile ? savedThroughSaveFile(path, edited, &error).value_or(QByteArray())
                     : savedIntoBuffer(edited);
        QVERIFY2(!saved.isEmpty(), qPrintable(error));
        if (compressedResult) {
            QCOMPARE(saved, encoderBytes(edited));
        } else {
            QVERIFY(saved.startsWith("BM"));
            QImage back;
            QVERIFY(back.loadFromData(saved, "bmp"));
            QCOMPARE(back.convertToFormat(QImage::Format_RGB32),
                     edited.convertToFormat(QImage::Format_RGB32));
        }
    }

    // A picture that never was compressed, saved over a compressed file
    // through a QSaveFile, keeps the file's format; over an ordinary bitmap,
    // or into a new file, it is a Windows bitmap.
    void saveOverAFileKeepsItsFormat_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("compressedResult");
        QTest::newRow("over a compressed file") << encoderBytes(patternImage(4, 4)) << true;
        QTest::newRow("over a bitmap") << QByteArray("BM and the rest") << false;
        QTest::newRow("a new file") << QByteArray() << false;
    }

    void saveOverAFileKeepsItsFormat() {
        QFETCH(QByteArray, before);
        QFETCH(bool, compressedResult);
        const QImage picture = patternImage(9, 5);
        const QString path = dir_.filePath(QTest::currentDataTag() + QStringLiteral(".bmp"));
        if (!before.isEmpty())
            writeFile(QTest::currentDataTag() + QStringLiteral(".bmp"), before);
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(QImageWriter(&file, "bmp").write(picture));
        QVERIFY(file.commit());
        const QByteArray saved = tarvo::test::readFile(path);
        if (compressedResult)
            QCOMPARE(saved, encoderBytes(picture));
        else
            QCOMPARE(QImage::fromData(saved, "bmp").convertToFormat(QImage::Format_RGB32), picture);
    }

    // A save under "bmp" never blocks and never reads where it writes: to
    // /dev/stdout, a pipe that holds data, the data stays and the bitmap
    // follows it; to a FIFO the save ends. (Each runs in a child, which a
    // hang cannot stop.)
    void bmpSavesToPipesNeverBlock_data() {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QByteArray>("before"); // what the pipe held
        QTest::newRow("/dev/stdout, a pipe holding data") << false << QByteArray("held data");
        QTest::newRow("a FIFO") << true << QByteArray();
    }

    void bmpSavesToPipesNeverBlock() {
#ifndef __linux__
        QSKIP("pipes and FIFOs by name are tested on Linux");
#else
        QFETCH(bool, fifo);
        QFETCH(QByteArray, before);
        QStringList arguments{QStringLiteral("pipe")};
        if (fifo) {
            const QString path = dir_.filePath(QStringLiteral("out.fifo"));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            arguments = QStringList{QStringLiteral("fifo"), path};
        }
        const tarvo::test::ProcessRun run = runChild(arguments);
        QVERIFY2(run.ended, "the save did not finish");
        QCOMPARE(run.code, 0);
        QCOMPARE(run.err.left(before.size()), before);
        const QByteArray bitmap = run.err.mid(before.size());
        QVERIFY(bitmap.startsWith("BM"));
        QCOMPARE(QImage::fromData(bitmap, "bmp").convertToFormat(QImage::Format_RGB32),
                 patternImage(13, 6));
#endif
    }

    // A compressed picture edited beyond what its file held still saves,
    // and never leaves the file empty. QImage::save over the file (Qt has
    // emptied it before the plugin is asked) writes the Windows bitmap Qt's
    // own writer writes; through a QSaveFile over it, or into a QBuffer, the
    // picture is written compressed, fitted to the format: more colours
    // than the 3000-entry readers show reduced to at most 3000 entries,
    // alpha below half index 0; and one the format cannot hold at all is
    // Qt's Windows bitmap.
    void editedCompressedPicturesAlwaysSave_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("how");    // "save", "QSaveFile" or "QBuffer"
        QTest::addColumn<QString>("result"); // "bitmap", "words" or "3000 entries"
        const Edit everyColour = [](const QImage& i) {
            QImage out = i.convertToFormat(QImage::Format_RGB32);
            QPainter painter(&out);
            painter.drawImage(0, 0, everyColourWord());
            return out;
        };
        const Edit halfTransparent = [](const QImage& i) {
            QImage out = i.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x) {
                    const QRgb c = out.pixel(x, y);
                    out.setPixel(
                        x, y, qRgba(qRed(c), qGreen(c), qBlue(c), x < out.width() / 2 ? 100 : 200));
                }
            return out;
        };
        // A side the header cannot state: Qt's writer holds it.
        const Edit tooWide = [](const QImage& i) {
            QImage out(65536, 2, QImage::Format_RGB32);
            out.fill(i.pixel(0, 0));
            return out;
        };
        QTest::newRow("every colour word, QImage::save over the file") << everyColour << "save"
                                                                       << "bitmap";
        QTest::newRow("every colour word, QSaveFile over the file") << everyColour << "QSaveFile"
                                                                    << "3000 entries";
        QTest::newRow("half transparent, QSaveFile over the file") << halfTransparent << "QSaveFile"
                                                                   << "words";
        QTest::newRow("half transparent, QBuffer") << halfTransparent << "QBuffer"
                                                   << "words";
        QTest::newRow("65536 wide, QSaveFile over the file") << tooWide << "QSaveFile"
                                                             << "bitmap";
    }

    void editedCompressedPicturesAlwaysSave() {
        QFETCH(Edit, edit);
        QFETCH(QString, how);
        QFETCH(QString, result);
        const QByteArray original = encoderBytes(patternImage(256, 256));
        const QString path = writeFile(QTest::currentDataTag() + QStringLiteral(".bmp"), original);
        const QImage edited = edit(QImage(path));
        QVERIFY(!edited.isNull());

        QByteArray saved;
        QString error;
        if (how == QLatin1String("save")) {
            QVERIFY(edited.save(path, "BMP"));
            saved = tarvo::test::readFile(path);
        } else if (how == QLatin1String("QSaveFile")) {
            saved = savedThroughSaveFile(path, edited, &error).value_or(QByteArray());
            QVERIFY2(!saved.isEmpty(), qPrintable(error));
        } else {
            saved = savedIntoBuffer(edited);
        }
        if (result == QLatin1String("bitmap")) {
            QVERIFY(saved.startsWith("BM"));
            QCOMPARE(QImage::fromData(saved, "bmp").convertToFormat(QImage::Format_RGB32), edited);
        } else if (result == QLatin1String("words")) {
            QCOMPARE(saved, wordBytes(edited));
        } else {
            const auto header = tarvo::rle::RleDecoder::readHeader(byteSpan(saved));
            QVERIFY(header.ok());
            QVERIFY(header->colourCount <= tarvo::rle::kLegacyPaletteLimit);
            QCOMPARE(QImage::fromData(saved).size(), edited.size());
        }
    }

    // More palette entries than the 3000-entry readers show: what the plugin
    // writes compressed, named "tarvo" or under "bmp" over a compressed
    // file, is the bytes `tarvo-rle convert --to rle --colors 2999` writes
    // for the same pixels.
    void reducesToWhatTheReadersShow() {
#ifndef TARVO_RLE_COMMAND
        QSKIP("tarvo-rle is not built");
#else
        const QImage picture = tarvo::test::distinctColours(6616);
        const QString png = writeFile(QStringLiteral("6616.png"), pngBytes(picture));
        const QString cli = dir_.filePath(QStringLiteral("6616-cli.bmp"));
        const tarvo::test::ProcessRun run = tarvo::test::runProcess(
            QStringLiteral(TARVO_RLE_COMMAND),
            {QStringLiteral("convert"), QStringLiteral("--to"), QStringLiteral("rle"),
             QStringLiteral("--colors"), QStringLiteral("2999"), QStringLiteral("-q"), png,
             QStringLiteral("-o"), cli});
        QVERIFY2(run.ended && run.code == 0, run.err.constData());
        const QByteArray expected = tarvo::test::readFile(cli);
        const auto header = tarvo::rle::RleDecoder::readHeader(byteSpan(expected));
        QVERIFY(header.ok());
        QVERIFY(header->colourCount <= tarvo::rle::kLegacyPaletteLimit);

        QByteArray named;
        QBuffer buffer(&named);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(QImageWriter(&buffer, "tarvo").write(picture));
        QCOMPARE(named, expected);

        const QString over =
            writeFile(QStringLiteral("6616.bmp"), encoderBytes(patternImage(4, 4)));
        QString error;
        const std::optional<QByteArray> saved = savedThroughSaveFile(over, picture, &error);
        QVERIFY2(saved, qPrintable(error));
        QCOMPARE(*saved, expected);
#endif
    }

    // Nothing of the reader's travels with a picture: a PNG saved from a
    // compressed picture carries no text of ours.
    void readerLeavesNoMark() {
        const QImage read = QImage::fromData(encoderBytes(patternImage(9, 5)));
        QVERIFY(!read.isNull());
        QCOMPARE(read.textKeys(), QStringList());
        QCOMPARE(QImage::fromData(pngBytes(read), "png").textKeys(), QStringList());
    }

    // Under "bmp" into a QBuffer (lximage-qt's save), a picture comes out
    // compressed only when it was read from a compressed file in the same
    // process, whatever text a PNG carries. Each row reads and saves in a
    // fresh child process, whose plugin has read nothing else; the PNGs carry
    // the text the reader used to set.
    void onlyOurOwnPicturesComeBackCompressed_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("compressedResult");
        QTest::addColumn<bool>("thisProcessToo"); // the same result when saved here
        const QByteArray compressed = encoderBytes(patternImage(13, 6));
        QImage decoded = QImage::fromData(compressed);
        decoded.setText(QStringLiteral("Tarvo source format"), QStringLiteral("RLE"));
        QImage ordinary = patternImage(13, 6);
        ordinary.setText(QStringLiteral("Tarvo source format"), QStringLiteral("RLE"));
        QTest::newRow("a compressed file") << compressed << true << true;
        QTest::newRow("a PNG of its display colours") << pngBytes(decoded) << false << false;
        QTest::newRow("a PNG of ordinary colours") << pngBytes(ordinary) << false << true;
    }

    void onlyOurOwnPicturesComeBackCompressed() {
        QFETCH(QByteArray, input);
        QFETCH(bool, compressedResult);
        QFETCH(bool, thisProcessToo);
        const QString in = writeFile(QTest::currentDataTag() + QStringLiteral(".in"), input);
        const QString out = dir_.filePath(QTest::currentDataTag() + QStringLiteral(".out"));
        const tarvo::test::ProcessRun run = runChild({QStringLiteral("resave"), in, out});
        QVERIFY(run.ended);
        QCOMPARE(run.code, 0);
        const QByteArray saved = tarvo::test::readFile(out);
        if (compressedResult) {
            QCOMPARE(saved, input);
        } else {
            QVERIFY(saved.startsWith("BM"));
            QCOMPARE(QImage::fromData(saved, "bmp").convertToFormat(QImage::Format_RGB32),
                     QImage::fromData(input).convertToFormat(QImage::Format_RGB32));
        }
        // This process has read compressed pictures of these colours: a
        // compressed file comes back compressed here too, and a picture in
        // colours the format cannot hold exactly stays a Windows bitmap.
        if (thisProcessToo)
            QCOMPARE(savedIntoBuffer(QImage::fromData(input)).startsWith("RL"), compressedResult);
    }

    // Named "bmp", compressed content reads through the plugin as long as Qt
    // auto-detects; with auto-detection off, "bmp" is Qt's BMP reader alone.
    void bmpFormatWithAndWithoutAutoDetection() {
        QImage image;
        QVERIFY(image.loadFromData(kTwoRedPixels, "bmp"));
        QCOMPARE(imageColours(image), kTwoRedColours);

        QByteArray bytes = kTwoRedPixels;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "bmp");
        reader.setAutoDetectImageFormat(false);
        QVERIFY(reader.read().isNull());
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    PluginQtTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "plugin_qt_test.moc"
