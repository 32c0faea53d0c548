// End-to-end tests of tarvo-rle: the real program, run on files in a
// temporary folder. The program's path comes in as --tarvo-rle=PATH, or
// through the environment variable TARVO_RLE.
#include "damaged_bitmaps.h"
#include "picture_io.h"
#include "qt_test_files.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarvo {
namespace {

// What one run of the program left behind: its exit code, or -1 when it did not end normally or
// was never collected, and its standard output and error decoded from the local 8-bit encoding.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// Holds the program's path in a function-local static, set first from TARVO_RLE. It returns a
// reference so that main() can overwrite it when --tarvo-rle= is given, before any test runs.
QString& programPath() {
    static QString path = qEnvironmentVariable("TARVO_RLE");
    return path;
}

// Returns a copy, so tests read the path while only main() changes it. An empty result makes every
// CliTest fail in SetUp.
QString program() {
    return programPath();
}

// Waits for a started program to end, for at most `seconds`, and collects
// what it said; one that does not end is killed and fails the test.
Outcome finish(QProcess& p, const QStringList& args, int seconds) {
    // The code starts at -1, so a run that had to be killed compares unequal to any exit code a
    // test expects.
    Outcome r;
    // kill() followed by an unbounded wait reaps the child, so no process outlives the test.
    // ADD_FAILURE records the failure without stopping the test, and the returned Outcome with
    // code -1 also fails the caller's own checks.
    if (!p.waitForFinished(seconds * 1000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << args.join(' ').toStdString() << ": did not finish within " << seconds
                      << " s";
        return r;
    }
    // A crash or a death by signal gives -1 rather than whatever exit code Qt reports, so a test
    // cannot mistake a crash for success.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Runs the program; `asNobody` drops to the unprivileged user first, so that
// file permissions hold even when the tests run as root.
Outcome tarvo(const QStringList& args, const QString& workDir = {}, bool asNobody = false,
              const QString& exe = program()) {
    // The run is synchronous: start, then finish() waits up to 120 s. An empty workDir leaves the
    // test's own working directory in place.
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
#ifndef _WIN32
    // The modifier runs in the child between fork and exec. The group is dropped before the user
    // because an unprivileged user may no longer change its group. On failure the child exits 125
    // before the program starts, and the permission tests read that code as a reason to skip.
    if (asNobody)
        p.setChildProcessModifier([] {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(125);
        });
#endif
    // exe defaults to tarvo-rle. The thumbnail tests pass the separate thumbnailer here and get
    // the same waiting and reporting.
    p.start(exe, args);
    return finish(p, args, 120);
}

// Only POSIX has an effective user id, so on Windows the tests never drop privileges.
bool isRoot() {
#ifndef _WIN32
    return geteuid() == 0;
#else
    return false;
#endif
}

using test::readFile;
using test::TemporaryFolder;
using test::writeFile;

// Reads four bytes at `at` as a little-endian unsigned integer. The loop starts at the highest
// byte and shifts each lower one in beneath it, so bytes 03 00 00 00 give 3. There is no bounds
// check, so callers must pass data long enough.
std::uint32_t u32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// Reads the 16-bit little-endian field at bytes 28 and 29 of a Windows bitmap, which in the
// standard info header is the bit count per pixel. Bytes 30 to 33, read with u32(), hold the
// compression code.
int bmpBits(const QByteArray& b) {
    return static_cast<std::uint8_t>(b[28]) | (static_cast<std::uint8_t>(b[29]) << 8);
}

// A picture with a pattern that depends on `seed`, in 8 bits per channel.
QImage pattern(int width, int height, int seed) {
    // Each channel stays within 0..255 through the modulo, and blue takes only four levels: 0, 64,
    // 128 and 192. At x 1, y 2, seed 0 the pixel is red 16, green 16, blue (0 + 1 + 0) % 4 * 64 =
    // 64. Other seeds shift red and green, so two pictures of one size differ.
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y,
                         qRgb((x * 16 + seed * 40) % 256, (y * 8 + seed) % 256,
                              ((x / 3 + y / 2 + seed) % 4) * 64));
    return img;
}

QByteArray rleBytes(const QImage& image) {
    // Encodes in memory with the library's encoder rather than through the program, so tests get
    // reference bytes that do not depend on the CLI. The picture is first turned into 8-bit
    // blue-green-red order for the encoder's view.
    const QImage bgr = toBgr888(image);
    const auto encoded = rle::RleEncoder::encode(bgrView(bgr));
    // A failed encode is recorded but does not stop the test. The empty array returned then
    // becomes an empty file in the caller's writeFile, and later checks catch it.
    EXPECT_TRUE(encoded.ok());
    return encoded.ok() ? test::qbytes(encoded->bytes) : QByteArray();
}

QByteArray pngBytes(const QImage& image) {
    QByteArray out;
    // The buffer collects Qt's PNG output in `out`, so PNG inputs exist only in memory until
    // writeFile stores them.
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Every pixel of a loaded picture, in 8 bits per channel.
QImage pixelsOf(const QString& path) {
    // acceptOtherFormats lets PNG and other Qt formats load as well as bitmaps. The result is
    // converted to true colour whatever depth it had, so pictures of different kinds compare pixel
    // for pixel.
    const LoadResult r = loadPicture(path, {.acceptOtherFormats = true});
    return toTrueColour(r.picture.image);
}

// Every pixel as a 5-6-5 colour word, the unit a compressed file keeps.
std::vector<ColourWord> wordsOf(const QString& path) {
    // Words come in row order, left to right and top to bottom, so two lists compare pixel by
    // pixel. A picture that failed to load gives an empty list.
    const QImage img = pixelsOf(path);
    std::vector<ColourWord> words;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            // Packing to 5-6-5 drops the low bits each kind keeps, so a 24-bit output and a
            // compressed input with the same words compare equal.
            words.push_back(packColourWord(static_cast<std::uint8_t>(qRed(c)),
                                           static_cast<std::uint8_t>(qGreen(c)),
                                           static_cast<std::uint8_t>(qBlue(c))));
        }
    return words;
}

// Each test gets a fresh temporary folder, and the program runs with that folder as its working
// directory. The relative names in arguments and in listing() therefore refer to it.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp stops the test body from running at all.
        ASSERT_FALSE(program().isEmpty()) << "give --tarvo-rle=PATH or set TARVO_RLE";
        ASSERT_TRUE(dir_.isValid());
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Lists names in QDir's default order, by name ignoring case, with hidden entries included so
    // a leftover dot-named file would show. Tests compare whole lists, so any extra file fails
    // them. `sub` is relative to the temporary folder, and a missing folder gives an empty list.
    QStringList listing(const QString& sub = {}) const {
        return QDir(sub.isEmpty() ? dir_.path() : path(sub))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // asNobody only matters when the tests run as root.
    Outcome run(const QStringList& args, bool asNobody = false) const {
        return tarvo(args, dir_.path(), asNobody);
    }

    // Removed with its contents when the test ends. Tests that lock permissions give them back at
    // the end so that removal can proceed.
    TemporaryFolder dir_;
};

// Checks the version string the program prints, and that each subcommand's help names the pixel
// limit and the -- convention.
TEST_F(CliTest, VersionAndHelp) {
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.contains("2.0.0.0")) << version.out.toStdString();

    const Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    // The top-level help must name all three subcommands.
    for (const char* word : {"convert", "info", "thumbnail"})
        EXPECT_TRUE(help.out.contains(word)) << word;
    for (const char* command : {"convert", "info", "thumbnail"}) {
        const Outcome h = run({command, "--help"});
        EXPECT_EQ(h.code, 0) << command;
        EXPECT_TRUE(h.out.contains("--max-pixels")) << command;
        EXPECT_TRUE(h.out.contains("Put -- before a file name")) << command;
    }
}

TEST_F(CliTest, DashDashEndsTheOptions) {
    // -dash.bmp is a valid compressed file, so the only difference between the two runs below is
    // how the name is parsed.
    ASSERT_TRUE(writeFile(path("-dash.bmp"), rleBytes(pattern(3, 2, 0))));
    // Without --, a name starting with a dash is taken as an unknown option and rejected as a
    // usage error with exit 2. After --, the same name is read as a file.
    const Outcome asOption = run({"info", "-dash.bmp"});
    EXPECT_EQ(asOption.code, 2) << asOption.err.toStdString();
    const Outcome asFile = run({"info", "--", "-dash.bmp"});
    EXPECT_EQ(asFile.code, 0) << asFile.err.toStdString();
    // info begins each line with the file name as given, followed by the kind and the size.
    EXPECT_TRUE(asFile.out.startsWith("-dash.bmp: Tarvo RLE, 3 × 2")) << asFile.out.toStdString();
}

TEST_F(CliTest, UsageErrorsExitTwoAndWriteNothing) {
    ASSERT_TRUE(writeFile(path("a.bmp"), rleBytes(pattern(3, 2, 0))));
    ASSERT_TRUE(writeFile(path("b.bmp"), rleBytes(pattern(3, 2, 1))));
    // Each list is one invocation. They cover no command, an unknown command or option, missing or
    // conflicting --to, -o and -d, bad -j and --max-pixels values, and options that do not fit the
    // target, such as --colors with bmp or --transparent with rle.
    const std::vector<QStringList> cases = {
        {},
        {"paint", "a.bmp"},
        {"--bogus"},
        {"convert", "-d", "out", "a.bmp"},
        {"convert", "--to", "gif", "-d", "out", "a.bmp"},
        {"convert", "--to", "bmp", "-d", "out"},
        {"convert", "--to", "bmp", "a.bmp"},
        {"convert", "--to", "bmp", "-o", "x.bmp", "a.bmp", "b.bmp"},
        {"convert", "--to", "bmp", "-o", "x.bmp", "-d", "out", "a.bmp"},
        {"convert", "--to", "bmp", "-d", "out", "-j", "0", "a.bmp"},
        {"convert", "--to", "bmp", "-d", "out", "-j", "two", "a.bmp"},
        {"convert", "--to", "bmp", "-d", "out", "--max-pixels", "-5", "a.bmp"},
        {"convert", "--to", "bmp", "-d", "out", "--frobnicate", "a.bmp"},
        {"convert", "--to", "rle", "-d", "out", "--colors", "0", "a.bmp"},
        {"convert", "--to", "rle", "-d", "out", "--colors", "65536", "a.bmp"},
        {"convert", "--to", "bmp", "-d", "out", "--colors", "256", "a.bmp"},
        {"convert", "--to", "png", "-d", "out", "--opaque-black", "a.bmp"},
        {"convert", "--to", "rle", "-d", "out", "--transparent", "a.bmp"},
        {"convert", "--to", "rle", "-d", "out", "--no-dither", "a.bmp"},
        {"convert", "--to", "rle", "-d", "out", "--colors", "9", "--dither", "--no-dither",
         "a.bmp"},
        {"convert", "--to", "png", "--in-place", "a.bmp"},
        {"info"},
        {"info", "--max-pixels", "0", "a.bmp"},
        {"thumbnail", "a.bmp", "t.png"},
        {"thumbnail", "-s", "0", "a.bmp", "t.png"},
        {"thumbnail", "-s", "64", "a.bmp"},
        {"thumbnail", "-s", "64", "a.bmp", "t.png", "u.png"},
    };
    // Every case must exit 2, name the program on standard error, and print nothing on standard
    // output.
    for (const QStringList& args : cases) {
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("tarvo-rle")) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
    }
    // No case may create an output folder or file, so the folder still holds only the two inputs.
    EXPECT_EQ(listing(), (QStringList{"a.bmp", "b.bmp"}));
}

