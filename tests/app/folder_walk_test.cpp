// The folder keys' walk on its own, without a window: which files of the
// shown file's folder it offers, and in what order.
#include "folder_walk.h"

#include "file_access.h"
#include "qt_test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// Writes `names` into `dir`: a name ending in "/" is a folder, one ending in
// ".txt" a text file, one starting "x" a picture of neither kind, one
// starting "empty" an empty file, one starting "rle" a compressed file's
// first bytes; the rest begin as Windows bitmaps do.
void populate(const QTemporaryDir& dir, const QStringList& names) {
    for (const QString& name : names) {
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(dir.path()).mkdir(name.chopped(1)));
            continue;
        }
        QByteArray bytes = "BM>";
        if (name.endsWith(QLatin1String(".txt")))
            bytes = "notes\n";
        else if (name.startsWith(QLatin1Char('x')))
            bytes = "XX a picture of another kind";
        else if (name.startsWith(QLatin1String("empty")))
            bytes.clear();
        else if (name.startsWith(QLatin1String("rle")))
            bytes = "RL\x02";
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
}

} // namespace

class FolderWalkTest : public QObject {
    Q_OBJECT

private slots:
    void offersPictureFilesInOrder_data();
    void offersPictureFilesInOrder();
    void stopsAtTheFirstOpenedAndPassesOverVanished();
    void offersANameThatIsNotUtf8ByItsOwnBytes();
};

void FolderWalkTest::offersPictureFilesInOrder_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("place"); // the shown file; need not be among `files`
    QTest::addColumn<int>("direction");
    QTest::addColumn<QStringList>("offered"); // every file offered, `open` refusing each

    const QStringList numbered{"IMG1.bmp", "img10.bmp", "Img3.bmp", "img2.bmp"};
    QTest::newRow("numbers by value, case aside, forward")
        << numbered << "IMG1.bmp" << +1 << QStringList{"img2.bmp", "Img3.bmp", "img10.bmp"};
    QTest::newRow("numbers by value, case aside, backward")
        << numbered << "img10.bmp" << -1 << QStringList{"Img3.bmp", "img2.bmp", "IMG1.bmp"};
    QTest::newRow("from the middle")
        << numbered << "img2.bmp" << +1 << QStringList{"Img3.bmp", "img10.bmp"};
    QTest::newRow("names equal but for case, forward")
        << QStringList{"same.bmp", "SAME.bmp"} << "SAME.bmp" << +1 << QStringList{"same.bmp"};
    QTest::newRow("names equal but for case, backward")
        << QStringList{"same.bmp", "SAME.bmp"} << "same.bmp" << -1 << QStringList{"SAME.bmp"};
    QTest::newRow("other files and folders skipped")
        << QStringList{"a.bmp", "b.bmp/", "c.bmp", "empty.bmp", "notes.txt", "rle.bmp", "x.bmp"}
        << "a.bmp" << +1 << QStringList{"c.bmp", "rle.bmp"};
    QTest::newRow("any name, by its first bytes")
        << QStringList{"a.bmp", "b.png", "c"} << "a.bmp" << +1 << QStringList{"b.png", "c"};
    QTest::newRow("shown file vanished, forward")
        << QStringList{"1.bmp", "3.bmp"} << "2.bmp" << +1 << QStringList{"3.bmp"};
    QTest::newRow("shown file vanished, backward")
        << QStringList{"1.bmp", "3.bmp"} << "2.bmp" << -1 << QStringList{"1.bmp"};
    QTest::newRow("last") << QStringList{"1.bmp", "2.bmp"} << "2.bmp" << +1 << QStringList{};
    QTest::newRow("first") << QStringList{"1.bmp", "2.bmp"} << "1.bmp" << -1 << QStringList{};
}

void FolderWalkTest::offersPictureFilesInOrder() {
    QFETCH(QStringList, files);
    QFETCH(QString, place);
    QFETCH(int, direction);
    QFETCH(QStringList, offered);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    populate(dir, files);

    QStringList got;
    const bool opened =
        tarvo::stepThroughFolder(dir.filePath(place), direction, [&](const QString& path) {
            got.push_back(QFileInfo(path).fileName());
            return false;
        });
    QCOMPARE(got, offered);
    QVERIFY(!opened);
}

void FolderWalkTest::stopsAtTheFirstOpenedAndPassesOverVanished() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    populate(dir, {"1.bmp", "2.bmp", "3.bmp", "4.bmp", "5.bmp"});

    // 2.bmp does not open, and 3.bmp is removed while it is tried; 4.bmp
    // opens, and the walk ends there.
    QStringList got;
    const bool opened =
        tarvo::stepThroughFolder(dir.filePath("1.bmp"), +1, [&](const QString& path) {
            got.push_back(QFileInfo(path).fileName());
            if (got.size() == 1)
                QFile::remove(dir.filePath("3.bmp"));
            return got.size() == 2;
        });
    QVERIFY(opened);
    QCOMPARE(got, (QStringList{"2.bmp", "4.bmp"}));
}

// A name whose bytes are not UTF-8 is listed and handed on as a path that
// reaches the file by those bytes, in its place in the order.
void FolderWalkTest::offersANameThatIsNotUtf8ByItsOwnBytes() {
    tarvo::test::TemporaryFolder dir;
    QVERIFY(dir.isValid());
    populate(dir, {"a.bmp", "c.bmp"});
    const QByteArray odd = QFile::encodeName(dir.path()) + "/b\xff.bmp";
    {
        std::FILE* f = std::fopen(odd.constData(), "wb");
        QVERIFY(f);
        QCOMPARE(std::fputs("RL", f), 1);
        std::fclose(f);
    }
    QList<QByteArray> got;
    tarvo::stepThroughFolder(dir.filePath("a.bmp"), +1, [&](const QString& path) {
        got.push_back(tarvo::fileNameToBytes(path));
        return false;
    });
    QCOMPARE(got, (QList<QByteArray>{odd, QFile::encodeName(dir.filePath("c.bmp"))}));
}

QTEST_GUILESS_MAIN(FolderWalkTest)
#include "folder_walk_test.moc"
