// Thumbnails of both programs: tarvo-rle thumbnail and tarvo-rle-thumbnailer
// (the program the desktop's thumbnailer entry runs), on files in a temporary
// folder.
#include "cli_test_util.h"

namespace tarvo {
namespace {

using namespace clitest;

// A thumbnail to make: the picture, the -s value, the size it must have.
struct ThumbnailCase {
    const char* in;
    const char* size;
    QSize expected;
};

TEST_F(CliTest, ThumbnailFitsTheSizeAndKeepsTheAspect) {
    QImage green(300, 120, QImage::Format_RGB32);
    green.fill(qRgb(0, 252, 0));
    ASSERT_TRUE(writeFile(path("rle.bmp"), rleBytes(green)));
    ASSERT_TRUE(writeFile(path("tall.bmp"),
                          encodeWindowsBitmap(Picture{pattern(50, 200, 1), PixelDepth::Indexed8})));
    ASSERT_TRUE(writeFile(path("small.png"), pngBytes(pattern(10, 5, 2))));
    ASSERT_TRUE(writeFile(path("thin.bmp"), rleBytes(pattern(1000, 3, 3))));

    for (const ThumbnailCase& c :
         {ThumbnailCase{"rle.bmp", "64", {64, 26}}, ThumbnailCase{"tall.bmp", "100", {25, 100}},
          ThumbnailCase{"small.png", "64", {10, 5}}, ThumbnailCase{"thin.bmp", "100", {100, 1}},
          ThumbnailCase{"rle.bmp", "300", {300, 120}}}) {
        const Outcome r = run({"thumbnail", "-s", c.size, c.in, "thumb.png"});
        ASSERT_EQ(r.code, 0) << c.in << r.err.toStdString();
        QImage thumb;
        ASSERT_TRUE(thumb.load(path("thumb.png"), "PNG")) << c.in;
        EXPECT_EQ(thumb.size(), c.expected) << c.in;
    }
    ASSERT_EQ(run({"thumbnail", "-s", "64", "rle.bmp", "thumb.png"}).code, 0);
    QImage thumb(path("thumb.png"), "PNG");
    EXPECT_EQ(thumb.pixel(10, 10), qRgb(0, 252, 0));

    ASSERT_TRUE(writeFile(path("notes.txt"), "nothing"));
    for (const QStringList& args :
         {QStringList{"thumbnail", "-s", "64", "missing.bmp", "t.png"},
          QStringList{"thumbnail", "-s", "64", "notes.txt", "t.png"},
          QStringList{"thumbnail", "-s", "64", "rle.bmp", "notes.txt/t.png"},
          QStringList{"thumbnail", "-s", "64", "rle.bmp", "rle.bmp"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("tarvo-rle: ")) << r.err.toStdString();
    }
    EXPECT_EQ(readFile(path("rle.bmp")), rleBytes(green));
    EXPECT_FALSE(QFile::exists(path("t.png")));
}

// A caller such as tumbler creates the output file, keeps its own handle and
// reads the thumbnail back through it: the thumbnail must land in that file,
// not in a new one renamed over its name. Both programs, for a compressed
// file and for a Windows bitmap (which the thumbnailer hands to tarvo-rle).
TEST_F(CliTest, ThumbnailIsWrittenIntoTheFileTheCallerHolds) {
    ASSERT_TRUE(writeFile(path("rle.bmp"), rleBytes(pattern(300, 120, 1))));
    ASSERT_TRUE(writeFile(path("win.bmp"),
                          encodeWindowsBitmap(Picture{pattern(300, 120, 2), PixelDepth::Rgb24})));
    for (const QString& exe : {program(), thumbnailer()})
        for (const char* in : {"rle.bmp", "win.bmp"}) {
            const QString what = QFileInfo(exe).fileName() + " " + in;
            QFile held(path("held.png"));
            ASSERT_TRUE(held.open(QIODevice::ReadWrite | QIODevice::Truncate));
            held.write("stale bytes that the thumbnail must replace");
            held.flush();
            QStringList args{"-s", "64", in, "held.png"};
            if (exe == program())
                args.prepend("thumbnail");
            const Outcome r = tarvo(args, dir_.path(), false, exe);
            ASSERT_EQ(r.code, 0) << what.toStdString() << r.err.toStdString();
            ASSERT_TRUE(held.seek(0));
            const QByteArray back = held.readAll();
            EXPECT_TRUE(back.startsWith("\x89PNG\r\n\x1a\n")) << what.toStdString();
            QImage thumb;
            EXPECT_TRUE(thumb.loadFromData(back, "PNG")) << what.toStdString();
            EXPECT_EQ(thumb.size(), QSize(64, 26)) << what.toStdString();
            held.close();
            ASSERT_TRUE(QFile::remove(path("held.png")));
        }
    EXPECT_EQ(listing(), (QStringList{"rle.bmp", "win.bmp"}));
}

// tarvo-rle-thumbnailer reads compressed files without Qt and hands every
// other file to tarvo-rle: either way its PNG is byte for byte the one
// tarvo-rle writes, and its failures are tarvo-rle's.
TEST_F(CliTest, ThumbnailerWritesWhatTarvoRleWrites) {
    // 6 x 2 realigned from the literals; 4 x 2 with a stream that stops
    // short at column 1 of its second row (so not realigned), white past it.
    ASSERT_TRUE(writeFile(path("realigned.bmp"),
                          QByteArray::fromHex("524C0000060002000200000000F800F8010101FE0109")));
    ASSERT_TRUE(writeFile(path("short.bmp"),
                          QByteArray::fromHex("524C0000040002000200000000F800F8FE0105")));
    ASSERT_TRUE(writeFile(path("wide.bmp"), rleBytes(pattern(1000, 37, 3))));
    ASSERT_TRUE(writeFile(path("tall.bmp"), rleBytes(pattern(21, 400, 4))));
    ASSERT_TRUE(writeFile(path("empty.bmp"), emptyCompressed(5000, 3000)));
    ASSERT_TRUE(writeFile(path("win.bmp"),
                          encodeWindowsBitmap(Picture{pattern(90, 60, 5), PixelDepth::Rgb565})));
    ASSERT_TRUE(writeFile(path("photo.png"), pngBytes(pattern(90, 60, 6))));
    for (const ThumbnailCase& c :
         {ThumbnailCase{"realigned.bmp", "64", {6, 2}}, ThumbnailCase{"short.bmp", "64", {4, 2}},
          ThumbnailCase{"wide.bmp", "128", {128, 5}}, ThumbnailCase{"wide.bmp", "7", {7, 1}},
          ThumbnailCase{"tall.bmp", "100", {5, 100}}, ThumbnailCase{"empty.bmp", "256", {256, 154}},
          ThumbnailCase{"win.bmp", "32", {32, 21}}, ThumbnailCase{"photo.png", "32", {32, 21}}}) {
        const std::string what = std::string(c.in) + " -s " + c.size;
        const Outcome ours = run({"thumbnail", "-s", c.size, c.in, "ours.png"});
        ASSERT_EQ(ours.code, 0) << what << ours.err.toStdString();
        const Outcome fast =
            tarvo({"--size", c.size, c.in, "fast.png"}, dir_.path(), false, thumbnailer());
        ASSERT_EQ(fast.code, 0) << what << fast.err.toStdString();
        EXPECT_EQ(readFile(path("fast.png")), readFile(path("ours.png"))) << what;
        EXPECT_EQ(QImage(path("fast.png"), "PNG").size(), c.expected) << what;
    }
    // The display colours: red is 248, 0, 0 and white 248, 252, 248.
    ASSERT_EQ(tarvo({"-s", "64", "short.bmp", "short.png"}, dir_.path(), false, thumbnailer()).code,
              0);
    const QImage s(path("short.png"), "PNG");
    EXPECT_EQ(s.pixel(0, 0), qRgb(248, 0, 0));
    EXPECT_EQ(s.pixel(3, 0), qRgb(248, 0, 0));
    EXPECT_EQ(s.pixel(0, 1), qRgb(248, 0, 0));
    EXPECT_EQ(s.pixel(1, 1), qRgb(248, 252, 248));
    EXPECT_EQ(s.pixel(3, 1), qRgb(248, 252, 248));

    ASSERT_TRUE(writeFile(path("notes.txt"), "nothing"));
    ASSERT_TRUE(writeFile(path("zero.bmp"), emptyCompressed(0, 7)));
    struct Failing {
        QStringList args;
        int code;
        const char* says;
    };
    for (const Failing& f :
         {Failing{{"-s", "64", "missing.bmp", "t.png"}, 1, "does not exist"},
          Failing{{"-s", "64", "notes.txt", "t.png"}, 1, "not a picture"},
          Failing{{"-s", "64", "zero.bmp", "t.png"}, 1, "no pixels (0 × 7)"},
          Failing{{"-s", "64", "--max-pixels", "1000", "wide.bmp", "t.png"},
                  1,
                  "more than the limit of 1000 pixels"},
          Failing{{"-s", "64", "wide.bmp", "wide.bmp"}, 1, "would replace its picture"},
          Failing{{"-s", "64", "wide.bmp", "no-folder/t.png"}, 1, "cannot write no-folder/t.png"},
          Failing{{"-s", "0", "wide.bmp", "t.png"}, 2, "-s needs a number"},
          Failing{{"wide.bmp", "t.png"}, 2, "-s SIZE is required"},
          Failing{{"-s", "64", "wide.bmp"}, 2, "one input and one output"},
          Failing{{"--bogus", "-s", "64", "wide.bmp", "t.png"}, 2, "bogus"}}) {
        const std::string what = f.args.join(' ').toStdString();
        const Outcome ours = run(QStringList{"thumbnail"} + f.args);
        const Outcome fast = tarvo(f.args, dir_.path(), false, thumbnailer());
        EXPECT_EQ(ours.code, f.code) << what << ours.err.toStdString();
        EXPECT_EQ(fast.code, f.code) << what << fast.err.toStdString();
        EXPECT_TRUE(ours.err.contains(QString::fromUtf8(f.says))) << what << ours.err.toStdString();
        EXPECT_TRUE(fast.err.contains(QString::fromUtf8(f.says))) << what << fast.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path("t.png")));
    EXPECT_EQ(readFile(path("wide.bmp")), rleBytes(pattern(1000, 37, 3)));
}

// Where no thread can start, no thumbnail waits for one (Qt's smooth scaling
// and its large conversions run on its thread pool and wait for ever then),
// and under a 96 MiB address space the compressed files of any size still
// get their thumbnail and their info: neither needs the picture's raster.
TEST_F(CliTest, ThumbnailsWhereThreadsCannotStartAndMemoryIsTight) {
    // The sanitizer's shadow memory needs terabytes of address space.
    if (test::kUnderAddressSanitizer)
        GTEST_SKIP() << "the sanitizer needs more address space than the limits leave";
    ASSERT_TRUE(writeFile(path("rle.bmp"), rleBytes(pattern(2048, 2048, 1))));
    ASSERT_TRUE(writeFile(path("win16.bmp"), encodeWindowsBitmap(Picture{pattern(2048, 2048, 2),
                                                                         PixelDepth::Rgb565})));
    ASSERT_TRUE(writeFile(path("win24.bmp"),
                          encodeWindowsBitmap(Picture{pattern(2048, 2048, 3), PixelDepth::Rgb24})));
    QImage alpha = pattern(2048, 2048, 4).convertToFormat(QImage::Format_ARGB32);
    alpha.fill(qRgba(10, 200, 30, 128));
    ASSERT_TRUE(writeFile(path("alpha.png"), pngBytes(alpha)));
    // 65535 x 65535: a full decode would need 8 GiB.
    ASSERT_TRUE(writeFile(path("huge.bmp"), emptyCompressed(65535, 65535)));

    const rlim_t GiB = rlim_t{1} << 30;
    for (const char* in : {"rle.bmp", "win16.bmp", "win24.bmp", "alpha.png"}) {
        for (const QString& exe : {program(), thumbnailer()}) {
            QStringList args{"-s", "64", in, "t.png"};
            if (exe == program())
                args.prepend("thumbnail");
            const std::string what = QFileInfo(exe).fileName().toStdString() + " " + in;
            const Outcome r = runLimited(exe, args, dir_.path(), GiB, 2 * GiB);
            ASSERT_EQ(r.code, 0) << what << ": " << r.err.toStdString();
            EXPECT_EQ(QImage(path("t.png"), "PNG").size(), QSize(64, 64)) << what;
        }
    }
    EXPECT_EQ(QImage(path("t.png"), "PNG").pixel(5, 5), qRgba(10, 200, 30, 128));

    const rlim_t tight = rlim_t{96} << 20;
    const rlim_t stack = rlim_t{8} << 20;
    const QStringList bigLimit{"--max-pixels", "5000000000"};
    for (const QStringList& args :
         {QStringList{"thumbnail", "-s", "64", "rle.bmp", "t.png"},
          QStringList{"thumbnail", "-s", "256", "huge.bmp", "t.png"} + bigLimit,
          QStringList{"info", "huge.bmp"} + bigLimit}) {
        const Outcome r = runLimited(program(), args, dir_.path(), tight, stack);
        EXPECT_EQ(r.code, 0) << args.join(' ').toStdString() << ": " << r.err.toStdString();
        if (args[0] == "info") {
            EXPECT_EQ(r.out, "huge.bmp: Tarvo RLE, 65535 × 65535, 0 colours, gap 0, stream at 12, "
                             "not realigned, fits 3000-entry readers\n");
        }
    }
    EXPECT_EQ(QImage(path("t.png"), "PNG").size(), QSize(256, 256));
    EXPECT_EQ(QImage(path("t.png"), "PNG").pixel(100, 100), qRgb(248, 252, 248));
}

// Outputs that would cost a file: the input itself under a hard link's other
// name (compressed, and a Windows bitmap, which the thumbnailer hands to
// tarvo-rle), a dangling link planted at OUT, and a file-size limit that
// stops the write half-way. Both thumbnail programs refuse the first two as
// convert does and leave no partial PNG after the third: a new file is
// removed, a given one emptied.
TEST_F(CliTest, ThumbnailsLoseNoFileThroughLinksOrLimits) {
    const QByteArray rle = rleBytes(pattern(40, 30, 1));
    const QByteArray win = encodeWindowsBitmap(Picture{pattern(40, 30, 2), PixelDepth::Rgb24});
    ASSERT_TRUE(writeFile(path("rle.bmp"), rle));
    ASSERT_TRUE(writeFile(path("win.bmp"), win));
    ASSERT_EQ(::link(QFile::encodeName(path("rle.bmp")), QFile::encodeName(path("rle-link.png"))),
              0);
    ASSERT_EQ(::link(QFile::encodeName(path("win.bmp")), QFile::encodeName(path("win-link.png"))),
              0);
    ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("elsewhere"));
    ASSERT_TRUE(QFile::link("../elsewhere/planted.png", path("out/t.png")));
    // Noise, so that its PNG is far over the file-size limit.
    QImage noise(600, 600, QImage::Format_RGB32);
    std::mt19937 random(26);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, static_cast<QRgb>(random()) | 0xFF000000u);
    ASSERT_TRUE(writeFile(path("noise.bmp"), rleBytes(noise)));