TEST_F(CliTest, ToBmpGivesEachKindItsDepth) {
    // Four inputs of four kinds are converted in one batch to check the bit depth chosen for each
    // kind.
    const QImage source = pattern(13, 7, 2);
    ASSERT_TRUE(writeFile(path("rle.bmp"), rleBytes(source)));
    ASSERT_TRUE(writeFile(
        path("four.bmp"),
        encodeWindowsBitmap(
            Picture{pattern(13, 7, 3).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither),
                    PixelDepth::Indexed4})));
    ASSERT_TRUE(
        writeFile(path("fives.bmp"), encodeWindowsBitmap(Picture{source, PixelDepth::Rgb555})));
    ASSERT_TRUE(writeFile(path("photo.png"), pngBytes(pattern(13, 7, 4))));

    const Outcome r = run(
        {"convert", "--to", "bmp", "-d", "out", "rle.bmp", "four.bmp", "fives.bmp", "photo.png"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    // Output names keep the input name, even for photo.png, whose content is now a bitmap.
    EXPECT_EQ(listing("out"), (QStringList{"fives.bmp", "four.bmp", "photo.png", "rle.bmp"}));

    // A compressed file: what "Save As BMP" writes after opening it.
    const QByteArray fromRle = readFile(path("out/rle.bmp"));
    // A compressed input becomes 16 bits. Its bytes must equal encodeWindowsBitmap of the same
    // file opened in memory, so the CLI and the library's save agree byte for byte.
    EXPECT_EQ(bmpBits(fromRle), 16);
    EXPECT_EQ(u32(fromRle, 30), 3u); // BI_BITFIELDS, 5-6-5
    const LoadResult opened = loadPicture(path("rle.bmp"));
    EXPECT_EQ(fromRle, encodeWindowsBitmap(opened.picture));
    EXPECT_EQ(wordsOf(path("out/rle.bmp")), wordsOf(path("rle.bmp")));

    // A 4-bit indexed input keeps 4 bits, and a 5-5-5 input stays 16-bit with compression code 0,
    // which carries no bit masks. The PNG becomes 24-bit.
    EXPECT_EQ(bmpBits(readFile(path("out/four.bmp"))), 4);
    EXPECT_EQ(bmpBits(readFile(path("out/fives.bmp"))), 16);
    EXPECT_EQ(u32(readFile(path("out/fives.bmp")), 30), 0u);
    EXPECT_EQ(bmpBits(readFile(path("out/photo.png"))), 24);
    // Every pixel of these three survives exactly, since their depth is kept or widened.
    for (const char* name : {"four.bmp", "fives.bmp", "photo.png"})
        EXPECT_EQ(pixelsOf(path(QString("out/") + name)), pixelsOf(path(name))) << name;
}

TEST_F(CliTest, ToRleWritesWhatSaveAsRleWrites) {
    // The reference files come from saveCompressed called in this process on the same loaded
    // picture. The CLI's --to rle output must therefore be byte-identical to the library's own
    // save.
    ASSERT_TRUE(writeFile(path("rle.bmp"), rleBytes(pattern(21, 9, 5))));
    ASSERT_TRUE(writeFile(path("win.bmp"),
                          encodeWindowsBitmap(Picture{pattern(21, 9, 6), PixelDepth::Rgb24})));
    ASSERT_TRUE(writeFile(path("photo.png"), pngBytes(pattern(21, 9, 7))));

    // -o names a single output file. With -d, each output takes its input's name inside that
    // folder.
    const Outcome one = run({"convert", "--to", "rle", "-o", "single.bmp", "win.bmp"});
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    const Outcome many =
        run({"convert", "--to", "rle", "-d", "out", "rle.bmp", "win.bmp", "photo.png"});
    ASSERT_EQ(many.code, 0) << many.err.toStdString();

    for (const char* name : {"rle.bmp", "win.bmp", "photo.png"}) {
        LoadResult loaded = loadPicture(path(name), {.acceptOtherFormats = true});
        const QString expected = path(QString("expected-") + name);
        // A result with a value means an error, so the reference itself must save cleanly.
        ASSERT_FALSE(saveCompressed(loaded.picture, expected).has_value());
        EXPECT_EQ(readFile(path(QString("out/") + name)), readFile(expected)) << name;
        // The compressed outputs keep every colour word of each input.
        EXPECT_EQ(wordsOf(path(QString("out/") + name)), wordsOf(path(name))) << name;
    }
    // -o with one input and -d with several must write the same bytes for the same input.
    EXPECT_EQ(readFile(path("single.bmp")), readFile(path("out/win.bmp")));
}

TEST_F(CliTest, OutputsReplaceInputsOnlyWithInPlace) {
    // The same compressed bytes are placed at top level and in a subfolder, so each in-place run
    // has an untouched twin to compare against.
    const QByteArray original = rleBytes(pattern(5, 4, 8));
    ASSERT_TRUE(writeFile(path("a.bmp"), original));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("sub"));
    ASSERT_TRUE(writeFile(path("sub/b.bmp"), original));

    // Each case names an output that resolves to its own input: directly, through ./sub/.. which
    // normalises to a.bmp, or through a -d naming the input's own folder. These are refused at run
    // time with exit 1, not as usage errors.
    const std::vector<QStringList> refused = {
        {"convert", "--to", "bmp", "-o", "a.bmp", "a.bmp"},
        {"convert", "--to", "bmp", "-o", "./sub/../a.bmp", "a.bmp"},
        {"convert", "--to", "bmp", "-d", ".", "a.bmp"},
        {"convert", "--to", "bmp", "-d", "sub", "sub/b.bmp"},
    };
    for (const QStringList& args : refused) {
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("--in-place")) << r.err.toStdString();
    }
    // A refusal must leave both inputs byte for byte as they were.
    EXPECT_EQ(readFile(path("a.bmp")), original);
    EXPECT_EQ(readFile(path("sub/b.bmp")), original);

    // Allowed: the input is replaced whole by its conversion.
    const Outcome inPlace = run({"convert", "--to", "bmp", "--in-place", "a.bmp"});
    ASSERT_EQ(inPlace.code, 0) << inPlace.err.toStdString();
    // After --in-place to bmp, a.bmp is a 16-bit bitmap whose colour words still match the
    // untouched twin.
    EXPECT_EQ(bmpBits(readFile(path("a.bmp"))), 16);
    EXPECT_EQ(wordsOf(path("a.bmp")), wordsOf(path("sub/b.bmp")));
    // With --in-place, converting back to rle into the input's own folder is allowed. The round
    // trip from compressed to bitmap and back must give the original bytes.
    const Outcome back = run({"convert", "--to", "rle", "-d", "sub", "--in-place", "sub/b.bmp"});
    ASSERT_EQ(back.code, 0) << back.err.toStdString();
    EXPECT_EQ(readFile(path("sub/b.bmp")), original);
    // No temporary or extra output may be left in either folder.
    EXPECT_EQ(listing(), (QStringList{"a.bmp", "sub"}));
    EXPECT_EQ(listing("sub"), QStringList{"b.bmp"});
}

// Both inputs are named p.bmp, so both map to out/p.bmp. The first converted is kept, and the
// second fails with its own path named and exit 1.
TEST_F(CliTest, TwoInputsOfOneNameDoNotOverwriteEachOther) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("x"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("y"));
    ASSERT_TRUE(writeFile(path("x/p.bmp"), rleBytes(pattern(4, 4, 9))));
    ASSERT_TRUE(writeFile(path("y/p.bmp"), rleBytes(pattern(4, 4, 10))));
    const Outcome r = run({"convert", "--to", "bmp", "-d", "out", "x/p.bmp", "y/p.bmp"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("y/p.bmp")) << r.err.toStdString();
    EXPECT_EQ(wordsOf(path("out/p.bmp")), wordsOf(path("x/p.bmp")));
    EXPECT_EQ(listing("out"), QStringList{"p.bmp"});
}

TEST_F(CliTest, TwoJobsGiveTheBytesOfOne) {
    QStringList inputs;
    // Zero-padded names, p00 to p23, sort in the order they were made, so listing() compares
    // directly with `inputs`. Widths run from 17 to 40 and heights from 5 to 11. Every third input
    // is compressed, and the rest are 5-6-5 or 32-bit bitmaps.
    for (int i = 0; i < 24; ++i) {
        const QString name = QString("p%1.bmp").arg(i, 2, 10, QChar('0'));
        const QImage img = pattern(17 + i, 5 + i % 7, i);
        if (i % 3 == 0)
            ASSERT_TRUE(writeFile(path(name), rleBytes(img)));
        else
            ASSERT_TRUE(writeFile(path(name),
                                  encodeWindowsBitmap(Picture{
                                      img, i % 3 == 1 ? PixelDepth::Rgb565 : PixelDepth::Rgb32})));
        inputs << name;
    }
    // For each target, one job and two jobs must give the same set of names and byte-identical
    // files, so the worker count cannot change the output.
    for (const char* to : {"bmp", "rle"}) {
        const QString one = QString("one-") + to, two = QString("two-") + to;
        ASSERT_EQ(run(QStringList{"convert", "--to", to, "-j", "1", "-d", one} + inputs).code, 0);
        ASSERT_EQ(run(QStringList{"convert", "--to", to, "-j", "2", "-d", two} + inputs).code, 0);
        ASSERT_EQ(listing(one), inputs);
        ASSERT_EQ(listing(two), inputs);
        for (const QString& name : inputs)
            EXPECT_EQ(readFile(path(one + "/" + name)), readFile(path(two + "/" + name)))
                << to << " " << name.toStdString();
    }
}

TEST_F(CliTest, BadInputsGetOneLineEachAndTheOthersGoOn) {
    // good.bmp is the base of the damaged ones: cut-stream drops its last 6 bytes, and cut-header
    // keeps only 7.
    const QByteArray good = rleBytes(pattern(9, 6, 11));
    ASSERT_TRUE(writeFile(path("good.bmp"), good));
    // A stream cut short is still a picture: the rows it never reached stay
    // white, as every reader of the format shows them.
    ASSERT_TRUE(writeFile(path("cut-stream.bmp"), good.left(good.size() - 6)));
    ASSERT_TRUE(writeFile(path("cut-header.bmp"), good.left(7)));
    const QByteArray win = encodeWindowsBitmap(Picture{pattern(9, 6, 12), PixelDepth::Rgb24});
    ASSERT_TRUE(writeFile(path("cut-bitmap.bmp"), win.left(win.size() - 10)));
    // A text file with a picture's extension and a folder with one show that the content decides,
    // not the name.
    ASSERT_TRUE(writeFile(path("notes.bmp"), "shopping: milk, bread\n"));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.bmp"));
    // Taken before any run, so the final check proves that nothing but the two output folders was
    // added.
    const QStringList before = listing();

    const QStringList bad = {"missing.bmp", "folder.bmp", "notes.bmp", "cut-header.bmp",
                             "cut-bitmap.bmp"};
    // Each target gets seven inputs: good.bmp, the five bad ones and cut-stream.bmp. The bad ones
    // fail one by one while the other two are still written.
    for (const char* to : {"bmp", "rle"}) {
        const QString out = QString("out-") + to;
        const Outcome r = run(QStringList{"convert", "--to", to, "-d", out, "good.bmp"} + bad +
                              QStringList{"cut-stream.bmp"});
        EXPECT_EQ(r.code, 1) << to;
        // SkipEmptyParts drops the empty piece after the final newline.
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        // One line per bad file, then the count.
        ASSERT_EQ(lines.size(), bad.size() + 1) << r.err.toStdString();
        for (const QString& name : bad)
            EXPECT_EQ(lines.filter(name).size(), 1) << name.toStdString();
        EXPECT_TRUE(r.err.contains("does not exist"));
        EXPECT_TRUE(r.err.contains("folder"));
        EXPECT_TRUE(r.err.contains("not a picture"));
        EXPECT_TRUE(r.err.contains("cut short"));
        // Five bad inputs out of seven, reported on the last line as the summary.
        EXPECT_TRUE(lines.last().contains("5 of 7")) << lines.last().toStdString();
        EXPECT_EQ(listing(out), (QStringList{"cut-stream.bmp", "good.bmp"}));
        // The cut stream still decodes to all 9 × 6 = 54 pixels, and the output keeps exactly the
        // words the library reads from the damaged input.
        const std::vector<ColourWord> cut = wordsOf(path(out + "/cut-stream.bmp"));
        EXPECT_EQ(cut.size(), 54u);
        EXPECT_EQ(cut, wordsOf(path("cut-stream.bmp")));
    }
    // Nothing else appears in the test folder across both targets.
    EXPECT_EQ(listing(), (before + QStringList{"out-bmp", "out-rle"}));
}

