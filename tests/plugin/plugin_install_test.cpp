// `cmake --install` into a temporary prefix, then the installed pieces as the
// desktop meets them: the prefix's MIME database, which the install built, in
// front of the system's, the
// plugin loaded from the prefix's Qt plugin folder, the icons, the desktop
// entry and the thumbnailer's command line.
#include "rle_encoder.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageIOPlugin>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QPluginLoader>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "plugin_test_util.h"
#include "process_run.h"

namespace {

// A 200 x 50 picture: a red run and a black run on every row.
QByteArray compressedPicture() {
    std::vector<std::uint8_t> bgr(200 * 50 * 3, 0);
    for (std::size_t y = 0; y < 50; ++y)
        for (std::size_t x = 0; x < 120; ++x)
            bgr[(y * 200 + x) * 3 + 2] = 255;
    const auto encoded = tarvo::rle::RleEncoder::encode({200, 50, bgr.data(), 200 * 3});
    if (!encoded)
        qFatal("fixture does not encode");
    return tarvo::test::qbytes(encoded->bytes);
}

// Runs a program to its end; the failure message carries its output.
QString run(const QString& program, const QStringList& arguments) {
    tarvo::test::ProcessOptions options;
    options.mergeChannels = true;
    const tarvo::test::ProcessRun process = tarvo::test::runProcess(program, arguments, options);
    if (!process.ended)
        return program + QStringLiteral(" did not finish");
    if (process.code != 0)
        return program + QStringLiteral(" failed:\n") + QString::fromLocal8Bit(process.out);
    return {};
}

} // namespace

class PluginInstallTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir prefix_;
    QString share_;

    QString writeFile(const QString& name, const QByteArray& bytes) {
        return tarvo::test::writeFileOrDie(prefix_.filePath(name), bytes);
    }