    struct Case {
        QStringList args;
        const char* says;
    };
    for (const QString& exe : {program(), thumbnailer()}) {
        for (const Case& c : {Case{{"-s", "64", "rle.bmp", "rle-link.png"}, "would replace"},
                              Case{{"-s", "64", "win.bmp", "win-link.png"}, "would replace"},
                              Case{{"-s", "64", "rle.bmp", "out/t.png"}, "dangling symlink"},
                              Case{{"-s", "64", "win.bmp", "out/t.png"}, "dangling symlink"}}) {
            Hostile h;
            h.exe = exe;
            const QStringList args = exe == program() ? QStringList{"thumbnail"} + c.args : c.args;
            const std::string what =
                QFileInfo(exe).fileName().toStdString() + " " + c.args.join(' ').toStdString();
            const Finished f = runHostile(args, dir_.path(), h);
            ASSERT_TRUE(f.ended) << what;
            EXPECT_EQ(f.outcome.code, 1) << what << f.outcome.err.toStdString();
            EXPECT_TRUE(f.outcome.err.contains(c.says)) << what << f.outcome.err.toStdString();
        }
        EXPECT_EQ(readFile(path("rle.bmp")), rle);
        EXPECT_EQ(readFile(path("win.bmp")), win);
        EXPECT_TRUE(listing("elsewhere").isEmpty());
        EXPECT_TRUE(QFileInfo(path("out/t.png")).isSymLink());

        Hostile limited;
        limited.exe = exe;
        limited.limit = RLIMIT_FSIZE;
        limited.limitValue = 100 * 1024;
        ASSERT_TRUE(writeFile(path("old.png"), "a thumbnail from before"));
        for (const QString& out : {QString("new.png"), QString("old.png")}) {
            QStringList args{"-s", "600", "noise.bmp", out};
            if (exe == program())
                args.prepend("thumbnail");
            const std::string what =
                QFileInfo(exe).fileName().toStdString() + " " + out.toStdString();
            const Finished f = runHostile(args, dir_.path(), limited);
            ASSERT_TRUE(f.ended) << what;
            EXPECT_EQ(f.outcome.code, 1) << what << f.outcome.err.toStdString();
            EXPECT_TRUE(f.outcome.err.contains("cannot write " + out + ": File too large"))
                << what << f.outcome.err.toStdString();
        }
        EXPECT_FALSE(QFile::exists(path("new.png")));
        EXPECT_EQ(QFileInfo(path("old.png")).size(), 0);
    }
}