TEST_F(CliTest, UnreadableFileAndUnwritableFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "permissions are POSIX here";
#endif
    // As root, permissions do not stop reads or writes: the program runs as
    // the unprivileged user "nobody" instead, with the folder open to it.
    const bool drop = isRoot();
    // The folder is made readable and searchable by others so that a dropped user can reach the
    // files inside. Others get no write permission here.
    ASSERT_TRUE(QFile::setPermissions(
        dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QByteArray good = rleBytes(pattern(6, 6, 13));
    ASSERT_TRUE(writeFile(path("good.bmp"), good));
    ASSERT_TRUE(writeFile(path("secret.bmp"), good));
    // With no permission bits at all, only root can open the file, and the dropped user is not
    // root.
    ASSERT_TRUE(QFile::setPermissions(path("secret.bmp"), QFileDevice::Permissions{}));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("locked"));
    const QByteArray old = "an old file that must survive";
    ASSERT_TRUE(writeFile(path("locked/good.bmp"), old));
    // Write permission is removed from locked, so nothing can be created or renamed into it, while
    // the old file inside stays readable.
    ASSERT_TRUE(
        QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));

    const Outcome unreadable = run({"info", "secret.bmp"}, drop);
    // 125 is the exit code tarvo()'s child modifier uses when the user switch fails.
    if (unreadable.code == 125)
        GTEST_SKIP() << "cannot switch to the user nobody";
    EXPECT_EQ(unreadable.code, 1);
    // info reports per-file errors on standard output as part of its listing, and exits 1.
    EXPECT_TRUE(unreadable.out.contains("secret.bmp: unreadable: "))
        << unreadable.out.toStdString();
    // The match leaves out the first letter, so both "Permission" and "permission" pass.
    EXPECT_TRUE(unreadable.out.contains("ermission")) << unreadable.out.toStdString();

    // secret.bmp fails to read, and good.bmp reads but cannot be written into locked. Both are
    // reported, and the old locked/good.bmp must stay as it was with no temporary beside it.
    const Outcome convert =
        run({"convert", "--to", "rle", "-d", "locked", "secret.bmp", "good.bmp"}, drop);
    EXPECT_EQ(convert.code, 1);
    EXPECT_TRUE(convert.err.contains("secret.bmp: ")) << convert.err.toStdString();
    EXPECT_TRUE(convert.err.contains("cannot write locked/good.bmp")) << convert.err.toStdString();
    EXPECT_EQ(readFile(path("locked/good.bmp")), old);
    EXPECT_EQ(listing("locked"), QStringList{"good.bmp"});

    // Owner write and search are given back so the temporary folder and its contents can be
    // deleted. The results of these calls are not checked.
    QFile::setPermissions(path("locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(path("secret.bmp"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(CliTest, OutputFolderThatCannotBeMade) {
    ASSERT_TRUE(writeFile(path("a.bmp"), rleBytes(pattern(3, 3, 14))));
    // A regular file named plain stands where -d expects a folder, both as the folder itself and
    // as the parent of plain/sub.
    ASSERT_TRUE(writeFile(path("plain"), "a file, not a folder"));
    for (const char* folder : {"plain", "plain/sub"}) {
        const Outcome r = run({"convert", "--to", "bmp", "-d", folder, "a.bmp"});
        EXPECT_EQ(r.code, 1) << folder;
        // The message must name the folder that could not be made.
        EXPECT_TRUE(r.err.contains(QString("folder ") + folder)) << r.err.toStdString();
    }
    EXPECT_EQ(listing(), (QStringList{"a.bmp", "plain"}));
}

TEST_F(CliTest, MaxPixelsRefusesOnlyLargerPictures) {
    // Both inputs have 10 × 10 = 100 pixels. A limit of 99 refuses each with one message per file,
    // while a limit of 100 admits them, so the limit is inclusive.
    ASSERT_TRUE(writeFile(path("rle.bmp"), rleBytes(pattern(10, 10, 1))));
    ASSERT_TRUE(writeFile(path("win.bmp"),
                          encodeWindowsBitmap(Picture{pattern(10, 10, 2), PixelDepth::Rgb24})));
    const Outcome over =
        run({"convert", "--to", "bmp", "--max-pixels", "99", "-d", "over", "rle.bmp", "win.bmp"});
    EXPECT_EQ(over.code, 1);
    EXPECT_EQ(over.err.count("more than the limit of 99 pixels"), 2) << over.err.toStdString();
    // A refused file writes nothing, and listing() of the folder is empty whether or not the
    // folder was made.
    EXPECT_TRUE(listing("over").isEmpty());
    const Outcome at =
        run({"convert", "--to", "bmp", "--max-pixels", "100", "-d", "at", "rle.bmp", "win.bmp"});
    EXPECT_EQ(at.code, 0) << at.err.toStdString();
    EXPECT_EQ(listing("at"), (QStringList{"rle.bmp", "win.bmp"}));
}

TEST_F(CliTest, WarnsWhenThePaletteOutgrowsOldReaders) {
    QImage img(80, 50, QImage::Format_RGB32); // 4000 distinct colour words
    // Red steps by 8 and green by 4, exactly the resolution of 5 and 6 bits. Blue is 8 below i
    // 2048 and 16 from there on, so all 4000 pixels pack to distinct words and none is black.
    for (int i = 0; i < 4000; ++i)
        img.setPixel(i % 80, i / 80, qRgb((i % 32) * 8, ((i / 32) % 64) * 4, (i / 2048) * 8 + 8));
    ASSERT_TRUE(writeFile(path("many.png"), pngBytes(img)));
    // pattern(8, 8, 0) has far fewer colours, so only many.png draws the single warning line.
    ASSERT_TRUE(writeFile(path("few.png"), pngBytes(pattern(8, 8, 0))));
    const Outcome r = run({"convert", "--to", "rle", "-d", "out", "many.png", "few.png"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    // 4001 counts the 4000 colours plus palette entry 0.
    EXPECT_TRUE(r.err.contains("warning: many.png: 4001 palette entries")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("3000"));
    // The warning changes nothing in the output: every colour word is kept.
    EXPECT_EQ(wordsOf(path("out/many.png")), wordsOf(path("many.png")));
    // -q silences the warning entirely.
    EXPECT_TRUE(run({"convert", "--to", "rle", "-q", "-d", "quiet", "many.png"}).err.isEmpty());
}

// `colours` distinct colour words besides black, spread over the word space,
// every 9th pixel black, in display colours (exact in a PNG).
QImage distinctColours(int colours) {
    // The height makes the non-black pixels, eight of every nine, number at least `colours`. For
    // 3000: 3000 * 9 / 8 = 3375 rounds up to 34 rows, plus one row gives 35. That is 3500 pixels,
    // of which 389 are black and 3111 cycle through the 3000 words.
    const int width = 100;
    const int height = (colours * 9 / 8 + width - 1) / width + 1;
    QImage img(width, height, QImage::Format_RGB32);
    int next = 0;
    for (int i = 0; i < width * height; ++i) {
        ColourWord w = 0;
        // Positions with i % 9 == 4 stay word 0. `next` counts only the other pixels, so next %
        // colours walks through all `colours` words before repeating.
        if (i % 9 != 4) {
            // 40499 shares no factor with 65535: k * 40499 runs through
            // every word but black once.
            w = static_cast<ColourWord>((next++ % colours) * 40499 % 65535 + 1);
        }
        // The word is expanded to 8-bit display colours for the PNG, and wordsOf() packs them
        // back.
        const Rgb c = expandColourWord(w);
        img.setPixel(i % width, i / width, qRgb(c.red, c.green, c.blue));
    }
    return img;
}

// Smooth colour fields with noise: a photograph's tens of thousands of words.
QImage photoLike(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    // A fixed seed in local state makes the noise repeat. Every call of the same size gives the
    // same picture, which the colour cases rely on when they share photoLike(320, 200).
    std::uint32_t seed = 12345;
    const auto noise = [&] {
        // This is a linear congruential step. The bits from 16 up are taken modulo 25 and centred,
        // so the noise lies in -12..12.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % 25) - 12;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y,
                         qRgb(std::clamp(x * 255 / width + noise(), 0, 255),
                              std::clamp(y * 255 / height + noise(), 0, 255),
                              std::clamp(128 + (x - y) / 3 + noise(), 0, 255)));
    return img;
}

// Reads the 16-bit little-endian value at bytes 8 and 9 of a compressed file. It is checked
// against maxEntries, which counts palette entries including entry 0.
std::uint16_t headerColours(const QByteArray& file) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(file[8]) |
                                      (static_cast<std::uint8_t>(file[9]) << 8));
}

TEST_F(CliTest, ColoursAreReducedOnRequestAndOnlyWhenThereAreMore) {
    struct Case {
        const char* name;
        QImage picture;
        QStringList options;
        bool untouched;
        std::uint16_t maxEntries; // palette entries, entry 0 included
    };
    // few has fewer colours than asked and exactly3000 has as many as asked, so both must stay
    // byte-identical to a run without --colors. Reduction happens only when the colours exceed the
    // request, as just3001 shows. The photo cases reduce to 2999, 256 and 64 colours with default,
    // disabled and forced dithering.
    const Case cases[] = {
        {"few", pattern(40, 30, 2), {"--colors", "3000"}, true, 3001},
        {"exactly3000", distinctColours(3000), {"--colors", "3000"}, true, 3001},
        {"just3001", distinctColours(3001), {"--colors", "3000"}, false, 3001},
        {"photo2999", photoLike(320, 200), {"--colors", "2999"}, false, 3000},
        {"photo256", photoLike(320, 200), {"--colors", "256", "--no-dither"}, false, 257},
        {"photo64", photoLike(320, 200), {"--colors", "64", "--dither"}, false, 65},
    };
    // SCOPED_TRACE tags each failure with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = QString::fromLatin1(c.name) + ".png";
        ASSERT_TRUE(writeFile(path(in), pngBytes(c.picture)));
        // The reference run has no --colors and uses -q, writing to all/. The reduced run writes
        // to reduced/.
        const Outcome all = run({"convert", "--to", "rle", "-q", "-d", "all", in});
        const Outcome reduced = run(QStringList{"convert", "--to", "rle", "-d", "reduced"} +
                                    c.options + QStringList{in});
        ASSERT_EQ(all.code, 0) << all.err.toStdString();
        ASSERT_EQ(reduced.code, 0) << reduced.err.toStdString();
        const QByteArray file = readFile(path("reduced/" + in));
        if (c.untouched) {
            EXPECT_EQ(file, readFile(path("all/" + in)));
            continue;
        }
        // A request of N colours gives at most N + 1 entries, the extra one being entry 0.
        EXPECT_LE(headerColours(file), c.maxEntries);
        // Black pixels, index 0, are the same ones; no other became black.
        const std::vector<ColourWord> before = wordsOf(path(in));
        const std::vector<ColourWord> after = wordsOf(path("reduced/" + in));
        ASSERT_EQ(before.size(), after.size());
        for (std::size_t i = 0; i < before.size(); ++i)
            ASSERT_EQ(before[i] == 0, after[i] == 0) << i;
        // A file fits legacy readers when its entries, entry 0 included, number at most 3000.
        // photo2999 at 3000 fits and just3001 at 3001 does not, and only a file that does not fit
        // draws the palette warning.
        const bool fits = c.maxEntries <= 3000;
        EXPECT_EQ(reduced.err.contains("palette entries"), !fits) << reduced.err.toStdString();
        // info gives the same verdict in words.
        EXPECT_TRUE(run({"info", "reduced/" + in})
                        .out.contains(fits ? "fits 3000-entry readers"
                                           : "too many colours for 3000-entry readers"));
    }
    // The reduced photo fits and the unreduced copy of the same picture does not. --json gives one
    // object per file, in argument order.
    const Outcome json = run({"info", "--json", "reduced/photo2999.png", "all/photo2999.png"});
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(array.size(), 2) << json.out.toStdString();
    EXPECT_TRUE(array[0].toObject()["fitsLegacyReaders"].toBool());
    EXPECT_FALSE(array[1].toObject()["fitsLegacyReaders"].toBool());
}

TEST_F(CliTest, AlphaBelowHalfBecomesIndexZeroAndOpaqueBlackCanStayVisible) {
    struct Pixel {
        QRgb argb;
        ColourWord plain;       // the word without --opaque-black
        ColourWord opaqueBlack; // with it
    };
    // Alpha below 128 maps to word 0 whatever the colour, and from 128 up the colour is kept.
    // Opaque black also maps to 0 unless --opaque-black is given, when it gets a nonzero word and
    // so differs from the transparent index. Transparent black stays 0 either way.
    const ColourWord orange = packColourWord(200, 100, 50);
    const Pixel pixels[] = {
        {qRgba(200, 100, 50, 0), 0, 0},
        {qRgba(200, 100, 50, 127), 0, 0},
        {qRgba(200, 100, 50, 128), orange, orange},
        {qRgba(200, 100, 50, 255), orange, orange},
        {qRgba(0, 0, 0, 255), 0, 0x0020},
        {qRgba(0, 0, 0, 0), 0, 0},
    };
    // Two identical rows of the six sample pixels, so words[i] is checked against pixels[i % 6].
    QImage img(6, 2, QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            img.setPixel(x, y, pixels[x].argb);
    ASSERT_TRUE(writeFile(path("alpha.png"), pngBytes(img)));
    // A 32-bit bitmap keeps alpha too, so the rule is checked for both input kinds.
    ASSERT_TRUE(
        writeFile(path("alpha32.bmp"), encodeWindowsBitmap(Picture{img, PixelDepth::Rgb32})));
    for (const QString in : {"alpha.png", "alpha32.bmp"}) {
        for (const bool keepBlack : {false, true}) {
            SCOPED_TRACE((in + (keepBlack ? " --opaque-black" : "")).toStdString());
            // The bool prints as 0 or 1, so each combination gets its own output name.
            const QString out = QStringLiteral("out-%1-%2").arg(keepBlack).arg(in);
            QStringList args{"convert", "--to", "rle", "-o", out, in};
            if (keepBlack)
                args << "--opaque-black";
            ASSERT_EQ(run(args).code, 0);
            const std::vector<ColourWord> words = wordsOf(path(out));
            // 6 × 2 pixels.
            ASSERT_EQ(words.size(), 12u);
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(words[i], keepBlack ? pixels[i % 6].opaqueBlack : pixels[i % 6].plain)
                    << i;
        }
    }
}

TEST_F(CliTest, ToPngWritesDisplayColoursAndIndexZeroTransparentOnRequest) {
    // black, red, white over white, black, red.
    ASSERT_TRUE(
        writeFile(path("three.bmp"),
                  test::qbytes(test::rleFile(3, 2, {0xF81F, 0xF800, 0xFFFF}, {},
                                             {0xFF, 0x01, 0xFE, 0x01, 0x01, 0xFE, 0x02, 0x01, 0xFE,
                                              0x02, 0x01, 0xFF, 0x01, 0xFE, 0x01, 0x01}))));
    // The default PNG output is opaque, and --transparent makes only index 0 transparent.
    ASSERT_EQ(run({"convert", "--to", "png", "-d", "out", "three.bmp"}).code, 0);
    ASSERT_EQ(run({"convert", "--to", "png", "--transparent", "-o", "clear.png", "three.bmp"}).code,
              0);
    // Read back with Qt directly rather than the project's loader, to see the PNG as any reader
    // would.
    const QImage opaque(path("out/three.png"));
    const QImage clear(path("clear.png"));
    ASSERT_EQ(opaque.size(), QSize(3, 2));
    ASSERT_EQ(clear.size(), QSize(3, 2));
    // These are the display colours of the 5-6-5 words. White comes out as 248, 252, 248, not 255,
    // so the expansion leaves the low bits clear.
    const QRgb black = qRgb(0, 0, 0), red = qRgb(248, 0, 0), white = qRgb(248, 252, 248);
    const QRgb expected[] = {black, red, white, white, black, red};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(opaque.pixel(i % 3, i / 3), expected[i]) << i;
        const QRgb c = clear.pixel(i % 3, i / 3);
        // In the clear PNG, black pixels (index 0) must have alpha 0 and their colour is not
        // checked. Every other pixel must equal its opaque value.
        EXPECT_EQ(qAlpha(c), expected[i] == black ? 0 : 255) << i;
        if (expected[i] != black) {
            EXPECT_EQ(c, expected[i]) << i;
        }
    }
}

TEST_F(CliTest, ProgressBarOnlyOnATerminal) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeFile(path(QString("p%1.bmp").arg(i)), rleBytes(pattern(4, 4, i))));
    // Standard error is a pipe here, so no progress output may appear at all.
    const Outcome piped =
        run({"convert", "--to", "bmp", "-d", "piped", "p0.bmp", "p1.bmp", "p2.bmp"});
    EXPECT_EQ(piped.code, 0);
    EXPECT_TRUE(piped.err.isEmpty()) << piped.err.toStdString();

    // script runs the command on a pseudo-terminal and copies what it shows to its own standard
    // output. -q hides script's own messages, -e passes on the exit code, -c gives the command,
    // and /dev/null discards the typescript.
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty())
        GTEST_SKIP() << "no 'script' to give the program a terminal";
    auto onTerminal = [&](const QString& extra) {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        // The program path is single-quoted for the shell that script starts, and `extra` goes in
        // before -d.
        const QString command =
            QString("'%1' convert --to bmp %2 -d tty p0.bmp p1.bmp p2.bmp").arg(program(), extra);
        p.start(script, {"-qec", command, "/dev/null"});
        EXPECT_TRUE(p.waitForFinished(60000));
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    };
    const QString bar = onTerminal(QString());
    // 3/3 is the count of files done, and [## is the start of a filled bar.
    EXPECT_TRUE(bar.contains("3/3")) << bar.toStdString();
    EXPECT_TRUE(bar.contains("[##")) << bar.toStdString();
    // -q suppresses the bar even on a terminal.
    const QString quiet = onTerminal("-q");
    EXPECT_FALSE(quiet.contains("3/3")) << quiet.toStdString();
    EXPECT_FALSE(quiet.contains('[')) << quiet.toStdString();
}

