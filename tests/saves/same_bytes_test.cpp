// One picture saved compressed through every front end with the same choice
// gives the same bytes: the viewer's "Save RLE" (answering its question),
// `tarvo-rle convert` (with --colors 2999 for "reduce"), GIMP's
// file-tarvo-save in a batch run (its keep-all-colours parameter) and the
// web page's module under Node (the calls the page's "Save RLE" makes). A
// picture of more colours than the 3000-entry readers show, reduced, gets at
// most 3000 palette entries everywhere. GIMP and the page's module are left
// out, with a message, where they are not built or installed.
#include "app_test_util.h"

#include "main_window.h"
#include "process_run.h"
#include "save_messages.h"
#include "test_pictures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <map>

namespace {

enum class Choice { Reduce, KeepAll };

struct Picture {
    const char* name;
    int colours; // besides black
};

// The picture of 6,616 colours, and one that fits.
const Picture kPictures[] = {{"many", 6615}, {"few", 40}};

QByteArray fileOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString outName(const char* frontEnd, const Picture& p, Choice c) {
    return QStringLiteral("%1-%2-%3.bmp")
        .arg(QLatin1String(frontEnd), QLatin1String(p.name),
             c == Choice::Reduce ? QStringLiteral("reduce") : QStringLiteral("all"));
}

} // namespace

class SameBytesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyFrontEndWritesTheSameBytes();

private:
    QTemporaryDir dir;
    QString in(const Picture& p) const {
        return dir.filePath(QStringLiteral("%1.bmp").arg(p.name));
    }
    QString out(const char* frontEnd, const Picture& p, Choice c) const {
        return dir.filePath(outName(frontEnd, p, c));
    }
    void viewer(const Picture& p, Choice c);
    void cli(const Picture& p, Choice c);
    bool gimp(QString& why);
    bool page(QString& why);
};

void SameBytesTest::initTestCase() {
    QVERIFY(dir.isValid());
    for (const Picture& p : kPictures)
        QVERIFY(apptest::writeFile(in(p),
                                   apptest::bitmapBytes(tarvo::test::distinctColours(p.colours))));
}

void SameBytesTest::viewer(const Picture& p, Choice c) {
    apptest::FakeServices services;
    TForm1 w(services, {in(p)});
    services.saveAnswers = {out("viewer", p, c)};
    const QString answer = QString::fromUtf8(c == Choice::Reduce ? tarvo::rle::reduceAnswer()
                                                                 : tarvo::rle::keepAllAnswer());
    QTimer::singleShot(0, &w, [answer] { apptest::answerMessageBox(answer); });
    w.SaveRLE->click();
    QVERIFY2(services.errors.isEmpty(), qPrintable(services.errors.join('\n')));
}

void SameBytesTest::cli(const Picture& p, Choice c) {
    QStringList args{QStringLiteral("convert"),
                     QStringLiteral("--to"),
                     QStringLiteral("rle"),
                     QStringLiteral("-q"),
                     QStringLiteral("-o"),
                     out("cli", p, c),
                     in(p)};
    if (c == Choice::Reduce)
        args << QStringLiteral("--colors") << QStringLiteral("2999");
    const auto run = tarvo::test::runProcess(QStringLiteral(TARVO_RLE), args);
    QCOMPARE(run.code, 0);
}

