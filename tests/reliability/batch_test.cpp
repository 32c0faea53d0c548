// tarvo-rle over thousands of files: every file converted, a failure per bad
// file reported while the others go on, and the peak resident set of the
// tool the same for three thousand files as for a hundred.
#include "reliability_util.h"

#include <QTemporaryDir>
#include <QTest>

#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

using namespace reliability;

namespace {

struct Run {
    int exitCode = -1; // -1 when it did not exit normally
    long peakKiB = 0;  // the child's own peak resident set
    QByteArray errors; // what it wrote to stderr
};

// Runs tarvo-rle with `arguments` and waits with wait4(), which gives this
// one child's peak resident set (getrusage would mix all children).
Run runTool(const QStringList& arguments, const QString& errorFile) {
    std::vector<QByteArray> args{QByteArray(TARVO_RLE_PROGRAM)};
    for (const QString& a : arguments)
        args.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray errPath = QFile::encodeName(errorFile);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    Run run;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.peakKiB = usage.ru_maxrss;
    run.errors = readFile(errorFile);
    return run;
}

// A 128 x 128 compressed picture of a few stripes, different for each `i`:
// a small file with a full raster behind it.
QByteArray stripes(int i) {
    QImage image(128, 128, QImage::Format_RGB888);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            image.setPixel(x, y, qRgb((x / 16 + i) * 40 % 256, (y / 32) * 60, i % 256));
    return compressedFile(image);
}

using reliability::kSanitized;

} // namespace

class Batch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QDir().mkpath(dir_.filePath("in"));
        for (int i = 0; i < 3000; ++i) {
            const QString path =
                dir_.filePath(QStringLiteral("in/p%1.bmp").arg(i, 4, 10, QLatin1Char('0')));
            // A few distinct files written once, linked under every name:
            // three thousand inputs without three thousand encodes.
            if (i < 16)
                QVERIFY(writeFile(path, stripes(i)));
            else
                QVERIFY(QFile::link(
                            dir_.filePath(
                                QStringLiteral("in/p%1.bmp").arg(i % 16, 4, 10, QLatin1Char('0'))),
                            path) ||
                        writeFile(path, stripes(i % 16)));
            inputs_.push_back(path);
        }
    }

    void memoryStaysFlat_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("to bmp") << "bmp";
        QTest::newRow("to rle") << "rle";
    }

    void memoryStaysFlat() {
        QFETCH(QString, format);
        long peak[2] = {};
        const qsizetype counts[2] = {100, inputs_.size()};
        for (int k = 0; k < 2; ++k) {
            QTemporaryDir out(dir_.filePath("out-XXXXXX"));
            const Run run =
                runTool(QStringList{"convert", "--to", format, "-q", "-j", "2", "-d", out.path()} +
                            inputs_.mid(0, counts[k]),
                        dir_.filePath("stderr.txt"));
            QVERIFY2(run.exitCode == 0, run.errors.constData());
            QCOMPARE(entries(out.path()).size(), counts[k]);
            peak[k] = run.peakKiB;
        }
        qInfo("tarvo-rle convert --to %s: peak resident set %ld KiB for %lld files, %ld KiB "
              "for %lld",
              qPrintable(format), peak[0], qlonglong(counts[0]), peak[1], qlonglong(counts[1]));
        if (kSanitized)
            QSKIP("peaks not compared under AddressSanitizer (its quarantine keeps freed "
                  "memory)");
        // Each file's pictures come to over 100 KiB; keeping them for 2900
        // more files would add hundreds of MiB. The plan of 3000 jobs
        // (names and messages) is well under the margin.
        QVERIFY2(peak[1] - peak[0] < 16 * 1024,
                 qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(peak[0]).arg(peak[1])));
    }

    // Bad files among good ones: each is reported, the rest converted.
    void badFilesAmongThousands() {
        QStringList batch = inputs_.mid(0, 1000);
        QStringList bad;
        for (int i = 0; i < 1000; i += 100) {
            const QString path = dir_.filePath(QStringLiteral("bad-%1.bmp").arg(i));
            switch (i / 100 % 4) {
            case 0: // missing
                break;
            case 1:
                QVERIFY(writeFile(path, "RL"));
                break;
            case 2: // too large: refused before anything is allocated
                // The header states one palette entry and is all there is.
                QVERIFY(writeFile(
                    path, tarvo::test::qbytes(tarvo::test::rleFile(65535, 65535, {}, {}, {}, 1))));
                break;
            default:
                QDir().mkpath(path);
                break;
            }
            batch[i] = path;
            bad.push_back(path);
        }
        QTemporaryDir out(dir_.filePath("out-XXXXXX"));
        const Run run =
            runTool(QStringList{"convert", "--to", "rle", "-q", "-d", out.path()} + batch,
                    dir_.filePath("stderr.txt"));
        QCOMPARE(run.exitCode, 1);
        for (const QString& path : bad)
            QVERIFY2(run.errors.contains(QFile::encodeName(path)), run.errors.constData());
        QVERIFY2(run.errors.contains("10 of 1000 files failed"), run.errors.constData());
        QCOMPARE(entries(out.path()).size(), 990);
    }

private:
    QTemporaryDir dir_;
    QStringList inputs_;
};

QTEST_MAIN(Batch)
#include "batch_test.moc"