// Hostile inputs and hostile conditions: damaged bitmaps whose output must not
// depend on what the heap held, limits on threads, memory and file size,
// signals in the middle of a batch, planted links and names that are not
// UTF-8.

// How a hostile run is set up in the child before the program starts.
struct Hostile {
    QStringList environment; // NAME=value, added to the test's own
    int limit = -1;          // an RLIMIT_ resource to lower, or -1
    // Both the soft and the hard limit get this value, in the unit of the chosen resource: bytes
    // for address space and file size, a count for processes.
    rlim_t limitValue = 0;
    bool asNobody = false;
    // How long runHostile waits before killing the child.
    int timeoutMs = 60000;
    QString exe; // the program to run; tarvo-rle when empty
};

// Unlike Outcome, this tells a timeout apart from a crash, since both leave code -1.
struct Finished {
    bool ended = false; // false: still running at the time limit (then killed)
    Outcome outcome;
};

// Starts the program under `h`; the caller waits for it (see finish()).
void startHostile(QProcess& p, const QStringList& args, const QString& workDir, const Hostile& h) {
    // The child gets the test's whole environment, with h.environment's pairs added or overriding.
    p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : h.environment)
        env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    p.setProcessEnvironment(env);
    // Copied into plain values that the modifier captures, since the modifier runs in the child
    // after fork.
    const int resource = h.limit;
    const rlim_t value = h.limitValue;
    const bool drop = h.asNobody;
    // SIGINT and SIGTERM are reset before anything else, so the program can rely on their default
    // dispositions when it starts.
    p.setChildProcessModifier([resource, value, drop] {
        // The signals the interrupted batches send, as a terminal's program
        // has them (a background job starts with SIGINT ignored).
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        // Privileges drop before the limit is set. Exit 125 means the user switch failed, as in
        // tarvo().
        if (drop && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        // -1 means no limit. The child exits 126 when setrlimit refuses, so a test can tell that
        // apart from a program failure.
        if (resource >= 0) {
            const struct rlimit limit { value, value };
            if (setrlimit(resource, &limit) != 0)
                _exit(126);
        }
    });
    // Only starts the program. The caller waits, which lets the interrupted-batch test send a
    // signal in between.
    p.start(h.exe.isEmpty() ? program() : h.exe, args);
}