// Files that state more than they hold, or hold more than they state, cost
// no more than the picture they state can use, under a 96 MiB address space:
// info of a 64-byte top-down run-length bitmap reads its header alone (Qt
// states the height negative, as the file does); info and both thumbnail
// programs read a 3 GiB sparse compressed file only as far as its 64 x 64
// picture can use, and one stating 16384 x 16384 through all of the 1.88 GB
// its picture can use, a window at a time. And a good bitmap whose picture does not fit is said to
// need more memory, not to be some other kind of file.
TEST_F(CliTest, HostileSizesCostOnlyWhatThePictureStates) {
    if (test::kUnderAddressSanitizer)
        GTEST_SKIP() << "the sanitizer needs more address space than the limits leave";
    // 16384 x -16384, a two-entry palette and the stream 00 01 (end of
    // picture): 14 + 40 + 8 + 2 bytes.
    auto topDown = [](std::uint16_t bits, std::uint32_t compression) {
        QByteArray b("BM");
        auto u16 = [&b](std::uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
        auto u32 = [&](std::uint32_t v) {
            u16(static_cast<std::uint16_t>(v & 0xFFFF));
            u16(static_cast<std::uint16_t>(v >> 16));
        };
        for (std::uint32_t v : {64u, 0u, 62u, 40u, 16384u, std::uint32_t(-16384)})
            u32(v);
        u16(1);
        u16(bits);
        for (std::uint32_t v : {compression, 2u, 2835u, 2835u, 2u, 0u, 0u, 0x00FFFFFFu})
            u32(v);
        u16(0x0100);
        return b;
    };
    ASSERT_TRUE(writeFile(path("rle8.bmp"), topDown(8, 1)));
    ASSERT_TRUE(writeFile(path("rle4.bmp"), topDown(4, 2)));
    {
        QFile sparse(path("sparse.bmp"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        sparse.write(QByteArray::fromHex("524C00004000400001000000"));
        ASSERT_TRUE(sparse.resize(qint64{3} << 30));
    }
    // 16384 x 16384, no palette, the stream one black pixel and then zeros
    // up to the usable size, 1.88 GB of a 4 KiB sparse file: one pass reads
    // it all (it is 1.6 GB past the last row, and realigns), a window at a
    // time.
    const std::uint64_t usable = 12 + 65536 + 7 * std::uint64_t{16384} * 16384;
    {
        QFile stated(path("stated.bmp"));
        ASSERT_TRUE(stated.open(QIODevice::WriteOnly));
        stated.write(QByteArray::fromHex("524C00000040004000000000FF01"));
        ASSERT_TRUE(stated.resize(static_cast<qint64>(usable)));
    }
    const std::uint64_t restart = 12 + (usable - 13) - std::uint64_t{16384} * 16384;
    const rlim_t tight = rlim_t{96} << 20;
    const rlim_t stack = rlim_t{8} << 20;
    struct Case {
        QString exe;
        QStringList args;
        QString out;
    };
    for (const Case& c :
         {Case{
              program(), {"info", "rle8.bmp"}, "rle8.bmp: Windows bitmap, 16384 × 16384, 8 bits\n"},
          Case{
              program(), {"info", "rle4.bmp"}, "rle4.bmp: Windows bitmap, 16384 × 16384, 4 bits\n"},
          Case{program(),
               {"info", "sparse.bmp"},
               "sparse.bmp: Tarvo RLE, 64 × 64, 1 colours, gap 0, stream at 94222, "
               "not realigned, fits 3000-entry readers\n"},
          Case{program(), {"thumbnail", "-s", "32", "sparse.bmp", "t.png"}, ""},
          Case{thumbnailer(), {"-s", "32", "sparse.bmp", "t.png"}, ""},
          Case{program(),
               {"info", "stated.bmp"},
               QString("stated.bmp: Tarvo RLE, 16384 × 16384, 0 colours, gap 0, stream at 12, "
                       "realigned from %1, fits 3000-entry readers\n")
                   .arg(restart)},
          Case{program(), {"thumbnail", "-s", "128", "stated.bmp", "black.png"}, ""},
          Case{thumbnailer(), {"-s", "128", "stated.bmp", "black2.png"}, ""}}) {
        const std::string what = c.args.join(' ').toStdString();
        const Outcome r = runLimited(c.exe, c.args, dir_.path(), tight, stack);
        EXPECT_EQ(r.code, 0) << what << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, c.out) << what;
    }
    EXPECT_EQ(QImage(path("t.png"), "PNG").pixel(5, 5), qRgb(248, 252, 248));
    for (const char* made : {"black.png", "black2.png"}) {
        const QImage black(path(made), "PNG");
        EXPECT_EQ(black.size(), QSize(128, 128)) << made;
        EXPECT_EQ(black.pixel(70, 70), qRgb(0, 0, 0)) << made;
    }

    ASSERT_TRUE(writeFile(path("big24.bmp"),
                          encodeWindowsBitmap(Picture{pattern(3000, 3000, 1), PixelDepth::Rgb24})));
    const Outcome big =
        runLimited(program(), {"convert", "--to", "bmp", "-o", "x.bmp", "big24.bmp"}, dir_.path(),
                   120000000, stack);
    EXPECT_EQ(big.code, 1);
    EXPECT_TRUE(big.err.contains("big24.bmp: not enough memory for a picture of 3000 × 3000"))
        << big.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("x.bmp")));
}

