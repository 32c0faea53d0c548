// tarvo-rle convert, run as a program on files in a temporary folder: its
// usage, its outputs and their depths, colours and transparency, jobs and
// progress.
#include "cli_test_util.h"
#include "test_pictures.h"

namespace tarvo {
namespace {

using namespace clitest;

TEST_F(CliTest, VersionAndHelp) {
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.contains("2.0.0.0")) << version.out.toStdString();

    const Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    // The global help must name every command it dispatches to.
    for (const char* word : {"convert", "info", "thumbnail"})
        EXPECT_TRUE(help.out.contains(word)) << word;
    for (const char* command : {"convert", "info", "thumbnail"}) {
        const Outcome h = run({command, "--help"});
        EXPECT_EQ(h.code, 0) << command;
        EXPECT_TRUE(h.out.contains("--max-pixels")) << command;
        EXPECT_TRUE(h.out.contains("Put -- before a file name")) << command;
        // The usage line names the command to type.
        const QString usage = h.out.left(h.out.indexOf('\n'));
        // left() keeps everything before the first newline; if there is none, indexOf gives -1 and
        // left(-1) keeps the whole text.
        EXPECT_TRUE(usage.startsWith("Usage: ") &&
                    usage.contains(QString("tarvo-rle %1 [options]").arg(command)))
            << usage.toStdString();
    }
    // --transparent clears the pixels of colour word 0x0000, wherever the
    // palette holds it, as the help says.
    EXPECT_TRUE(run({"convert", "--help"}).out.contains("0x0000"));
}

// A file name that starts with a dash is read as an option, a usage error with exit code 2, until
// -- ends the options; after it the same name is opened as a file.
TEST_F(CliTest, DashDashEndsTheOptions) {
    ASSERT_TRUE(writeFile(path("-dash.bmp"), rleBytes(pattern(3, 2, 0))));
    const Outcome asOption = run({"info", "-dash.bmp"});
    EXPECT_EQ(asOption.code, 2) << asOption.err.toStdString();
    const Outcome asFile = run({"info", "--", "-dash.bmp"});
    EXPECT_EQ(asFile.code, 0) << asFile.err.toStdString();
    // The info line must start with the name exactly as given, leading dash included.
    EXPECT_TRUE(asFile.out.startsWith("-dash.bmp: Tarvo RLE, 3 × 2")) << asFile.out.toStdString();
}

// Every malformed command line must fail before any file is touched: exit code 2, a message naming
// the program on standard error, and nothing on standard output.
TEST_F(CliTest, UsageErrorsExitTwoAndWriteNothing) {
    ASSERT_TRUE(writeFile(path("a.bmp"), rleBytes(pattern(3, 2, 0))));
    ASSERT_TRUE(writeFile(path("b.bmp"), rleBytes(pattern(3, 2, 1))));
    // The cases include no command, an unknown command or option, convert without --to, an unknown
    // target, no inputs, neither -o nor -d, -o with two inputs or together with -d, job counts of
    // zero or not a number, a negative pixel limit, colour counts out of range or given for a bmp
    // target, options that conflict with the target or with each other, and the other commands
    // with missing or zero arguments.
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
        {"convert", "--to", "rle", "-d", "out", "--colors", "65535", "a.bmp"},
        {"convert", "--to", "rle", "-d", "out", "--colors", "65536", "a.bmp"},
        {"convert", "--to", "bmp", "-d", "out", "--colors", "256", "a.bmp"},
        {"convert", "--to", "png", "-d", "out", "--opaque-black", "a.bmp"},
        {"convert", "--to", "rle", "-d", "out", "--transparent", "a.bmp"},
        {"convert", "--to", "rle", "-d", "out", "--no-dither", "a.bmp"},
        {"convert", "--to", "rle", "-d", "out", "--colors", "9", "--dither", "--no-dither",
         "a.bmp"},
        {"convert", "--to", "png", "--in-place", "a.bmp"},
        {"convert", "--to", "bmp", "-d", "out", "--smallest", "a.bmp"},
        {"optimize"},
        {"optimize", "-j", "0", "a.bmp"},
        {"optimize", "--smallest", "a.bmp"},
        {"info"},
        {"info", "--max-pixels", "0", "a.bmp"},
        {"thumbnail", "a.bmp", "t.png"},
        {"thumbnail", "-s", "0", "a.bmp", "t.png"},
        {"thumbnail", "-s", "64", "a.bmp"},
        {"thumbnail", "-s", "64", "a.bmp", "t.png", "u.png"},
    };
    for (const QStringList& args : cases) {
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("tarvo-rle")) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
    }
    // No output folder or file appears: the listing still holds only the two inputs.
    EXPECT_EQ(listing(), (QStringList{"a.bmp", "b.bmp"}));
}