// Waits up to timeoutMs. A child still running is killed and given 5 s to be reaped, its output so
// far is still collected, and `ended` is false.
Finished finish(QProcess& p, int timeoutMs) {
    Finished f;
    f.ended = p.waitForFinished(timeoutMs);
    if (!f.ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    // After a kill the exit status is a crash, so the code is -1. A child that died of a signal by
    // itself also gives -1.
    f.outcome.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    f.outcome.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    f.outcome.err = QString::fromLocal8Bit(p.readAllStandardError());
    return f;
}

// Starts and waits in one call, for hostile runs that need no signal in between.
Finished runHostile(const QStringList& args, const QString& workDir, const Hostile& h) {
    QProcess p;
    startHostile(p, args, workDir, h);
    return finish(p, h.timeoutMs);
}

// GCC defines __SANITIZE_ADDRESS__ while Clang answers __has_feature. The nested #if keeps
// compilers without __has_feature from evaluating it.
bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Writes the table of damaged bitmaps; their names, in order.
QStringList writeDamaged(const QString& folder) {
    // EXPECT rather than ASSERT, so a failed write is recorded and the remaining bitmaps are still
    // written. Every name is returned whether or not its write succeeded.
    QStringList names;
    for (const damaged::DamagedBitmap& c : damaged::damagedBitmaps()) {
        const QString name = c.name + ".bmp";
        EXPECT_TRUE(writeFile(folder + "/" + name, c.bytes)) << name.toStdString();
        names << name;
    }
    return names;
}

// Through the real program: converted with glibc
// filling fresh heap blocks two different ways (and no per-thread cache, whose
// blocks it does not fill), every damaged bitmap gives the same output.
TEST_F(CliTest, DamagedBitmapsConvertTheSameWhateverTheHeapHeld) {
    const QStringList inputs = writeDamaged(dir_.path());
    QMap<QString, QByteArray> first;
    // Two different fill bytes for fresh heap memory mean that any output byte taken from unset
    // memory would differ between the two runs.
    for (const char* fill : {"17", "119"}) {
        const QString out = QString("out-") + fill;
        Hostile h;
        h.environment = {QString("MALLOC_PERTURB_=") + fill,
                         "GLIBC_TUNABLES=glibc.malloc.tcache_count=0"};
        // One job keeps allocation order the same in both runs, and -q keeps warnings out of
        // standard error.
        const Finished f =
            runHostile(QStringList{"convert", "-q", "--to", "bmp", "-j", "1", "-d", out} + inputs,
                       dir_.path(), h);
        ASSERT_TRUE(f.ended);
        // Some damaged bitmaps are refused, so the batch exits 1, but more than 30 must still be
        // converted.
        EXPECT_EQ(f.outcome.code, 1) << "some of them are refused: " << f.outcome.err.toStdString();
        const QStringList made = listing(out);
        EXPECT_GT(made.size(), 30);
        // The first fill's outputs become the reference, and the second run must produce the same
        // names with the same bytes.
        if (first.isEmpty()) {
            for (const QString& name : made)
                first.insert(name, readFile(path(out + "/" + name)));
            continue;
        }
        // QMap::keys() comes back sorted, so it is compared with listing()'s sorted names.
        EXPECT_EQ(made, first.keys());
        for (const QString& name : made)
            EXPECT_TRUE(readFile(path(out + "/" + name)) == first.value(name))
                << name.toStdString();
    }
}

// valgrind sees a write of bytes nobody set, wherever the heap came from.
TEST_F(CliTest, DamagedBitmapsWriteNoUninitialisedByte) {
    const QString valgrind = QStandardPaths::findExecutable("valgrind");
    if (valgrind.isEmpty())
        GTEST_SKIP() << "valgrind is not installed";
    if (underAddressSanitizer())
        GTEST_SKIP() << "valgrind does not run AddressSanitizer programs";
    const QStringList inputs = writeDamaged(dir_.path());
    QProcess p;
    p.setWorkingDirectory(dir_.path());
    // --error-exitcode=99 makes valgrind exit 99 whenever it reports an error, which keeps that
    // apart from the program's own exit 1 for refused files. Leak checking is off because only
    // writes of unset bytes matter here.
    p.start(valgrind, QStringList{"-q", "--error-exitcode=99", "--leak-check=no", program(),
                                  "convert", "-q", "--to", "bmp", "-j", "1", "-d", "out"} +
                          inputs);
    // valgrind slows the program down a great deal, hence the five-minute wait.
    ASSERT_TRUE(p.waitForFinished(300000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_NE(p.exitCode(), 99) << err.toStdString();
    EXPECT_FALSE(err.contains("uninitialised")) << err.toStdString();
    // Most damaged bitmaps must still be converted under valgrind.
    EXPECT_GT(listing("out").size(), 30);
}

// Qt's warnings on a damaged file (254 lines of "QImage::setColor: Index out
// of bound" for a 1-bit file stating 100 colours) only with --verbose.
TEST_F(CliTest, QtsWarningsOnlyWithVerbose) {
    // A 1-bit bitmap with a two-entry palette that states 100 colours used, which makes Qt warn
    // while loading it.
    damaged::Layout layout;
    layout.bits = 1;
    layout.paletteEntries = 2;
    layout.coloursUsed = 100;
    ASSERT_TRUE(writeFile(path("many.bmp"), damaged::bitmapFile(layout, 300, 40, true)));
    // With -q and no --verbose, standard error must be exactly empty even though Qt emitted
    // warnings.
    const Outcome quiet = run({"convert", "-q", "--to", "bmp", "-o", "a.bmp", "many.bmp"});
    EXPECT_EQ(quiet.code, 0) << quiet.err.toStdString();
    EXPECT_EQ(quiet.err, "");
    const Outcome verbose =
        run({"convert", "-q", "--verbose", "--to", "bmp", "-o", "b.bmp", "many.bmp"});
    EXPECT_EQ(verbose.code, 0);
    // With --verbose, Qt's messages are passed through with the program's name and a Qt: prefix,
    // and they come first.
    EXPECT_TRUE(verbose.err.startsWith("tarvo-rle: Qt: QImage::setColor"))
        << verbose.err.toStdString();
    // The output file is the same either way.
    EXPECT_EQ(readFile(path("a.bmp")), readFile(path("b.bmp")));
}

// When the system refuses every new thread, the batch runs on the calling
// thread instead of waiting for workers that never start. As root the
// process limit does not bind, so the program runs as nobody; the address
// space limit binds root too.
TEST_F(CliTest, NoHangWhenThreadsCannotStart) {
    // The folder's permissions are widened so that, when the program runs as the dropped user, it
    // can still create its output folder here.
    ASSERT_TRUE(QFile::setPermissions(dir_.path(), QFileDevice::Permissions(0x7777)));
    QStringList inputs;
    for (int i = 0; i < 6; ++i) {
        inputs << QString("t%1.bmp").arg(i);
        ASSERT_TRUE(writeFile(path(inputs.last()), rleBytes(pattern(40, 30, i))));
    }
    Hostile processes;
    processes.asNobody = isRoot();
    // On Linux, threads count toward RLIMIT_NPROC, so this limit stops new threads and not only
    // new processes.
    processes.limit = RLIMIT_NPROC;
    processes.limitValue = 1; // this process alone: no thread can start
    processes.timeoutMs = 30000;
    // LeakSanitizer needs a thread of its own at exit.
    if (underAddressSanitizer())
        processes.environment << "ASAN_OPTIONS=" + qEnvironmentVariable("ASAN_OPTIONS") +
                                     ":detect_leaks=0";
    // -j 4 asks for four workers. The program must still convert all six files within 30 s when
    // none of them can start.
    const Finished f =
        runHostile(QStringList{"convert", "--to", "bmp", "-j", "4", "-d", "nproc"} + inputs,
                   dir_.path(), processes);
    // 125 comes from the child modifier failing to switch users.
    if (f.outcome.code == 125)
        GTEST_SKIP() << "cannot switch to the user nobody";
    ASSERT_TRUE(f.ended) << "still waiting after 30 s";
    EXPECT_EQ(f.outcome.code, 0) << f.outcome.err.toStdString();
    // All six outputs exist, under their input names.
    EXPECT_EQ(listing("nproc"), inputs);

    if (underAddressSanitizer())
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
    // The smallest address space the program starts in, then room for the
    // work but not for 64 thread stacks of 8 MiB.
    rlim_t least = 0;
    // Probes upward in 8 MiB steps from 40 MiB to 1 GiB, with one job and one small file, and
    // stops at the first limit where the program succeeds. If none succeeds, least stays 0 and the
    // assertion below fails.
    for (rlim_t mib = 40; mib <= 1024 && least == 0; mib += 8) {
        Hostile h;
        h.limit = RLIMIT_AS;
        h.limitValue = mib << 20;
        const Finished probe = runHostile(
            {"convert", "--to", "bmp", "-j", "1", "-o", "probe.bmp", inputs[0]}, dir_.path(), h);
        ASSERT_TRUE(probe.ended);
        if (probe.outcome.code == 0)
            least = mib;
    }
    ASSERT_NE(least, 0u);
    Hostile memory;
    memory.limit = RLIMIT_AS;
    // The limit is 32 MiB above the smallest working one. With least at 56 MiB, for example, it is
    // 88 MiB, far below the 512 MiB that 64 stacks of 8 MiB need, so not all workers can start,
    // yet all six outputs must still be written.
    memory.limitValue = (least + 32) << 20;
    memory.timeoutMs = 30000;
    const Finished m =
        runHostile(QStringList{"convert", "--to", "bmp", "-j", "64", "-d", "as"} + inputs,
                   dir_.path(), memory);
    ASSERT_TRUE(m.ended) << "still waiting after 30 s";
    EXPECT_EQ(m.outcome.code, 0) << m.outcome.err.toStdString();
    EXPECT_EQ(listing("as"), inputs);
}

// Over a file-size limit the write fails with the system's reason, the
// program says so and exits 1, and no temporary is left: for a new output
// and for one that replaces a file.
TEST_F(CliTest, FileSizeLimitIsReportedAndLeavesNoTemporary) {
    // 400 × 300 at 24 bits is about 360000 bytes of pixels, well over the 64 KiB limit, so the
    // write fails part-way.
    ASSERT_TRUE(writeFile(path("big.bmp"),
                          encodeWindowsBitmap(Picture{pattern(400, 300, 3), PixelDepth::Rgb24})));
    ASSERT_TRUE(writeFile(path("old.bmp"), "the old file"));
    Hostile h;
    h.limit = RLIMIT_FSIZE;
    h.limitValue = 64 * 1024;
    // new.bmp does not exist beforehand and old.bmp does. Either way the folder must end with only
    // the two original files, and old.bmp keeps its text.
    for (const QString& out : {QString("new.bmp"), QString("old.bmp")}) {
        const Finished f =
            runHostile({"convert", "--to", "bmp", "-o", out, "big.bmp"}, dir_.path(), h);
        ASSERT_TRUE(f.ended);
        EXPECT_EQ(f.outcome.code, 1) << out.toStdString();
        // "File too large" is the system's message for a write past the file-size limit.
        EXPECT_TRUE(f.outcome.err.contains("cannot write " + out + ": File too large"))
            << f.outcome.err.toStdString();
        EXPECT_EQ(listing(), (QStringList{"big.bmp", "old.bmp"}));
    }
    EXPECT_EQ(readFile(path("old.bmp")), "the old file");
}

// A signal at a random point of a batch: the program stops between files,
// says how many it converted, exits 128 + the signal, and every name in the
// output folder is a finished output. SIGKILL gets no say, but still leaves
// no name on a partial file.
TEST_F(CliTest, InterruptedBatchLeavesOnlyFinishedOutputs) {
    QStringList inputs;
    // 300 inputs of 320 to 326 × 240 pixels make a batch long enough to interrupt.
    for (int i = 0; i < 300; ++i) {
        inputs << QString("p%1.bmp").arg(i, 3, 10, QChar('0'));
        ASSERT_TRUE(writeFile(path(inputs.last()), rleBytes(pattern(320 + i % 7, 240, i))));
    }
    // The signals land between a fifth and nine tenths of the time the whole
    // batch takes: inside the batch, past the program's start.
    QElapsedTimer clock;
    clock.start();
    // An uninterrupted run gives both the timing and the reference bytes that every partial output
    // is compared with.
    const Outcome whole =
        run(QStringList{"convert", "--to", "bmp", "-j", "2", "-d", "whole"} + inputs);
    const auto took = static_cast<int>(clock.elapsed());
    ASSERT_EQ(whole.code, 0) << whole.err.toStdString();
    // A fixed seed makes the signal times repeat across runs of the test, given the same measured
    // duration.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> when(took / 5, took * 9 / 10);
    int stoppedEarly = 0;
    for (int trial = 0; trial < 12; ++trial) {
        // Trials cycle through SIGINT, SIGTERM and SIGKILL, four of each over twelve.
        const int signal = trial % 3 == 0 ? SIGINT : trial % 3 == 1 ? SIGTERM : SIGKILL;
        const QString out = QString("out%1").arg(trial);
        QProcess p;
        startHostile(p, QStringList{"convert", "--to", "bmp", "-j", "2", "-d", out} + inputs,
                     dir_.path(), Hostile{});
        // The signal can only be sent once the child exists.
        ASSERT_TRUE(p.waitForStarted());
        // The delay is drawn in milliseconds from the window set above, and the signal then goes
        // straight to the child's process id.
        QThread::msleep(static_cast<unsigned long>(when(random)));
        ::kill(static_cast<pid_t>(p.processId()), signal);
        const Finished f = finish(p, 60000);
        ASSERT_TRUE(f.ended);
        // Every name present must be byte-identical to the uninterrupted output of that name, so a
        // half-written file under a final name fails the trial.
        const QStringList made = listing(out);
        for (const QString& name : made)
            ASSERT_TRUE(readFile(path(out + "/" + name)) == readFile(path("whole/" + name)))
                << "trial " << trial << ": " << name.toStdString() << " is not a finished output";
        // Exit 0 means the batch ended before the signal arrived, and then every output must be
        // present.
        if (f.outcome.code == 0) {
            EXPECT_EQ(made, inputs); // done before the signal came
            continue;
        }
        ++stoppedEarly;
        // Killed by the signal: only while the program starts or ends, never
        // in the middle of the batch (or it is SIGKILL).
        if (signal == SIGKILL || (f.outcome.code == -1 && (made.isEmpty() || made == inputs)))
            continue;
        // A caught signal exits with 128 plus its number, which on Linux is 130 for SIGINT and 143
        // for SIGTERM. The last line of standard error counts the outputs present.
        EXPECT_EQ(f.outcome.code, 128 + signal) << "trial " << trial << f.outcome.err.toStdString();
        const QString line = QString("tarvo-rle: stopped by %1: %2 of 300 files converted\n")
                                 .arg(signal == SIGINT ? "SIGINT" : "SIGTERM")
                                 .arg(made.size());
        EXPECT_TRUE(f.outcome.err.endsWith(line)) << f.outcome.err.toStdString();
    }
    // At least one trial must really be cut short, or the timing window missed the batch.
    EXPECT_GT(stoppedEarly, 0) << "every batch ended before its signal (" << took << " ms)";
}

// A dangling link planted in the output folder is not written through (it
// could name a file anywhere); a link to an existing file is replaced
// through, as before.
TEST_F(CliTest, RefusesToWriteThroughADanglingLink) {
    // out/sample.bmp points at a file that does not exist, while out/other.bmp points at an
    // existing file in elsewhere.
    const QByteArray rle = rleBytes(pattern(5, 4, 2));
    ASSERT_TRUE(writeFile(path("sample.bmp"), rle));
    ASSERT_TRUE(writeFile(path("other.bmp"), rle));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("elsewhere"));
    ASSERT_TRUE(QFile::link("../elsewhere/planted.bmp", path("out/sample.bmp")));
    ASSERT_TRUE(writeFile(path("elsewhere/kept.bmp"), "kept"));
    ASSERT_TRUE(QFile::link("../elsewhere/kept.bmp", path("out/other.bmp")));
    const Outcome r = run({"convert", "--to", "bmp", "-d", "out", "sample.bmp", "other.bmp"});
    EXPECT_EQ(r.code, 1);
    // sample.bmp is refused and nothing is created at the link's target. other.bmp is converted
    // through its link: the link stays, and the file it names now holds the converted picture.
    EXPECT_TRUE(r.err.contains(
        "sample.bmp: cannot write out/sample.bmp: not writing through dangling symlink"))
        << r.err.toStdString();
    EXPECT_EQ(listing("elsewhere"), QStringList{"kept.bmp"});
    EXPECT_TRUE(QFileInfo(path("out/other.bmp")).isSymLink());
    EXPECT_EQ(pixelsOf(path("elsewhere/kept.bmp")), pixelsOf(path("other.bmp")));
}

// Names as the system has them: a byte that is not UTF-8, and a newline.
// They are read, written and shown escaped on one line.
TEST_F(CliTest, NamesThatAreNotUtf8WorkInEveryCommand) {
    const QByteArray bytes = rleBytes(pattern(6, 5, 8));
    // The folder is taken as bytes in the file system's encoding, so the raw names below go
    // through POSIX calls, which take bytes, rather than through Qt paths.
    const QByteArray folder = QFile::encodeName(dir_.path()) + "/";
    for (const QByteArray& name : {QByteArray("bad\xff.bmp"), QByteArray("new\nline.bmp")}) {
        // One name holds a byte that is not valid UTF-8, and the other holds a newline.
        const int fd = ::open((folder + name).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())),
                  bytes.size());
        ::close(fd);
    }
    // QProcess encodes arguments as UTF-8: the shell's printf makes the bytes.
    auto sh = [&](const QString& script) {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        // sh gets the script with the program path as $0, so the script runs it as "$0" without
        // the path appearing in the script text.
        p.start("/bin/sh", {"-c", script, program()});
        EXPECT_TRUE(p.waitForFinished(60000));
        Outcome r;
        r.code = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    };
    // printf turns the octal escapes into raw bytes and a newline. gone\376.bmp does not exist.
    const Outcome info = sh("exec \"$0\" info \"$(printf 'bad\\377.bmp')\" \"$(printf "
                            "'new\\nline.bmp')\" \"$(printf 'gone\\376.bmp')\"");
    EXPECT_EQ(info.code, 1);
    const QStringList lines = info.out.split('\n');
    // The trailing newline leaves an empty fourth piece after split.
    ASSERT_EQ(lines.size(), 4) << info.out.toStdString(); // three lines, each ended
    // Unprintable bytes show as \xNN and the newline as \n, so each name stays on one line.
    EXPECT_TRUE(lines[0].startsWith("bad\\xff.bmp: Tarvo RLE, 6 × 5")) << info.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith("new\\nline.bmp: Tarvo RLE, 6 × 5")) << info.out.toStdString();
    EXPECT_EQ(lines[2], "gone\\xfe.bmp: unreadable: the file does not exist");

    const Outcome convert =
        sh("exec \"$0\" convert --to bmp -d out \"$(printf 'bad\\377.bmp')\" \"$(printf "
           "'new\\nline.bmp')\" \"$(printf 'gone\\376.bmp')\"");
    EXPECT_EQ(convert.code, 1);
    // convert reports the missing file on standard error, escaped the same way.
    EXPECT_TRUE(convert.err.contains("tarvo-rle: gone\\xfe.bmp: the file does not exist"))
        << convert.err.toStdString();
    for (const QByteArray& name : {QByteArray("bad\xff.bmp"), QByteArray("new\nline.bmp")}) {
        struct stat status {};
        // stat on the raw bytes shows the output name is the same bytes as the input's, not a
        // re-encoded name.
        EXPECT_EQ(::stat((folder + "out/" + name).constData(), &status), 0)
            << name.toHex().toStdString();
        // fileNameFromBytes turns the raw bytes back into a path Qt can open, so the outputs can
        // be loaded by name.
        const LoadResult r = loadPicture(fileNameFromBytes(folder + "out/" + name));
        EXPECT_EQ(r.kind, PictureKind::WindowsBitmap) << name.toHex().toStdString();
    }

    const Outcome thumbnail =
        sh("exec \"$0\" thumbnail -s 4 \"$(printf 'bad\\377.bmp')\" thumb.png");
    EXPECT_EQ(thumbnail.code, 0) << thumbnail.err.toStdString();
    // The thumbnail of a 6 × 5 picture at size 4 is 4 wide.
    EXPECT_EQ(QImage(path("thumb.png")).width(), 4);

    // 8192 x 8192 with an empty stream: its thumbnail comes from the tokens,
    // under any name, and is not refused by the budget of pictures that are
    // decoded whole.
    const QByteArray big = QByteArray::fromHex("524C0000002000200000"
                                               "0000");
    // The big file also gets a byte that is not valid UTF-8 in its name.
    const int fd = ::open((folder + "big\xff.bmp").constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, big.constData(), static_cast<std::size_t>(big.size())), big.size());
    ::close(fd);
    // Both forms are run: the thumbnail subcommand, and the separate thumbnailer, whose path is
    // the program's with -thumbnailer appended.
    for (const QString& exe : {QString("\"$0\" thumbnail"), QString("\"$0-thumbnailer\"")}) {
        const Outcome r = sh("exec " + exe + " -s 64 \"$(printf 'big\\377.bmp')\" big.png");
        EXPECT_EQ(r.code, 0) << exe.toStdString() << r.err.toStdString();
        // A square picture scales to 64 × 64.
        EXPECT_EQ(QImage(path("big.png"), "PNG").size(), QSize(64, 64)) << exe.toStdString();
        ASSERT_TRUE(QFile::remove(path("big.png")));
    }
}

