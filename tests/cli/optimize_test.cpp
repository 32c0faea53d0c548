// tarvo-rle convert --smallest and tarvo-rle optimize, run as a program on
// files in a temporary folder: the same pixels in fewer bytes, read in one
// pass, and files that cannot be rewritten safely left as they are.
#include "cli_test_util.h"
#include "rle_test_util.h"
#include "test_pictures.h"

namespace tarvo {
namespace {

using namespace clitest;

// Single pixels and short runs, which the smallest file writes in a byte
// each: today's file of it is larger.
QImage speckled(int width, int height, int seed) {
    QImage img(width, height, QImage::Format_RGB32);
    std::mt19937 rng(static_cast<unsigned>(seed));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, qRgb(static_cast<int>(rng() % 8) * 32, (y * 8) % 256, 64));
    return img;
}

QByteArray bytes(const test::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

TEST_F(CliTest, SmallestWritesFewerBytesOfTheSamePixelsReadInOnePass) {
    QImage alpha = speckled(40, 30, 3).convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x < 40; ++x)
        alpha.setPixel(x, 7, qRgba(10, 200, 10, x % 2 ? 0 : 255));
    ASSERT_TRUE(writeFile(path("rle.bmp"), rleBytes(speckled(64, 48, 1))));
    ASSERT_TRUE(writeFile(path("photo.png"), pngBytes(test::distinctColours(3000))));
    ASSERT_TRUE(writeFile(path("alpha.png"), pngBytes(alpha)));
    const QStringList names{"rle.bmp", "photo.png", "alpha.png"};

    const Outcome today = run(QStringList{"convert", "--to", "rle", "-d", "today"} + names);
    ASSERT_EQ(today.code, 0) << today.err.toStdString();
    const Outcome smallest =
        run(QStringList{"convert", "--to", "rle", "--smallest", "-d", "small"} + names);
    ASSERT_EQ(smallest.code, 0) << smallest.err.toStdString();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString a = path("today/" + name), b = path("small/" + name);
        EXPECT_EQ(wordsOf(b), wordsOf(a));
        EXPECT_LT(readFile(b).size(), readFile(a).size());
        const Outcome info = run({"info", b});
        EXPECT_TRUE(info.out.contains("not realigned")) << info.out.toStdString();
    }
    // Without --smallest the bytes are still those of the viewer's save.
    LoadResult loaded = loadPicture(path("rle.bmp"));
    ASSERT_FALSE(saveCompressed(loaded.picture, path("viewer.bmp")).has_value());
    EXPECT_EQ(readFile(path("today/rle.bmp")), readFile(path("viewer.bmp")));
}