// Converting to bmp keeps each source's depth where a Windows bitmap can hold it. An RLE picture
// becomes 16-bit 5-6-5, a 4-bit indexed file stays 4-bit, a 5-5-5 file stays 16-bit, and a PNG
// becomes 24-bit.
TEST_F(CliTest, ToBmpGivesEachKindItsDepth) {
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
    // Outputs keep their inputs' names, suffix included, so photo.png written as a bitmap is still
    // out/photo.png.
    EXPECT_EQ(listing("out"), (QStringList{"fives.bmp", "four.bmp", "photo.png", "rle.bmp"}));

    // A compressed file: what "Save As BMP" writes after opening it.
    const QByteArray fromRle = readFile(path("out/rle.bmp"));
    EXPECT_EQ(bmpBits(fromRle), 16);
    // Offset 30 is the compression field of the bitmap info header.
    EXPECT_EQ(u32(fromRle, 30), 3u); // BI_BITFIELDS, 5-6-5
    const LoadResult opened = loadPicture(path("rle.bmp"));
    // The output is compared byte for byte with encodeWindowsBitmap of the loaded input, and its
    // colour words with the input's.
    EXPECT_EQ(fromRle, encodeWindowsBitmap(opened.picture));
    EXPECT_EQ(wordsOf(path("out/rle.bmp")), wordsOf(path("rle.bmp")));

    EXPECT_EQ(bmpBits(readFile(path("out/four.bmp"))), 4);
    EXPECT_EQ(bmpBits(readFile(path("out/fives.bmp"))), 16);
    // Compression 0 here: the 5-5-5 file is written as plain 16-bit pixels without masks.
    EXPECT_EQ(u32(readFile(path("out/fives.bmp")), 30), 0u);
    EXPECT_EQ(bmpBits(readFile(path("out/photo.png"))), 24);
    // These sources are not colour-word files, so their decoded pixels are compared instead.
    for (const char* name : {"four.bmp", "fives.bmp", "photo.png"})
        EXPECT_EQ(pixelsOf(path(QString("out/") + name)), pixelsOf(path(name))) << name;
}

// Each --to rle output must equal what saveCompressed writes for the same loaded picture, whether
// the source is RLE, a 24-bit Windows bitmap or a PNG.
TEST_F(CliTest, ToRleWritesWhatSaveAsRleWrites) {
    ASSERT_TRUE(writeFile(path("rle.bmp"), rleBytes(pattern(21, 9, 5))));
    ASSERT_TRUE(writeFile(path("win.bmp"),
                          encodeWindowsBitmap(Picture{pattern(21, 9, 6), PixelDepth::Rgb24})));
    ASSERT_TRUE(writeFile(path("photo.png"), pngBytes(pattern(21, 9, 7))));

    const Outcome one = run({"convert", "--to", "rle", "-o", "single.bmp", "win.bmp"});
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    const Outcome many =
        run({"convert", "--to", "rle", "-d", "out", "rle.bmp", "win.bmp", "photo.png"});
    ASSERT_EQ(many.code, 0) << many.err.toStdString();

    for (const char* name : {"rle.bmp", "win.bmp", "photo.png"}) {
        // acceptOtherFormats lets the loader read the bitmap and PNG sources as well as RLE files.
        LoadResult loaded = loadPicture(path(name), {.acceptOtherFormats = true});
        // The reference files get an expected- prefix so they never collide with an input or with
        // the out folder.
        const QString expected = path(QString("expected-") + name);
        ASSERT_FALSE(saveCompressed(loaded.picture, expected).has_value());
        EXPECT_EQ(readFile(path(QString("out/") + name)), readFile(expected)) << name;
        EXPECT_EQ(wordsOf(path(QString("out/") + name)), wordsOf(path(name))) << name;
    }
    // A single conversion through -o and the same input in a batch must give identical bytes.
    EXPECT_EQ(readFile(path("single.bmp")), readFile(path("out/win.bmp")));
}