// One GIMP batch run exporting every picture both ways.
bool SameBytesTest::gimp(QString& why) {
#if defined(TARVO_GIMP_EXECUTABLE)
    const QString profile = dir.filePath(QStringLiteral("profile"));
    QDir().mkpath(profile);
    for (const char* folder : {"brushes", "gradients", "palettes", "patterns", "fonts"})
        QDir(profile).mkpath(QLatin1String(folder));
    QFile rc(profile + QStringLiteral("/gimprc"));
    if (!rc.open(QIODevice::WriteOnly))
        return false;
    rc.write("(plug-in-path \"" TARVO_GIMP_PLUGIN_BUILD_DIR ":" TARVO_GIMP_SYSTEM_PLUGIN_DIR
             "\")\n");
    rc.close();
    QString script;
    for (const Picture& p : kPictures)
        for (const Choice c : {Choice::Reduce, Choice::KeepAll})
            script +=
                QStringLiteral("(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"%1\" "
                               "\"%1\"))) (d (car (gimp-image-get-active-drawable image)))) "
                               "(file-tarvo-save RUN-NONINTERACTIVE image d \"%2\" \"%2\" %3 0))\n")
                    .arg(in(p), out("gimp", p, c),
                         c == Choice::Reduce ? QStringLiteral("0") : QStringLiteral("1"));
    QFile file(dir.filePath(QStringLiteral("export.scm")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(script.toUtf8());
    file.close();
    tarvo::test::ProcessOptions options;
    options.environment = {QStringLiteral("HOME=") + dir.path(),
                           QStringLiteral("GIMP2_DIRECTORY=") + profile,
                           QStringLiteral("BABL_INHIBIT_CACHE=1")};
    const auto run = tarvo::test::runProcess(
        QStringLiteral(TARVO_GIMP_EXECUTABLE),
        {QStringLiteral("-i"), QStringLiteral("-d"), QStringLiteral("-f"), QStringLiteral("-b"),
         QStringLiteral("(load \"%1\")").arg(file.fileName()), QStringLiteral("-b"),
         QStringLiteral("(gimp-quit 0)")},
        options);
    if (run.code != 0)
        why = QString::fromLocal8Bit(run.err);
    return true;
#else
    why = QStringLiteral("GIMP or the plug-in not built");
    return false;
#endif
}

// The page's module under Node: the picture's pixels as the page gives a
// canvas's (opaque RGBA), prepared and encoded by the calls of its
// "Save RLE".
bool SameBytesTest::page(QString& why) {
#if defined(TARVO_NODE) && defined(TARVO_WEB_MODULE)
    const QString module = QStringLiteral(TARVO_WEB_MODULE);
    // The web build is a dependency of this test: a module missing here is
    // a fault, not a part left out.
    if (!QFile::exists(module)) {
        why = QStringLiteral("the page's module is missing: ") + module;
        return true;
    }
    // The worker's calls for a canvas's pixels (codec_worker.js: the
    // pipeline's first step, then the encode with the user's answer).
    QString script =
        QStringLiteral("const fs = require('fs');\n"
                       // The module's bytes given, as the page gives its worker the
                       // compiled module: Node's fetch takes no file path.
                       "const wasmBinary = fs.readFileSync('%1'.replace(/\\.js$/, '.wasm'));\n"
                       "require('%1')({ wasmBinary }).then((codec) => {\n"
                       "  const text = (at) => codec.UTF8ToString(at);\n"
                       "  for (const [input, reduce, output] of %2) {\n"
                       "    const rgba = fs.readFileSync(input);\n"
                       "    const w = rgba.readUInt32LE(0), h = rgba.readUInt32LE(4);\n"
                       "    const p = codec._malloc(rgba.length);\n"
                       "    codec.HEAPU8.set(rgba.subarray(8), p);\n"
                       "    const prepared = codec._tarvo_prepare_rgba(p, w, h);\n"
                       "    codec._free(p);\n"
                       "    if (codec._tarvo_prepared_error(prepared) !== 0)\n"
                       "      throw new Error(text(codec._tarvo_prepared_message(prepared)));\n"
                       "    const written = codec._tarvo_encode_prepared(prepared, reduce, 0);\n"
                       "    codec._tarvo_prepared_release(prepared);\n"
                       "    if (codec._tarvo_written_error(written) !== 0)\n"
                       "      throw new Error(text(codec._tarvo_written_message(written)));\n"
                       "    const at = codec._tarvo_written_bytes(written);\n"
                       "    fs.writeFileSync(output, codec.HEAPU8.slice(at, at + "
                       "codec._tarvo_written_size(written)));\n"
                       "    codec._tarvo_written_release(written);\n"
                       "  }\n"
                       "});\n")
            .arg(module);
    QStringList jobs;
    for (const Picture& p : kPictures) {
        // Width, height, then the pixels as the page's canvas gives them.
        const QImage image =
            tarvo::test::distinctColours(p.colours).convertToFormat(QImage::Format_RGBA8888);
        QByteArray rgba;
        const auto w = static_cast<quint32>(image.width()),
                   h = static_cast<quint32>(image.height());
        rgba.append(reinterpret_cast<const char*>(&w), 4)
            .append(reinterpret_cast<const char*>(&h), 4);
        for (int y = 0; y < image.height(); ++y)
            rgba.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
        const QString raw = dir.filePath(QStringLiteral("%1.rgba").arg(p.name));
        if (!apptest::writeFile(raw, rgba))
            return false;
        for (const Choice c : {Choice::Reduce, Choice::KeepAll})
            jobs << QStringLiteral("['%1', %2, '%3']")
                        .arg(raw, c == Choice::Reduce ? QStringLiteral("1") : QStringLiteral("0"),
                             out("page", p, c));
    }
    script.replace(QStringLiteral("%2"), QStringLiteral("[%1]").arg(jobs.join(',')));
    const QString file = dir.filePath(QStringLiteral("page.js"));
    if (!apptest::writeFile(file, script.toUtf8()))
        return false;
    const auto run = tarvo::test::runProcess(QStringLiteral(TARVO_NODE), {file});
    if (run.code != 0)
        why = QString::fromLocal8Bit(run.err);
    return true;
#else
    why = QStringLiteral("no Node.js or no web build");
    return false;
#endif
}

void SameBytesTest::everyFrontEndWritesTheSameBytes() {
    for (const Picture& p : kPictures)
        for (const Choice c : {Choice::Reduce, Choice::KeepAll}) {
            viewer(p, c);
            cli(p, c);
        }
    std::vector<const char*> frontEnds{"viewer"};
    for (const auto& [name, run] :
         {std::pair{"gimp", &SameBytesTest::gimp}, std::pair{"page", &SameBytesTest::page}}) {
        QString why;
        if ((this->*run)(why)) {
            QVERIFY2(why.isEmpty(), qPrintable(why));
            frontEnds.push_back(name);
        } else {
            qInfo("%s left out: %s", name, qPrintable(why));
        }
    }

    for (const Picture& p : kPictures)
        for (const Choice c : {Choice::Reduce, Choice::KeepAll}) {
            const QByteArray expected = fileOf(out("cli", p, c));
            QVERIFY2(expected.size() > 12, qPrintable(outName("cli", p, c)));
            const int entries = apptest::le16(expected, 8);
            if (c == Choice::Reduce)
                QVERIFY(entries <= 3000);
            else
                QCOMPARE(entries, p.colours + 1);
            for (const char* frontEnd : frontEnds)
                QVERIFY2(fileOf(out(frontEnd, p, c)) == expected,
                         qPrintable(outName(frontEnd, p, c)));
        }
}

QTEST_MAIN(SameBytesTest)
#include "same_bytes_test.moc"