// Names of 249 to 255 bytes, the most a name may have: replaced in place and
// written new, with no temporary left (the temporary of a save must fit the
// same limit).
TEST_F(CliTest, NamesAtTheLengthLimitAreReplaced) {
    const QByteArray rle = rleBytes(pattern(6, 5, 3));
    ASSERT_TRUE(writeFile(path("source.bmp"), rle));
    for (int length : {249, 255}) {
        // length - 4 ASCII letters plus .bmp make a name of exactly `length` bytes.
        const QString name = QString(length - 4, QChar('n')) + ".bmp";
        const QString fresh = QString(length - 4, QChar('f')) + ".bmp";
        ASSERT_TRUE(writeFile(path(name), rle));
        // Each name is replaced in place, replaced from another file, and written new, and each
        // run must succeed.
        for (const QStringList& args :
             {QStringList{"convert", "--to", "bmp", "--in-place", name},
              QStringList{"convert", "--to", "rle", "-o", name, "source.bmp"},
              QStringList{"convert", "--to", "bmp", "-o", fresh, "source.bmp"}}) {
            const Outcome r = run(args);
            EXPECT_EQ(r.code, 0) << length << " " << args.join(' ').left(40).toStdString() << " "
                                 << r.err.toStdString();
        }
        // The last run that wrote `name` stored source.bmp as compressed bytes, so its words equal
        // the source's.
        EXPECT_EQ(wordsOf(path(name)), wordsOf(path("source.bmp"))) << length;
        EXPECT_EQ(loadPicture(path(fresh)).kind, PictureKind::WindowsBitmap) << length;
        // Exactly three files remain, so no temporary survived.
        EXPECT_EQ(listing(), (QStringList{fresh, name, "source.bmp"})) << length;
        // Removed so that the next length starts with source.bmp alone.
        ASSERT_TRUE(QFile::remove(path(name)));
        ASSERT_TRUE(QFile::remove(path(fresh)));
    }
}