// An output that resolves to an input is refused unless --in-place is given, however it is
// spelled: the same name, a path through .., or the input's own folder given as -d.
TEST_F(CliTest, OutputsReplaceInputsOnlyWithInPlace) {
    const QByteArray original = rleBytes(pattern(5, 4, 8));
    ASSERT_TRUE(writeFile(path("a.bmp"), original));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("sub"));
    ASSERT_TRUE(writeFile(path("sub/b.bmp"), original));

    const std::vector<QStringList> refused = {
        {"convert", "--to", "bmp", "-o", "a.bmp", "a.bmp"},
        {"convert", "--to", "bmp", "-o", "./sub/../a.bmp", "a.bmp"},
        {"convert", "--to", "bmp", "-d", ".", "a.bmp"},
        {"convert", "--to", "bmp", "-d", "sub", "sub/b.bmp"},
    };
    for (const QStringList& args : refused) {
        const Outcome r = run(args);
        // Refusal is a runtime failure, exit code 1, not a usage error, and its message points at
        // --in-place.
        EXPECT_EQ(r.code, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("--in-place")) << r.err.toStdString();
    }
    // Neither input was touched by the refused runs.
    EXPECT_EQ(readFile(path("a.bmp")), original);
    EXPECT_EQ(readFile(path("sub/b.bmp")), original);

    // Allowed: the input is replaced whole by its conversion.
    const Outcome inPlace = run({"convert", "--to", "bmp", "--in-place", "a.bmp"});
    ASSERT_EQ(inPlace.code, 0) << inPlace.err.toStdString();
    EXPECT_EQ(bmpBits(readFile(path("a.bmp"))), 16);
    // a.bmp now holds a 16-bit bitmap whose words still match sub/b.bmp, which is still the
    // original RLE file.
    EXPECT_EQ(wordsOf(path("a.bmp")), wordsOf(path("sub/b.bmp")));
    // RLE to RLE in place: rewriting the original file must reproduce its exact bytes.
    const Outcome back = run({"convert", "--to", "rle", "-d", "sub", "--in-place", "sub/b.bmp"});
    ASSERT_EQ(back.code, 0) << back.err.toStdString();
    EXPECT_EQ(readFile(path("sub/b.bmp")), original);
    // No temporary or extra files are left beside the replaced inputs.
    EXPECT_EQ(listing(), (QStringList{"a.bmp", "sub"}));
    EXPECT_EQ(listing("sub"), QStringList{"b.bmp"});
}

// Two inputs with one name map to one output. The first in input order converts; the second is
// refused with an error naming it, and the run exits 1.
TEST_F(CliTest, TwoInputsOfOneNameDoNotOverwriteEachOther) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("x"));
    ASSERT_TRUE(QDir(dir_.path()).mkpath("y"));
    ASSERT_TRUE(writeFile(path("x/p.bmp"), rleBytes(pattern(4, 4, 9))));
    ASSERT_TRUE(writeFile(path("y/p.bmp"), rleBytes(pattern(4, 4, 10))));
    const Outcome r = run({"convert", "--to", "bmp", "-d", "out", "x/p.bmp", "y/p.bmp"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("y/p.bmp")) << r.err.toStdString();
    // The output holds x/p.bmp's words, so the later input did not overwrite it.
    EXPECT_EQ(wordsOf(path("out/p.bmp")), wordsOf(path("x/p.bmp")));
    EXPECT_EQ(listing("out"), QStringList{"p.bmp"});
}

