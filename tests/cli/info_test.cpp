// tarvo-rle info: what it says of each kind of file, as text and as JSON.
#include "cli_test_util.h"

namespace tarvo {
namespace {

using namespace clitest;

TEST_F(CliTest, InfoDescribesEachKind) {
    // 4 x 2, gap 0, stream 01 01 01 FE 01 09: the first pass ends inside a
    // row, so the decoder realigns and starts again three bytes earlier.
    ASSERT_TRUE(writeFile(path("realigned.bmp"),
                          QByteArray::fromHex("524C0000060002000200000000F800F8010101FE0109")));
    ASSERT_TRUE(writeFile(path("plain.bmp"), rleBytes(pattern(30, 20, 1))));
    ASSERT_TRUE(writeFile(path("win.bmp"),
                          encodeWindowsBitmap(Picture{pattern(7, 3, 2), PixelDepth::Rgb565})));
    ASSERT_TRUE(writeFile(path("photo.png"), pngBytes(pattern(11, 5, 3))));
    ASSERT_TRUE(
        writeFile(path("huge.bmp"), QByteArray::fromHex("524C0000FFFFFFFF010000001FF8FF00")));
    ASSERT_TRUE(writeFile(path("notes.txt"), "no picture here"));

    const QStringList files = {"realigned.bmp", "plain.bmp", "win.bmp",    "photo.png",
                               "huge.bmp",      "notes.txt", "missing.bmp"};
    // The --max-pixels cap of 1,000,000 is what marks huge.bmp too large, since 65535 × 65535 is
    // far above it; the other pictures are well under it.
    const Outcome text = run(QStringList{"info", "--max-pixels", "1000000"} + files);
    // Exit code 1 is expected because notes.txt and missing.bmp cannot be read; the last check
    // shows a run over readable files exiting 0.
    EXPECT_EQ(text.code, 1);
    // Each file gets one line, in the order given. SkipEmptyParts drops the empty piece after the
    // final newline, so the count equals the number of files.
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), files.size()) << text.out.toStdString();
    EXPECT_EQ(lines[0], "realigned.bmp: Tarvo RLE, 6 × 2, 2 colours, gap 0, stream at 19, "
                        "realigned from 16, fits 3000-entry readers");
    // The colour count of plain.bmp is not pinned down; only the prefix, the gap and the ending
    // are checked.
    EXPECT_TRUE(lines[1].startsWith("plain.bmp: Tarvo RLE, 30 × 20, ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("gap 30")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith("not realigned, fits 3000-entry readers"))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], "win.bmp: Windows bitmap, 7 × 3, 16 bits");
    EXPECT_EQ(lines[3], "photo.png: other picture, 11 × 5");
    // Only the start is checked: a too-large file reports its size, colours and gap but no stream
    // position. The JSON check of streamStart below confirms this.
    EXPECT_TRUE(lines[4].startsWith("huge.bmp: Tarvo RLE, 65535 × 65535, 1 colours, gap 0, too "
                                    "large"))
        << lines[4].toStdString();
    EXPECT_TRUE(lines[5].startsWith("notes.txt: unreadable: not a picture"));
    EXPECT_EQ(lines[6], "missing.bmp: unreadable: the file does not exist");

    // The same files and cap, now as a single JSON array with one object per file, in argument
    // order.
    const Outcome json = run(QStringList{"info", "--json", "--max-pixels", "1000000"} + files);
    EXPECT_EQ(json.code, 1);
    QJsonParseError error;
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8(), &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    ASSERT_EQ(array.size(), files.size());
    const QJsonObject realigned = array[0].toObject();
    EXPECT_EQ(realigned["file"].toString(), "realigned.bmp");
    EXPECT_EQ(realigned["kind"].toString(), "compressed");
    EXPECT_EQ(realigned["width"].toInt(), 6);
    EXPECT_EQ(realigned["height"].toInt(), 2);
    EXPECT_EQ(realigned["colourCount"].toInt(), 2);
    EXPECT_EQ(realigned["gapLength"].toInt(), 0);
    EXPECT_EQ(realigned["streamStart"].toInt(), 19);
    EXPECT_TRUE(realigned["realigned"].toBool());
    EXPECT_EQ(realigned["restartOffset"].toInt(), 16);
    const QJsonObject plain = array[1].toObject();
    EXPECT_EQ(plain["gapLength"].toInt(), 30);
    EXPECT_FALSE(plain["realigned"].toBool());
    // restartOffset appears only for a realigned stream, while realigned itself is always present
    // for compressed files.
    EXPECT_FALSE(plain.contains("restartOffset"));
    const QJsonObject win = array[2].toObject();
    EXPECT_EQ(win["kind"].toString(), "windows-bitmap");
    EXPECT_EQ(win["bitDepth"].toInt(), 16);
    // colourCount belongs only to compressed files; a Windows bitmap reports bitDepth instead.
    EXPECT_FALSE(win.contains("colourCount"));
    EXPECT_EQ(array[3].toObject()["kind"].toString(), "other-picture");
    const QJsonObject huge = array[4].toObject();
    EXPECT_EQ(huge["kind"].toString(), "compressed");
    EXPECT_TRUE(huge["tooLarge"].toBool());
    EXPECT_EQ(huge["width"].toInt(), 65535);
    EXPECT_FALSE(huge.contains("streamStart"));
    // The unreadable entries, notes.txt and missing.bmp, carry a non-empty error message and no
    // size fields.
    for (int i : {5, 6}) {
        EXPECT_EQ(array[i].toObject()["kind"].toString(), "unreadable");
        EXPECT_FALSE(array[i].toObject()["error"].toString().isEmpty());
        EXPECT_FALSE(array[i].toObject().contains("width"));
    }
    // Two readable files and no size cap give exit code 0.
    EXPECT_EQ(run({"info", "plain.bmp", "win.bmp"}).code, 0);
}

} // namespace
} // namespace tarvo