TEST_F(CliTest, InfoDescribesEachKind) {
    // 4 x 2, gap 0, stream 01 01 01 FE 01 09: the first pass ends inside a
    // row, so the decoder realigns and starts again three bytes earlier.
    ASSERT_TRUE(writeFile(path("realigned.bmp"),
                          QByteArray::fromHex("524C0000060002000200000000F800F8010101FE0109")));
    ASSERT_TRUE(writeFile(path("plain.bmp"), rleBytes(pattern(30, 20, 1))));
    ASSERT_TRUE(writeFile(path("win.bmp"),
                          encodeWindowsBitmap(Picture{pattern(7, 3, 2), PixelDepth::Rgb565})));
    ASSERT_TRUE(writeFile(path("photo.png"), pngBytes(pattern(11, 5, 3))));
    // huge.bmp states 65535 × 65535 = 4294836225 pixels, far over the 1000000 limit, so info
    // reports it too large and does not look for its stream.
    ASSERT_TRUE(
        writeFile(path("huge.bmp"), QByteArray::fromHex("524C0000FFFFFFFF010000001FF8FF00")));
    ASSERT_TRUE(writeFile(path("notes.txt"), "no picture here"));

    const QStringList files = {"realigned.bmp", "plain.bmp", "win.bmp",    "photo.png",
                               "huge.bmp",      "notes.txt", "missing.bmp"};
    // One line per file in argument order, including the two that cannot be read. The exit code is
    // 1 because some could not be read.
    const Outcome text = run(QStringList{"info", "--max-pixels", "1000000"} + files);
    EXPECT_EQ(text.code, 1);
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), files.size()) << text.out.toStdString();
    // The realigned picture's line is checked whole. For plain.bmp only the start, the gap and the
    // ending are checked, not its colour count.
    EXPECT_EQ(lines[0], "realigned.bmp: Tarvo RLE, 6 × 2, 2 colours, gap 0, stream at 19, "
                        "realigned from 16, fits 3000-entry readers");
    EXPECT_TRUE(lines[1].startsWith("plain.bmp: Tarvo RLE, 30 × 20, ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("gap 30")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith("not realigned, fits 3000-entry readers"))
        << lines[1].toStdString();
    // A 5-6-5 bitmap is reported as 16 bits.
    EXPECT_EQ(lines[2], "win.bmp: Windows bitmap, 7 × 3, 16 bits");
    EXPECT_EQ(lines[3], "photo.png: other picture, 11 × 5");
    EXPECT_TRUE(lines[4].startsWith("huge.bmp: Tarvo RLE, 65535 × 65535, 1 colours, gap 0, too "
                                    "large"))
        << lines[4].toStdString();
    EXPECT_TRUE(lines[5].startsWith("notes.txt: unreadable: not a picture"));
    EXPECT_EQ(lines[6], "missing.bmp: unreadable: the file does not exist");

    // The JSON form carries the same facts, leaving out fields that do not apply: restartOffset
    // when not realigned, colourCount for a Windows bitmap, streamStart for a file too large, and
    // width for an unreadable one.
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
    EXPECT_FALSE(plain.contains("restartOffset"));
    const QJsonObject win = array[2].toObject();
    EXPECT_EQ(win["kind"].toString(), "windows-bitmap");
    EXPECT_EQ(win["bitDepth"].toInt(), 16);
    EXPECT_FALSE(win.contains("colourCount"));
    EXPECT_EQ(array[3].toObject()["kind"].toString(), "other-picture");
    const QJsonObject huge = array[4].toObject();
    EXPECT_EQ(huge["kind"].toString(), "compressed");
    EXPECT_TRUE(huge["tooLarge"].toBool());
    EXPECT_EQ(huge["width"].toInt(), 65535);
    EXPECT_FALSE(huge.contains("streamStart"));
    for (int i : {5, 6}) {
        EXPECT_EQ(array[i].toObject()["kind"].toString(), "unreadable");
        EXPECT_FALSE(array[i].toObject()["error"].toString().isEmpty());
        EXPECT_FALSE(array[i].toObject().contains("width"));
    }
    // With only readable files, info exits 0.
    EXPECT_EQ(run({"info", "plain.bmp", "win.bmp"}).code, 0);
}

// A thumbnail to make: the picture, the -s value, the size it must have.
struct ThumbnailCase {
    const char* in;
    // The -s argument, kept as text as it is passed.
    const char* size;
    QSize expected;
};

TEST_F(CliTest, ThumbnailFitsTheSizeAndKeepsTheAspect) {
    // A solid green that 5-6-5 holds exactly, so the thumbnail's pixel can be compared without
    // tolerance.
    QImage green(300, 120, QImage::Format_RGB32);
    green.fill(qRgb(0, 252, 0));
    ASSERT_TRUE(writeFile(path("rle.bmp"), rleBytes(green)));
    ASSERT_TRUE(writeFile(path("tall.bmp"),
                          encodeWindowsBitmap(Picture{pattern(50, 200, 1), PixelDepth::Indexed8})));
    ASSERT_TRUE(writeFile(path("small.png"), pngBytes(pattern(10, 5, 2))));
    ASSERT_TRUE(writeFile(path("thin.bmp"), rleBytes(pattern(1000, 3, 3))));

    // -s bounds the longer side, and the other side is scaled to match and rounded. 300 × 120 at
    // 64 gives 64 × 25.6, so 26, and 50 × 200 at 100 gives 25 × 100. 1000 × 3 at 100 gives 0.3
    // rows but at least 1. Pictures within the size, 10 × 5 at 64 and 300 × 120 at 300, keep their
    // size.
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
    // Sampled well inside the picture, where scaling blends in no edge.
    EXPECT_EQ(thumb.pixel(10, 10), qRgb(0, 252, 0));

    ASSERT_TRUE(writeFile(path("notes.txt"), "nothing"));
    // A missing input, a text input, an output under a file, and an output that is the input each
    // exit 1 with a message that starts with the program's name.
    for (const QStringList& args :
         {QStringList{"thumbnail", "-s", "64", "missing.bmp", "t.png"},
          QStringList{"thumbnail", "-s", "64", "notes.txt", "t.png"},
          QStringList{"thumbnail", "-s", "64", "rle.bmp", "notes.txt/t.png"},
          QStringList{"thumbnail", "-s", "64", "rle.bmp", "rle.bmp"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("tarvo-rle: ")) << r.err.toStdString();
    }
    // rle.bmp survives being named as its own output, and no failing case leaves t.png.
    EXPECT_EQ(readFile(path("rle.bmp")), rleBytes(green));
    EXPECT_FALSE(QFile::exists(path("t.png")));
}

// The program the thumbnailer entry runs, built beside tarvo-rle.
QString thumbnailer() {
    // The thumbnailer's path is derived from tarvo-rle's, so it must be built in the same folder.
    return QFileInfo(program()).dir().filePath("tarvo-rle-thumbnailer");
}

// Runs `exe` with the given address-space limit and the given stack limit,
// which is also the stack every new thread asks for: a stack limit above the
// address-space limit leaves no thread able to start. A program that waits
// on such a thread never ends, so the wait has a time limit.
Outcome runLimited(const QString& exe, const QStringList& args, const QString& workDir,
                   rlim_t addressSpace, rlim_t stack) {
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.setChildProcessModifier([addressSpace, stack] {
        const rlimit as{addressSpace, addressSpace};
        const rlimit st{stack, stack};
        // The stack limit is set first. Exit 125 means either limit was refused, as with the other
        // child modifiers.
        if (setrlimit(RLIMIT_STACK, &st) != 0 || setrlimit(RLIMIT_AS, &as) != 0)
            _exit(125);
    });
    p.start(exe, args);
    // Uses the 60 s finish(), which kills a hung program and records a failure.
    return finish(p, args, 60);
}

// A compressed file of the given size whose stream is empty: 12 bytes, all
// white.
QByteArray emptyCompressed(std::uint16_t width, std::uint16_t height) {
    // Four 16-bit little-endian values follow the four leading bytes: width, height and two zeros,
    // 12 bytes in all. A width of 5000, which is 0x1388, is stored as 88 13.
    QByteArray b = QByteArray::fromHex("524C0000");
    for (std::uint16_t v : {width, height, std::uint16_t{0}, std::uint16_t{0}})
        b.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8));
    return b;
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
            // This handle stays open through the run, as the calling program's would.
            QFile held(path("held.png"));
            // Truncate empties any earlier file, and the stale text then gives the file content
            // that the thumbnail must overwrite.
            ASSERT_TRUE(held.open(QIODevice::ReadWrite | QIODevice::Truncate));
            held.write("stale bytes that the thumbnail must replace");
            held.flush();
            QStringList args{"-s", "64", in, "held.png"};
            if (exe == program())
                args.prepend("thumbnail");
            // exe is passed explicitly, so the same runner serves both programs.
            const Outcome r = tarvo(args, dir_.path(), false, exe);
            ASSERT_EQ(r.code, 0) << what.toStdString() << r.err.toStdString();
            // Reading back through the same handle sees the program's bytes only if it wrote into
            // this very file. A new file renamed over the name would leave this handle on the
            // stale text.
            ASSERT_TRUE(held.seek(0));
            const QByteArray back = held.readAll();
            // The PNG signature must come first, so no stale byte may come before the image.
            EXPECT_TRUE(back.startsWith("\x89PNG\r\n\x1a\n")) << what.toStdString();
            QImage thumb;
            EXPECT_TRUE(thumb.loadFromData(back, "PNG")) << what.toStdString();
            // 300 × 120 at 64 gives 64 × 26.
            EXPECT_EQ(thumb.size(), QSize(64, 26)) << what.toStdString();
            held.close();
            ASSERT_TRUE(QFile::remove(path("held.png")));
        }
    // No temporary and no held.png remain.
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
    // wide and tall test scaling along each axis, and empty.bmp has an empty stream with a large
    // size. win.bmp and photo.png go through the hand-off to tarvo-rle.
    ASSERT_TRUE(writeFile(path("wide.bmp"), rleBytes(pattern(1000, 37, 3))));
    ASSERT_TRUE(writeFile(path("tall.bmp"), rleBytes(pattern(21, 400, 4))));
    ASSERT_TRUE(writeFile(path("empty.bmp"), emptyCompressed(5000, 3000)));
    ASSERT_TRUE(writeFile(path("win.bmp"),
                          encodeWindowsBitmap(Picture{pattern(90, 60, 5), PixelDepth::Rgb565})));
    ASSERT_TRUE(writeFile(path("photo.png"), pngBytes(pattern(90, 60, 6))));
    // Expected sizes follow the same rule. 1000 × 37 at 128 gives 4.7 rows, so 5, and at 7 gives
    // 0.26, so 1. 21 × 400 at 100 gives 5.25, so 5. 5000 × 3000 at 256 gives 153.6, so 154. 90 ×
    // 60 at 32 gives 21.3, so 21.
    for (const ThumbnailCase& c :
         {ThumbnailCase{"realigned.bmp", "64", {6, 2}}, ThumbnailCase{"short.bmp", "64", {4, 2}},
          ThumbnailCase{"wide.bmp", "128", {128, 5}}, ThumbnailCase{"wide.bmp", "7", {7, 1}},
          ThumbnailCase{"tall.bmp", "100", {5, 100}}, ThumbnailCase{"empty.bmp", "256", {256, 154}},
          ThumbnailCase{"win.bmp", "32", {32, 21}}, ThumbnailCase{"photo.png", "32", {32, 21}}}) {
        const std::string what = std::string(c.in) + " -s " + c.size;
        const Outcome ours = run({"thumbnail", "-s", c.size, c.in, "ours.png"});
        ASSERT_EQ(ours.code, 0) << what << ours.err.toStdString();
        // The thumbnailer takes the long form --size with the same value and no subcommand.
        const Outcome fast =
            tarvo({"--size", c.size, c.in, "fast.png"}, dir_.path(), false, thumbnailer());
        ASSERT_EQ(fast.code, 0) << what << fast.err.toStdString();
        // The PNGs must be byte-identical, so the thumbnailer's own decoding of compressed files
        // must match tarvo-rle's scaling and PNG writing exactly.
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
    // From column 1 of the second row the stream has stopped, so these pixels keep the white
    // default.
    EXPECT_EQ(s.pixel(1, 1), qRgb(248, 252, 248));
    EXPECT_EQ(s.pixel(3, 1), qRgb(248, 252, 248));

    ASSERT_TRUE(writeFile(path("notes.txt"), "nothing"));
    // A compressed file with zero width is a picture with no pixels, and both programs refuse it.
    ASSERT_TRUE(writeFile(path("zero.bmp"), emptyCompressed(0, 7)));
    struct Failing {
        QStringList args;
        int code;
        const char* says;
    };
    // Each failure must give the same exit code and message from both programs: 1 for a file that
    // cannot be handled, 2 for a usage error.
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
    // No failing case may leave t.png, and wide.bmp survives being named as its own output.
    EXPECT_FALSE(QFile::exists(path("t.png")));
    EXPECT_EQ(readFile(path("wide.bmp")), rleBytes(pattern(1000, 37, 3)));
}