// Pictures that are not compressed are decoded whole before they are scaled:
// over the thumbnail budget they are refused from their header, saying so.
TEST_F(CliTest, ThumbnailRefusesLargeBitmapsFromTheirHeader) {
    // A Windows bitmap header stating 8192 x 8192 at 24 bits, and no pixels.
    QByteArray header = encodeWindowsBitmap(Picture{pattern(2, 2, 1), PixelDepth::Rgb24}).left(54);
    for (int at : {18, 22}) {
        header[at] = 0;
        header[at + 1] = 0x20; // 0x2000 = 8192
    }
    ASSERT_TRUE(writeFile(path("big.bmp"), header));
    ASSERT_TRUE(writeFile(path("big-rle.bmp"), emptyCompressed(8192, 8192)));
    const Outcome r = run({"thumbnail", "-s", "64", "big.bmp", "t.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("8192 × 8192 pixels; thumbnails of pictures that are not Tarvo RLE "
                               "files are made up to 33554432 pixels"))
        << r.err.toStdString();
    // The same size compressed is made, and info reads the bitmap's header.
    EXPECT_EQ(run({"thumbnail", "-s", "64", "big-rle.bmp", "t.png"}).code, 0);
    EXPECT_EQ(run({"info", "big.bmp"}).out, "big.bmp: unreadable: a Windows bitmap cut short: the "
                                            "file has 54 bytes, its header needs 201326646\n");
}

} // namespace
} // namespace tarvo