private slots:
    void initTestCase() {
        QVERIFY(prefix_.isValid());
        share_ = prefix_.filePath(QStringLiteral("share"));
        const QString failure = run(QStringLiteral(TARVO_CMAKE_COMMAND),
                                    {QStringLiteral("--install"), QStringLiteral(TARVO_BUILD_DIR),
                                     QStringLiteral("--prefix"), prefix_.path()});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // As after an install into /usr/local: the install step built the
        // prefix's own MIME database, which comes before the system's. Qt
        // 6.4 takes suffix matches from the first database that has any, so
        // an ordinary .bmp keeps its type only because the install put
        // image/bmp's entry into the prefix's database beside ours.
        QVERIFY(QFile::exists(share_ + QStringLiteral("/mime/mime.cache")));
        // Before the first QMimeDatabase.
        qputenv("XDG_DATA_DIRS", (share_ + QStringLiteral(":/usr/share")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", prefix_.filePath(QStringLiteral("no-user-data")).toLocal8Bit());
    }

    void mimeTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        QImage bitmap(5, 4, QImage::Format_RGB32);
        bitmap.fill(Qt::blue);
        QByteArray windows;
        {
            QBuffer buffer(&windows);
            buffer.open(QIODevice::WriteOnly);
            bitmap.save(&buffer, "BMP");
        }
        const QByteArray compressed = compressedPicture();
        QTest::newRow("compressed .bmp") << "c.bmp" << compressed << "image/x-tarvo-rle";
        QTest::newRow("compressed .BMP") << "C2.BMP" << compressed << "image/x-tarvo-rle";
        QTest::newRow("windows .bmp") << "w.bmp" << windows << "image/bmp";
        QTest::newRow("compressed, no suffix") << "c-nosuffix" << compressed << "image/x-tarvo-rle";
        QTest::newRow("windows, no suffix") << "w-nosuffix" << windows << "image/bmp";
    }

    void mimeTypes() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        const QString path = writeFile(name, bytes);
        QCOMPARE(QMimeDatabase().mimeTypeForFile(path).name(), type);
        // xdg-mime, which xdg-open asks, on each of its ways: GIO under
        // GNOME and XFCE, File::MimeInfo's `mimetype` with no desktop set or
        // under LXQt.
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("mimetype")).isEmpty())
            QSKIP("needs xdg-mime (xdg-utils) and mimetype (libfile-mimeinfo-perl)");
        for (const char* desktop : {"", "LXQt", "XFCE", "GNOME"}) {
            tarvo::test::ProcessOptions options;
            for (const char* variable : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                         "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
                options.unset << QString::fromLatin1(variable);
            if (*desktop)
                options.environment
                    << QStringLiteral("XDG_CURRENT_DESKTOP=") + QString::fromLatin1(desktop);
            const tarvo::test::ProcessRun query = tarvo::test::runProcess(
                QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("filetype"), path}, options);
            QVERIFY(query.ended);
            QCOMPARE(QString::fromLocal8Bit(query.out).trimmed() + QStringLiteral(" (") +
                         QString::fromLatin1(desktop) + QLatin1Char(')'),
                     type + QStringLiteral(" (") + QString::fromLatin1(desktop) + QLatin1Char(')'));
        }
    }

    // The prefix's copy of image/bmp is the system's entry: Qt reads the
    // type's details from the first database that has it, and they stay.
    void bitmapTypeKeepsItsDetails() {
        const QMimeType bmp = QMimeDatabase().mimeTypeForName(QStringLiteral("image/bmp"));
        QCOMPARE(bmp.comment(), QStringLiteral("Windows BMP image"));
        QVERIFY(bmp.globPatterns().contains(QStringLiteral("*.dib")));
    }

    void pluginLoadsFromThePrefix() {
        const QString path = prefix_.filePath(QStringLiteral(TARVO_QT_PLUGIN_DIR) +
                                              "/imageformats/libtarvo_imageformat.so");
        QPluginLoader loader(path);
        QVERIFY2(loader.load(), qPrintable(loader.errorString()));
        const QJsonObject meta = loader.metaData().value("MetaData").toObject();
        QCOMPARE(meta.value("Keys").toArray(), QJsonArray({"tarvo"}));
        QCOMPARE(meta.value("MimeTypes").toArray(), QJsonArray({"image/x-tarvo-rle"}));
        auto* plugin = qobject_cast<QImageIOPlugin*>(loader.instance());
        QVERIFY(plugin);

        QByteArray bytes = compressedPicture();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QCOMPARE(plugin->capabilities(&buffer, "bmp"), QImageIOPlugin::CanRead);
        std::unique_ptr<QImageIOHandler> handler(plugin->create(&buffer, "tarvo"));
        QImage image;
        QVERIFY(handler->read(&image));
        QCOMPARE(image.size(), QSize(200, 50));
    }

    void iconsAtEverySize() {
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QImage icon(share_ +
                              QStringLiteral("/icons/hicolor/%1x%1/apps/tarvo-bmp.png").arg(size));
            QCOMPARE(icon.size(), QSize(size, size));
            QVERIFY(icon.hasAlphaChannel());
        }
        QVERIFY(QFile::exists(share_ + "/icons/hicolor/scalable/apps/tarvo-bmp.svg"));
    }

    void desktopEntryValidates() {
        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (validator.isEmpty())
            QSKIP("desktop-file-validate is not installed (desktop-file-utils)");
        const QString entry = share_ + QStringLiteral("/applications/tarvo-bmp.desktop");
        const QString failure = run(validator, {entry});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The thumbnailer's own command line, as a file manager expands it, run
    // against the installed thumbnailer: a PNG within the size, same aspect.
    void thumbnailerCommandLine() {
        const QString program = prefix_.filePath(QStringLiteral("bin/tarvo-rle-thumbnailer"));
        if (!QFile::exists(program))
            QSKIP("tarvo-rle-thumbnailer is not built");
        QSettings entry(share_ + QStringLiteral("/thumbnailers/tarvo-rle.thumbnailer"),
                        QSettings::IniFormat);
        QStringList command =
            entry.value(QStringLiteral("Thumbnailer Entry/Exec")).toString().split(u' ');
        QCOMPARE(command.value(0), QStringLiteral("tarvo-rle-thumbnailer"));
        const QString in = writeFile("thumb-in.bmp", compressedPicture());
        const QString out = prefix_.filePath(QStringLiteral("thumb-out.png"));
        for (QString& word : command) {
            word.replace(QStringLiteral("%s"), QStringLiteral("64"));
            word.replace(QStringLiteral("%i"), in);
            word.replace(QStringLiteral("%o"), out);
        }
        const QString failure = run(program, command.mid(1));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QFile png(out);
        QVERIFY(png.open(QIODevice::ReadOnly));
        QVERIFY(png.peek(8).startsWith("\x89PNG"));
        QCOMPARE(QImage(out).size(), QSize(64, 16));
    }
};

QTEST_GUILESS_MAIN(PluginInstallTest)
#include "plugin_install_test.moc"