// Where no thread can start, no thumbnail waits for one (Qt's smooth scaling
// and its large conversions run on its thread pool and wait for ever then),
// and under a 96 MiB address space the compressed files of any size still
// get their thumbnail and their info: neither needs the picture's raster.
TEST_F(CliTest, ThumbnailsWhereThreadsCannotStartAndMemoryIsTight) {
    // The sanitizer's shadow memory needs terabytes of address space.
    if (underAddressSanitizer())
        GTEST_SKIP() << "the sanitizer needs more address space than the limits leave";
    // 2048 × 2048 pictures of each kind are large enough for Qt's scaling and conversions to use
    // its thread pool.
    ASSERT_TRUE(writeFile(path("rle.bmp"), rleBytes(pattern(2048, 2048, 1))));
    ASSERT_TRUE(writeFile(path("win16.bmp"), encodeWindowsBitmap(Picture{pattern(2048, 2048, 2),
                                                                         PixelDepth::Rgb565})));
    ASSERT_TRUE(writeFile(path("win24.bmp"),
                          encodeWindowsBitmap(Picture{pattern(2048, 2048, 3), PixelDepth::Rgb24})));
    QImage alpha = pattern(2048, 2048, 4).convertToFormat(QImage::Format_ARGB32);
    // Filled with one half-transparent colour, so the thumbnail's pixel can be checked exactly,
    // alpha included.
    alpha.fill(qRgba(10, 200, 30, 128));
    ASSERT_TRUE(writeFile(path("alpha.png"), pngBytes(alpha)));
    // 65535 x 65535: a full decode would need 8 GiB.
    ASSERT_TRUE(writeFile(path("huge.bmp"), emptyCompressed(65535, 65535)));

    const rlim_t GiB = rlim_t{1} << 30;
    // With 1 GiB of address space and a 2 GiB stack limit, each new thread asks for a stack the
    // address space cannot hold, so none starts. Every run must still finish within runLimited's
    // wait.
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
    // The last thumbnail written is the thumbnailer's of alpha.png, and its colour and alpha pass
    // through scaling unchanged.
    EXPECT_EQ(QImage(path("t.png"), "PNG").pixel(5, 5), qRgba(10, 200, 30, 128));

    const rlim_t tight = rlim_t{96} << 20;
    const rlim_t stack = rlim_t{8} << 20;
    // A limit of five billion pixels admits 65535 × 65535 = 4294836225, so what these runs test is
    // memory, not the pixel limit.
    const QStringList bigLimit{"--max-pixels", "5000000000"};
    for (const QStringList& args :
         {QStringList{"thumbnail", "-s", "64", "rle.bmp", "t.png"},
          QStringList{"thumbnail", "-s", "256", "huge.bmp", "t.png"} + bigLimit,
          QStringList{"info", "huge.bmp"} + bigLimit}) {
        // 96 MiB of address space with an ordinary 8 MiB stack, so threads can start here and only
        // memory is tight.
        const Outcome r = runLimited(program(), args, dir_.path(), tight, stack);
        EXPECT_EQ(r.code, 0) << args.join(' ').toStdString() << ": " << r.err.toStdString();
        if (args[0] == "info") {
            EXPECT_EQ(r.out, "huge.bmp: Tarvo RLE, 65535 × 65535, 0 colours, gap 0, stream at 12, "
                             "not realigned, fits 3000-entry readers\n");
        }
    }
    // The last t.png is huge.bmp's 256 × 256 thumbnail, white throughout since its stream is
    // empty.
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
    // Hard links: the .png names are the same files as the inputs, so writing a thumbnail to them
    // would overwrite the picture being read.
    ASSERT_EQ(::link(QFile::encodeName(path("rle.bmp")), QFile::encodeName(path("rle-link.png"))),
              0);
    ASSERT_EQ(::link(QFile::encodeName(path("win.bmp")), QFile::encodeName(path("win-link.png"))),
              0);
    ASSERT_TRUE(QDir(dir_.path()).mkpath("out"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("elsewhere"));
    // The same kind of dangling link as in the convert test, planted at the thumbnail's output.
    ASSERT_TRUE(QFile::link("../elsewhere/planted.png", path("out/t.png")));
    // Noise, so that its PNG is far over the file-size limit.
    QImage noise(600, 600, QImage::Format_RGB32);
    // Random pixels compress badly, so the 600 × 600 PNG is far over the 100 KiB limit used below.
    // OR-ing in 0xFF000000 makes every pixel opaque.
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
        // A hard link and a dangling link, each with a compressed input and a Windows bitmap, for
        // both programs. Every case must exit 1 and name its reason.
        for (const Case& c : {Case{{"-s", "64", "rle.bmp", "rle-link.png"}, "would replace"},
                              Case{{"-s", "64", "win.bmp", "win-link.png"}, "would replace"},
                              Case{{"-s", "64", "rle.bmp", "out/t.png"}, "dangling symlink"},
                              Case{{"-s", "64", "win.bmp", "out/t.png"}, "dangling symlink"}}) {
            Hostile h;
            h.exe = exe;
            // The thumbnailer takes the same arguments without the subcommand.
            const QStringList args = exe == program() ? QStringList{"thumbnail"} + c.args : c.args;
            const std::string what =
                QFileInfo(exe).fileName().toStdString() + " " + c.args.join(' ').toStdString();
            const Finished f = runHostile(args, dir_.path(), h);
            ASSERT_TRUE(f.ended) << what;
            EXPECT_EQ(f.outcome.code, 1) << what << f.outcome.err.toStdString();
            EXPECT_TRUE(f.outcome.err.contains(c.says)) << what << f.outcome.err.toStdString();
        }
        // The inputs are unchanged, nothing appeared in elsewhere, and the link is still a link.
        EXPECT_EQ(readFile(path("rle.bmp")), rle);
        EXPECT_EQ(readFile(path("win.bmp")), win);
        EXPECT_TRUE(listing("elsewhere").isEmpty());
        EXPECT_TRUE(QFileInfo(path("out/t.png")).isSymLink());

        Hostile limited;
        limited.exe = exe;
        limited.limit = RLIMIT_FSIZE;
        limited.limitValue = 100 * 1024;
        // Rewritten on each pass of the outer loop, since the previous program left it empty.
        ASSERT_TRUE(writeFile(path("old.png"), "a thumbnail from before"));
        for (const QString& out : {QString("new.png"), QString("old.png")}) {
            // -s 600 keeps the full 600 × 600 size, so the PNG cannot fit under the limit.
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
        // A new output is removed after the failed write, while an existing one is left empty
        // rather than holding part of a PNG.
        EXPECT_FALSE(QFile::exists(path("new.png")));
        EXPECT_EQ(QFileInfo(path("old.png")).size(), 0);
    }
}

// Files that state more than they hold, or hold more than they state, cost
// no more than the picture they state can use, under a 96 MiB address space:
// info of a 64-byte top-down run-length bitmap reads its header alone (Qt
// states the height negative, as the file does); info and both thumbnail
// programs read a 3 GiB sparse compressed file only as far as its 64 x 64
// picture can use. And a good bitmap whose picture does not fit is said to
// need more memory, not to be some other kind of file.
TEST_F(CliTest, HostileSizesCostOnlyWhatThePictureStates) {
    if (underAddressSanitizer())
        GTEST_SKIP() << "the sanitizer needs more address space than the limits leave";
    // 16384 x -16384, a two-entry palette and the stream 00 01 (end of
    // picture): 14 + 40 + 8 + 2 bytes.
    auto topDown = [](std::uint16_t bits, std::uint32_t compression) {
        // The bytes follow the Windows bitmap layout: the file header, the 40-byte info header, a
        // two-entry palette, and two bytes of stream.
        QByteArray b("BM");
        auto u16 = [&b](std::uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
        auto u32 = [&](std::uint32_t v) {
            u16(static_cast<std::uint16_t>(v & 0xFFFF));
            u16(static_cast<std::uint16_t>(v >> 16));
        };
        // File size 64, reserved 0, pixel data at 62, then the info header's size 40, the width,
        // and a negative height, which marks a top-down bitmap.
        for (std::uint32_t v : {64u, 0u, 62u, 40u, 16384u, std::uint32_t(-16384)})
            u32(v);
        u16(1);
        u16(bits);
        // Compression, an image size of 2, two resolution fields, 2 colours used and 0 important
        // end the 40-byte header. Then come the two palette entries, black and white.
        for (std::uint32_t v : {compression, 2u, 2835u, 2835u, 2u, 0u, 0u, 0x00FFFFFFu})
            u32(v);
        // Written little-endian, this is the byte pair 00 01 that forms the stream.
        u16(0x0100);
        return b;
    };
    // Compression 1 with 8 bits and 2 with 4 bits are the standard run-length codes for those
    // depths.
    ASSERT_TRUE(writeFile(path("rle8.bmp"), topDown(8, 1)));
    ASSERT_TRUE(writeFile(path("rle4.bmp"), topDown(4, 2)));
    {
        QFile sparse(path("sparse.bmp"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        sparse.write(QByteArray::fromHex("524C00004000400001000000"));
        // resize() extends the file to 3 GiB without writing. The rest reads as zeros, and on file
        // systems with holes it takes no disk space.
        ASSERT_TRUE(sparse.resize(qint64{3} << 30));
    }
    const rlim_t tight = rlim_t{96} << 20;
    const rlim_t stack = rlim_t{8} << 20;
    struct Case {
        QString exe;
        QStringList args;
        QString out;
    };
    // info on the run-length bitmaps must come from the header alone, since a full 16384 × 16384
    // picture cannot fit in 96 MiB. The sparse file's info and both thumbnails must read only as
    // far as a 64 × 64 picture can use, not the whole 3 GiB.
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
          Case{thumbnailer(), {"-s", "32", "sparse.bmp", "t.png"}, ""}}) {
        const std::string what = c.args.join(' ').toStdString();
        const Outcome r = runLimited(c.exe, c.args, dir_.path(), tight, stack);
        EXPECT_EQ(r.code, 0) << what << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, c.out) << what;
    }
    // The last thumbnail is the sparse file's, white where its stream gives nothing.
    EXPECT_EQ(QImage(path("t.png"), "PNG").pixel(5, 5), qRgb(248, 252, 248));

    ASSERT_TRUE(writeFile(path("big24.bmp"),
                          encodeWindowsBitmap(Picture{pattern(3000, 3000, 1), PixelDepth::Rgb24})));
    // 3000 × 3000 at 24 bits needs 27 MB for the raw pixels, and the load must fail within about
    // 120 MB of address space. The message must name memory rather than report another kind of
    // file.
    const Outcome big =
        runLimited(program(), {"convert", "--to", "bmp", "-o", "x.bmp", "big24.bmp"}, dir_.path(),
                   120000000, stack);
    EXPECT_EQ(big.code, 1);
    EXPECT_TRUE(big.err.contains("big24.bmp: not enough memory for a picture of 3000 × 3000"))
        << big.err.toStdString();
    // No output is left for a picture that could not be loaded.
    EXPECT_FALSE(QFile::exists(path("x.bmp")));
}

// Pictures that are not compressed are decoded whole before they are scaled:
// over the thumbnail budget they are refused from their header, saying so.
TEST_F(CliTest, ThumbnailRefusesLargeBitmapsFromTheirHeader) {
    // A Windows bitmap header stating 8192 x 8192 at 24 bits, and no pixels.
    QByteArray header = encodeWindowsBitmap(Picture{pattern(2, 2, 1), PixelDepth::Rgb24}).left(54);
    // Offsets 18 and 22 hold the width and height in the standard info header. For the original 2
    // × 2, the upper two bytes are already zero, so byte `at` set to 0 and `at + 1` set to 0x20
    // make each value 8192.
    for (int at : {18, 22}) {
        header[at] = 0;
        header[at + 1] = 0x20; // 0x2000 = 8192
    }
    // Only the 54-byte header is written, with no pixels.
    ASSERT_TRUE(writeFile(path("big.bmp"), header));
    ASSERT_TRUE(writeFile(path("big-rle.bmp"), emptyCompressed(8192, 8192)));
    // 8192 × 8192 = 67108864 pixels, twice the 33554432 the message gives as the limit for
    // pictures decoded whole, so the file is refused before any pixel is read.
    const Outcome r = run({"thumbnail", "-s", "64", "big.bmp", "t.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("8192 × 8192 pixels; thumbnails of pictures that are not Tarvo RLE "
                               "files are made up to 33554432 pixels"))
        << r.err.toStdString();
    // The same size compressed is made, and info reads the bitmap's header.
    EXPECT_EQ(run({"thumbnail", "-s", "64", "big-rle.bmp", "t.png"}).code, 0);
    // info instead checks the stated size against the file. Rows of 8192 × 3 = 24576 bytes need no
    // padding, so the pixels take 201326592 bytes, plus 54 for the header gives 201326646, against
    // the 54 bytes present.
    EXPECT_EQ(run({"info", "big.bmp"}).out, "big.bmp: unreadable: a Windows bitmap cut short: the "
                                            "file has 54 bytes, its header needs 201326646\n");
}

} // namespace
} // namespace tarvo

// InitGoogleTest runs first and removes the flags it recognises from argc and argv.
// QCoreApplication then sees the rest, --tarvo-rle= included.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const QString flag = QStringLiteral("--tarvo-rle=");
    // The path is made absolute because each test runs the program with the temporary folder as
    // its working directory, where a relative path would not resolve. A later --tarvo-rle= wins
    // over an earlier one and over TARVO_RLE.
    for (const QString& arg : QCoreApplication::arguments())
        if (arg.startsWith(flag))
            tarvo::programPath() = QFileInfo(arg.mid(flag.size())).absoluteFilePath();
    return RUN_ALL_TESTS();
}