TEST_F(CliTest, OptimizeRewritesOnlyFilesThatShrinkAndLeavesDoubtfulOnesAlone) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool rewritten;
        const char* message; // in the output, for a file left alone
    };
    const std::vector<Case> cases = {
        {"speckled.bmp", rleBytes(speckled(64, 48, 1)), true, "->"},
        {"icon.bmp", rleBytes(test::distinctColours(600)), true, "->"},
        // The search skips three single pixels and the second pass starts at
        // them: the pixels depend on the reader's realignment.
        {"realigned.bmp",
         bytes(test::rleFile(6, 2, {rle::kEntryZeroWord, 0xF800}, {},
                             {0x01, 0x01, 0x01, 0xFE, 0x01, 0x09})),
         false, "realigned"},
        // Five of eight pixels: three stay white.
        {"short.bmp",
         bytes(test::rleFile(4, 2, {rle::kEntryZeroWord, 0xF800}, {}, {0xFE, 0x01, 0x05})), false,
         "places 5 pixels, not its 8"},
        // Index 2 of a two-entry palette: shown black here, but from an
        // earlier picture by the Tarvo software.
        {"past-palette.bmp",
         bytes(test::rleFile(2, 1, {rle::kEntryZeroWord, 0xF800}, {}, {0xFE, 0x02, 0x02})), false,
         "past its 2 entries"},
        // Black at index 1 is opaque black to the Tarvo software; written
        // again it would be index 0, transparent there.
        {"opaque-black.bmp",
         bytes(test::rleFile(2, 1, {rle::kEntryZeroWord, 0x0000}, {}, {0xFE, 0x01, 0x02})), false,
         "black at palette index 1"},
        {"windows.bmp", encodeWindowsBitmap(Picture{pattern(8, 8, 1), PixelDepth::Rgb24}), false,
         "not a Tarvo RLE file"},
    };
    QStringList names;
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(path(c.name), c.bytes));
        names << c.name;
    }
    const Outcome r = run(QStringList{"optimize", "-j", "3"} + names);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QString said = r.out + r.err;
    qint64 saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray now = readFile(path(c.name));
        const QString line = said.split('\n').filter(c.name).value(0);
        EXPECT_TRUE(line.contains(c.message)) << said.toStdString();
        if (!c.rewritten) {
            EXPECT_EQ(now, c.bytes);
            continue;
        }
        EXPECT_LT(now.size(), c.bytes.size());
        saved += c.bytes.size() - now.size();
        const QString before = path(QString("before-") + c.name);
        ASSERT_TRUE(writeFile(before, c.bytes));
        EXPECT_EQ(wordsOf(path(c.name)), wordsOf(before));
        EXPECT_TRUE(run({"info", c.name}).out.contains("not realigned"));
    }
    EXPECT_TRUE(r.out.contains(QStringLiteral("2 of 7 files rewritten; %1 bytes saved").arg(saved)))
        << r.out.toStdString();

    // A second run finds nothing smaller and changes nothing.
    const QByteArray once = readFile(path("speckled.bmp"));
    const Outcome again = run({"optimize", "speckled.bmp"});
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(again.out.contains("left as it is")) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains("0 of 1 files rewritten; 0 bytes saved"));
    EXPECT_EQ(readFile(path("speckled.bmp")), once);
    // The seven files and the two copies made above: no temporary is left.
    EXPECT_EQ(listing().size(), 9) << listing().join(' ').toStdString();
}

TEST_F(CliTest, OptimizeReportsFilesItCannotReadOrWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "permissions are POSIX here";
#endif
    ASSERT_TRUE(writeFile(path("a.bmp"), rleBytes(speckled(64, 48, 2))));
    const Outcome missing = run({"optimize", "a.bmp", "missing.bmp"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains("missing.bmp")) << missing.err.toStdString();
    EXPECT_TRUE(missing.out.contains("1 of 2 files rewritten"));

    // As root, permissions do not stop writes: the program runs as the
    // unprivileged user "nobody" instead, with the folders open to it.
    const bool drop = isRoot();
    ASSERT_TRUE(QFile::setPermissions(
        dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadOther | QFileDevice::ExeOther));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("ro"));
    const QByteArray before = rleBytes(speckled(64, 48, 3));
    ASSERT_TRUE(writeFile(path("ro/b.bmp"), before));
    ASSERT_TRUE(
        QFile::setPermissions(path("ro/b.bmp"), QFileDevice::ReadOwner | QFileDevice::ReadOther));
    ASSERT_TRUE(QFile::setPermissions(path("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                      QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
    const Outcome denied = run({"optimize", "ro/b.bmp"}, drop);
    QFile::setPermissions(path("ro"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (denied.code == 125)
        GTEST_SKIP() << "cannot switch to the user nobody";
    EXPECT_EQ(denied.code, 1);
    EXPECT_TRUE(denied.err.contains("cannot write")) << denied.err.toStdString();
    EXPECT_EQ(readFile(path("ro/b.bmp")), before);
    EXPECT_EQ(listing("ro"), QStringList{"b.bmp"});
}

} // namespace
} // namespace tarvo