// Output bytes must not depend on the job count: the same 24 inputs converted with one and with
// two workers, to each target, must give identical files.
TEST_F(CliTest, TwoJobsGiveTheBytesOfOne) {
    QStringList inputs;
    for (int i = 0; i < 24; ++i) {
        // Names are zero-padded, p00 to p23, so that name order is input order, as the listing
        // comparisons below need.
        const QString name = QString("p%1.bmp").arg(i, 2, 10, QChar('0'));
        // Sizes vary per file, widths 17 to 40 and heights 5 to 11, so rows of many lengths are
        // covered.
        const QImage img = pattern(17 + i, 5 + i % 7, i);
        // Every third input is RLE; the others are 5-6-5 bitmaps when i % 3 is 1 and 32-bit ones
        // when it is 2.
        if (i % 3 == 0)
            ASSERT_TRUE(writeFile(path(name), rleBytes(img)));
        else
            ASSERT_TRUE(writeFile(path(name),
                                  encodeWindowsBitmap(Picture{
                                      img, i % 3 == 1 ? PixelDepth::Rgb565 : PixelDepth::Rgb32})));
        inputs << name;
    }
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

// One batch holds a good file, five bad ones and a truncated RLE stream. Each bad file gets
// exactly one error line, and the others still convert.
TEST_F(CliTest, BadInputsGetOneLineEachAndTheOthersGoOn) {
    const QByteArray good = rleBytes(pattern(9, 6, 11));
    ASSERT_TRUE(writeFile(path("good.bmp"), good));
    // A stream cut short is still a picture: the rows it never reached stay
    // white, as every reader of the format shows them.
    ASSERT_TRUE(writeFile(path("cut-stream.bmp"), good.left(good.size() - 6)));
    // Cut to its first seven bytes, this file fails, while cut-stream.bmp, missing only its last
    // six, still converts.
    ASSERT_TRUE(writeFile(path("cut-header.bmp"), good.left(7)));
    const QByteArray win = encodeWindowsBitmap(Picture{pattern(9, 6, 12), PixelDepth::Rgb24});
    ASSERT_TRUE(writeFile(path("cut-bitmap.bmp"), win.left(win.size() - 10)));
    ASSERT_TRUE(writeFile(path("notes.bmp"), "shopping: milk, bread\n"));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.bmp"));
    // A snapshot of the folder, so the end can show that only the two output folders were added.
    const QStringList before = listing();

    const QStringList bad = {"missing.bmp", "folder.bmp", "notes.bmp", "cut-header.bmp",
                             "cut-bitmap.bmp"};
    for (const char* to : {"bmp", "rle"}) {
        const QString out = QString("out-") + to;
        const Outcome r = run(QStringList{"convert", "--to", to, "-d", out, "good.bmp"} + bad +
                              QStringList{"cut-stream.bmp"});
        EXPECT_EQ(r.code, 1) << to;
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        // One line per bad file, then the count.
        ASSERT_EQ(lines.size(), bad.size() + 1) << r.err.toStdString();
        // filter keeps the lines containing the name, and there must be exactly one per bad file.
        for (const QString& name : bad)
            EXPECT_EQ(lines.filter(name).size(), 1) << name.toStdString();
        EXPECT_TRUE(r.err.contains("does not exist"));
        EXPECT_TRUE(r.err.contains("folder"));
        EXPECT_TRUE(r.err.contains("not a picture"));
        EXPECT_TRUE(r.err.contains("cut short"));
        // The summary counts failures over inputs: 7 given and two converted (good.bmp and
        // cut-stream.bmp), so 5 of 7.
        EXPECT_TRUE(lines.last().contains("5 of 7")) << lines.last().toStdString();
        EXPECT_EQ(listing(out), (QStringList{"cut-stream.bmp", "good.bmp"}));
        const std::vector<ColourWord> cut = wordsOf(path(out + "/cut-stream.bmp"));
        // The truncated stream still yields the full 9 × 6 = 54 words, the same ones the reader
        // gives for the input itself.
        EXPECT_EQ(cut.size(), 54u);
        EXPECT_EQ(cut, wordsOf(path("cut-stream.bmp")));
    }
    EXPECT_EQ(listing(), (before + QStringList{"out-bmp", "out-rle"}));
}

// Covers an input nobody may read and an output folder nobody may write. The read must fail with a
// permission message, and the write must fail without touching the old file already in the folder.
TEST_F(CliTest, UnreadableFileAndUnwritableFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "permissions are POSIX here";
#endif
    // As root, permissions do not stop reads or writes: the program runs as
    // the unprivileged user "nobody" instead, with the folder open to it.
    const bool drop = isRoot();
    // Others may only read and enter the temporary folder, so the program running as nobody can
    // reach the files but create none there.
    ASSERT_TRUE(QFile::setPermissions(
        dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QByteArray good = rleBytes(pattern(6, 6, 13));
    ASSERT_TRUE(writeFile(path("good.bmp"), good));
    ASSERT_TRUE(writeFile(path("secret.bmp"), good));
    // With no permission bits at all, secret.bmp cannot be read by its owner either, unless the
    // reader runs as root.
    ASSERT_TRUE(QFile::setPermissions(path("secret.bmp"), QFileDevice::Permissions{}));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("locked"));
    const QByteArray old = "an old file that must survive";
    ASSERT_TRUE(writeFile(path("locked/good.bmp"), old));
    // locked loses write for everyone, so no output can be created or replaced in it.
    ASSERT_TRUE(
        QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));

    const Outcome unreadable = run({"info", "secret.bmp"}, drop);
    // Exit code 125 is taken to mean the switch to nobody failed, and the test skips.
    if (unreadable.code == 125)
        GTEST_SKIP() << "cannot switch to the user nobody";
    EXPECT_EQ(unreadable.code, 1);
    EXPECT_TRUE(unreadable.out.contains("secret.bmp: unreadable: "))
        << unreadable.out.toStdString();
    EXPECT_TRUE(unreadable.out.contains("ermission")) << unreadable.out.toStdString();

    // good.bmp is readable, but its output would go into locked, so both inputs fail, each for its
    // own reason.
    const Outcome convert =
        run({"convert", "--to", "rle", "-d", "locked", "secret.bmp", "good.bmp"}, drop);
    EXPECT_EQ(convert.code, 1);
    EXPECT_TRUE(convert.err.contains("secret.bmp: ")) << convert.err.toStdString();
    EXPECT_TRUE(convert.err.contains("cannot write locked/good.bmp")) << convert.err.toStdString();
    // The existing locked/good.bmp survives the failed write intact, and nothing new appears
    // beside it.
    EXPECT_EQ(readFile(path("locked/good.bmp")), old);
    EXPECT_EQ(listing("locked"), QStringList{"good.bmp"});

    // Owner write is given back so the folder and the file can be deleted afterwards.
    QFile::setPermissions(path("locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(path("secret.bmp"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A -d that names an existing plain file, or a path beneath one, is reported as a folder that
// cannot be made, with exit code 1, and nothing is created.
TEST_F(CliTest, OutputFolderThatCannotBeMade) {
    ASSERT_TRUE(writeFile(path("a.bmp"), rleBytes(pattern(3, 3, 14))));
    ASSERT_TRUE(writeFile(path("plain"), "a file, not a folder"));
    for (const char* folder : {"plain", "plain/sub"}) {
        const Outcome r = run({"convert", "--to", "bmp", "-d", folder, "a.bmp"});
        EXPECT_EQ(r.code, 1) << folder;
        EXPECT_TRUE(r.err.contains(QString("folder ") + folder)) << r.err.toStdString();
    }
    EXPECT_EQ(listing(), (QStringList{"a.bmp", "plain"}));
}

// The limit is inclusive. A 10 × 10 picture has 100 pixels, so it is refused at --max-pixels 99
// and accepted at 100, for both an RLE and a Windows bitmap source.
TEST_F(CliTest, MaxPixelsRefusesOnlyLargerPictures) {
    ASSERT_TRUE(writeFile(path("rle.bmp"), rleBytes(pattern(10, 10, 1))));
    ASSERT_TRUE(writeFile(path("win.bmp"),
                          encodeWindowsBitmap(Picture{pattern(10, 10, 2), PixelDepth::Rgb24})));
    const Outcome over =
        run({"convert", "--to", "bmp", "--max-pixels", "99", "-d", "over", "rle.bmp", "win.bmp"});
    EXPECT_EQ(over.code, 1);
    EXPECT_EQ(over.err.count("more than the limit of 99 pixels"), 2) << over.err.toStdString();
    // Nothing is written for a refused picture.
    EXPECT_TRUE(listing("over").isEmpty());
    const Outcome at =
        run({"convert", "--to", "bmp", "--max-pixels", "100", "-d", "at", "rle.bmp", "win.bmp"});
    EXPECT_EQ(at.code, 0) << at.err.toStdString();
    EXPECT_EQ(listing("at"), (QStringList{"rle.bmp", "win.bmp"}));
}

// Only the picture whose palette passes 3000 entries draws a warning, on a line of its own, and -q
// silences it.
TEST_F(CliTest, WarnsWhenThePaletteOutgrowsOldReaders) {
    QImage img(80, 50, QImage::Format_RGB32); // 4000 distinct colour words
    // Red steps by 8 over 32 levels and green by 4 over 64, while blue is 8 for i below 2048 and
    // 16 from there on. So the 4000 pixels are 4000 different colours, none of them black; with
    // entry 0 that makes the 4001 entries the warning reports.
    for (int i = 0; i < 4000; ++i)
        img.setPixel(i % 80, i / 80, qRgb((i % 32) * 8, ((i / 32) % 64) * 4, (i / 2048) * 8 + 8));
    ASSERT_TRUE(writeFile(path("many.png"), pngBytes(img)));
    ASSERT_TRUE(writeFile(path("few.png"), pngBytes(pattern(8, 8, 0))));
    const Outcome r = run({"convert", "--to", "rle", "-d", "out", "many.png", "few.png"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("warning: many.png: 4001 palette entries")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("3000"));
    // The warning changes nothing: every colour word is kept.
    EXPECT_EQ(wordsOf(path("out/many.png")), wordsOf(path("many.png")));
    EXPECT_TRUE(run({"convert", "--to", "rle", "-q", "-d", "quiet", "many.png"}).err.isEmpty());
}

// Smooth colour fields with noise: a photograph's tens of thousands of words.
QImage photoLike(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    // The fixed seed makes the picture the same on every run.
    std::uint32_t seed = 12345;
    const auto noise = [&] {
        // A linear congruential step; its upper bits, taken modulo 25 and shifted down by 12, give
        // noise from -12 to 12, which the clamps below keep within 0 to 255.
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

// Reads a little-endian 16-bit value from bytes 8 and 9 of an RLE file; the tests below compare it
// with palette-entry counts.
std::uint16_t headerColours(const QByteArray& file) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(file[8]) |
                                      (static_cast<std::uint8_t>(file[9]) << 8));
}

// --colors N reduces a picture only when it holds more than N colours besides black. At or under
// N, the file is byte-identical to a conversion without the option.
TEST_F(CliTest, ColoursAreReducedOnRequestAndOnlyWhenThereAreMore) {
    struct Case {
        const char* name;
        QImage picture;
        QStringList options;
        bool untouched;
        std::uint16_t maxEntries; // palette entries, entry 0 included
    };
    // With --colors 3000, exactly 3000 colours stay untouched and 3001 are reduced. The photo,
    // with far more colours, is reduced with no dither flag, with --no-dither and with --dither.
    const Case cases[] = {
        {"few", pattern(40, 30, 2), {"--colors", "3000"}, true, 3001},
        {"exactly3000", test::distinctColours(3000), {"--colors", "3000"}, true, 3001},
        {"just3001", test::distinctColours(3001), {"--colors", "3000"}, false, 3001},
        {"photo2999", photoLike(320, 200), {"--colors", "2999"}, false, 3000},
        {"photo256", photoLike(320, 200), {"--colors", "256", "--no-dither"}, false, 257},
        {"photo64", photoLike(320, 200), {"--colors", "64", "--dither"}, false, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = QString::fromLatin1(c.name) + ".png";
        ASSERT_TRUE(writeFile(path(in), pngBytes(c.picture)));
        // The same input converted without --colors is the reference for the untouched cases.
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
        EXPECT_LE(headerColours(file), c.maxEntries);
        // Black pixels, index 0, are the same ones; no other became black.
        const std::vector<ColourWord> before = wordsOf(path(in));
        const std::vector<ColourWord> after = wordsOf(path("reduced/" + in));
        ASSERT_EQ(before.size(), after.size());
        // Reduction maps colours only among themselves: a pixel is black afterwards exactly when
        // it was black before.
        for (std::size_t i = 0; i < before.size(); ++i)
            ASSERT_EQ(before[i] == 0, after[i] == 0) << i;
        // A palette fits the older readers at 3000 entries or fewer. --colors 2999 fits once black
        // makes 3000, while --colors 3000 can reach 3001 and warns.
        const bool fits = c.maxEntries <= 3000;
        EXPECT_EQ(reduced.err.contains("palette entries"), !fits) << reduced.err.toStdString();
        EXPECT_TRUE(run({"info", "reduced/" + in})
                        .out.contains(fits ? "fits 3000-entry readers"
                                           : "too many colours for 3000-entry readers"));
    }
    // The JSON info must call the reduced photo fitting and the unreduced one, with its many
    // colours, not fitting.
    const Outcome json = run({"info", "--json", "reduced/photo2999.png", "all/photo2999.png"});
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(array.size(), 2) << json.out.toStdString();
    EXPECT_TRUE(array[0].toObject()["fitsLegacyReaders"].toBool());
    EXPECT_FALSE(array[1].toObject()["fitsLegacyReaders"].toBool());
}

// The file's palette holds at most 65535 entries, black's included: the
// help promises the count --colors can keep, and at that count a picture
// within it comes back whole while one of every colour word is reduced to it.
TEST_F(CliTest, ColourCountTheHelpGivesIsTheOneKept) {
    const Outcome help = run({"convert", "--help"});
    ASSERT_EQ(help.code, 0);
    // simplified() joins wrapped help lines, so the phrase is found even across a line break.
    EXPECT_TRUE(help.out.simplified().contains("besides black (1 to 65534;"))
        << help.out.toStdString();
    // 65535 is one past the promised range and is a usage error; x.png is never written, since the
    // options fail first.
    const Outcome over = run({"convert", "--to", "rle", "-d", "out", "--colors", "65535", "x.png"});
    EXPECT_EQ(over.code, 2);
    EXPECT_TRUE(over.err.contains("--colors needs a number from 1 to 65534"))
        << over.err.toStdString();
    // Every word once (black included), and the same without word 1.
    QImage every(256, 256, QImage::Format_RGB16);
    // RGB16 pixels are raw 16-bit words, so writing y * 256 + x puts each of the 65536 words, 0
    // among them, in the picture exactly once.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            reinterpret_cast<ColourWord*>(every.scanLine(y))[x] =
                static_cast<ColourWord>(y * 256 + x);
    QImage fewer = every.copy();
    // fewer replaces word 1 with a second copy of word 2, leaving 65534 distinct non-black words,
    // exactly the limit.
    reinterpret_cast<ColourWord*>(fewer.scanLine(0))[1] = 2;
    ASSERT_TRUE(writeFile(path("every.png"), pngBytes(every)));
    ASSERT_TRUE(writeFile(path("fewer.png"), pngBytes(fewer)));
    const Outcome r = run({"convert", "--to", "rle", "-q", "-d", "out", "--colors", "65534",
                           "every.png", "fewer.png"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // every has 65535 non-black words, one too many, so it is reduced to 65534 colours plus black:
    // 65535 entries.
    EXPECT_EQ(headerColours(readFile(path("out/every.png"))), 65535);
    const std::vector<ColourWord> kept = wordsOf(path("out/fewer.png"));
    ASSERT_EQ(kept.size(), std::size_t{65536});
    // fewer comes back whole: each pixel keeps its word, and pixel 1 already held 2.
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], i == 1 ? 2 : i) << i;
}

// Alpha below 128 turns a pixel into word 0 whatever its colour. Opaque black also becomes 0
// unless --opaque-black gives it a non-zero word, so it stays visible.
TEST_F(CliTest, AlphaBelowHalfBecomesIndexZeroAndOpaqueBlackCanStayVisible) {
    struct Pixel {
        QRgb argb;
        ColourWord plain;       // the word without --opaque-black
        ColourWord opaqueBlack; // with it
    };
    const ColourWord orange = packColourWord(200, 100, 50);
    const Pixel pixels[] = {
        {qRgba(200, 100, 50, 0), 0, 0},
        {qRgba(200, 100, 50, 127), 0, 0},
        {qRgba(200, 100, 50, 128), orange, orange},
        {qRgba(200, 100, 50, 255), orange, orange},
        {qRgba(0, 0, 0, 255), 0, 0x0020},
        {qRgba(0, 0, 0, 0), 0, 0},
    };
    // Both rows repeat the six pixels, so word i is expected to be pixels[i % 6].
    QImage img(6, 2, QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            img.setPixel(x, y, pixels[x].argb);
    ASSERT_TRUE(writeFile(path("alpha.png"), pngBytes(img)));
    ASSERT_TRUE(
        writeFile(path("alpha32.bmp"), encodeWindowsBitmap(Picture{img, PixelDepth::Rgb32})));
    // PNG and 32-bit bitmap sources both carry alpha and must be treated alike.
    for (const QString in : {"alpha.png", "alpha32.bmp"}) {
        for (const bool keepBlack : {false, true}) {
            SCOPED_TRACE((in + (keepBlack ? " --opaque-black" : "")).toStdString());
            // The output name carries the flag as 0 or 1, so the four runs never share a file.
            const QString out = QStringLiteral("out-%1-%2").arg(keepBlack).arg(in);
            QStringList args{"convert", "--to", "rle", "-o", out, in};
            if (keepBlack)
                args << "--opaque-black";
            ASSERT_EQ(run(args).code, 0);
            const std::vector<ColourWord> words = wordsOf(path(out));
            ASSERT_EQ(words.size(), 12u);
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(words[i], keepBlack ? pixels[i % 6].opaqueBlack : pixels[i % 6].plain)
                    << i;
        }
    }
}

// Converting to PNG must write each word's display colour as opaque. With --transparent, only the
// black pixels get alpha 0; every other pixel stays opaque with its colour unchanged.
TEST_F(CliTest, ToPngWritesDisplayColoursAndIndexZeroTransparentOnRequest) {
    // black, red, white over white, black, red.
    ASSERT_TRUE(
        writeFile(path("three.bmp"),
                  test::qbytes(test::rleFile(3, 2, {0xF81F, 0xF800, 0xFFFF}, {},
                                             {0xFF, 0x01, 0xFE, 0x01, 0x01, 0xFE, 0x02, 0x01, 0xFE,
                                              0x02, 0x01, 0xFF, 0x01, 0xFE, 0x01, 0x01}))));
    ASSERT_EQ(run({"convert", "--to", "png", "-d", "out", "three.bmp"}).code, 0);
    ASSERT_EQ(run({"convert", "--to", "png", "--transparent", "-o", "clear.png", "three.bmp"}).code,
              0);
    const QImage opaque(path("out/three.png"));
    const QImage clear(path("clear.png"));
    ASSERT_EQ(opaque.size(), QSize(3, 2));
    ASSERT_EQ(clear.size(), QSize(3, 2));
    // Display colours are expected with zero low bits, so full white reads 248, 252, 248 rather
    // than 255.
    const QRgb black = qRgb(0, 0, 0), red = qRgb(248, 0, 0), white = qRgb(248, 252, 248);
    const QRgb expected[] = {black, red, white, white, black, red};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(opaque.pixel(i % 3, i / 3), expected[i]) << i;
        const QRgb c = clear.pixel(i % 3, i / 3);
        EXPECT_EQ(qAlpha(c), expected[i] == black ? 0 : 255) << i;
        // A cleared pixel's colour channels are left unchecked; only its alpha counts.
        if (expected[i] != black) {
            EXPECT_EQ(c, expected[i]) << i;
        }
    }
}

// The progress bar must stay off standard error when that is a pipe. It should appear, reaching
// 3/3, only when the program runs on a terminal.
TEST_F(CliTest, ProgressBarOnlyOnATerminal) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeFile(path(QString("p%1.bmp").arg(i)), rleBytes(pattern(4, 4, i))));
    const Outcome piped =
        run({"convert", "--to", "bmp", "-d", "piped", "p0.bmp", "p1.bmp", "p2.bmp"});
    EXPECT_EQ(piped.code, 0);
    EXPECT_TRUE(piped.err.isEmpty()) << piped.err.toStdString();

    // script gives the command a pseudo-terminal. -q hides its own messages, -e returns the
    // command's exit status, -c names the command, and /dev/null takes the typescript.
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty())
        GTEST_SKIP() << "no 'script' to give the program a terminal";
    auto onTerminal = [&](const QString& extra) {
        // The program path is quoted because script hands this line to a shell.
        const QString command =
            QString("'%1' convert --to bmp %2 -d tty p0.bmp p1.bmp p2.bmp").arg(program(), extra);
        test::ProcessOptions options;
        options.workDir = dir_.path();
        const test::ProcessRun p =
            test::runProcess(script, {"-qec", command, "/dev/null"}, options);
        EXPECT_TRUE(p.ended);
        return QString::fromLocal8Bit(p.out);
    };
    const QString bar = onTerminal(QString());
    EXPECT_TRUE(bar.contains("3/3")) << bar.toStdString();
    EXPECT_TRUE(bar.contains("[##")) << bar.toStdString();
    // -q must turn the bar off even on a terminal.
    const QString quiet = onTerminal("-q");
    EXPECT_FALSE(quiet.contains("3/3")) << quiet.toStdString();
    EXPECT_FALSE(quiet.contains('[')) << quiet.toStdString();
}

} // namespace
} // namespace tarvo
