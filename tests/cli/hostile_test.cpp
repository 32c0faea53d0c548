// tarvo-rle under hostile inputs and conditions: damaged bitmaps whose output must not
// depend on what the heap held, limits on threads, memory and file size,
// signals in the middle of a batch, planted links and names that are not
// UTF-8.
#include "cli_test_util.h"
#include "damaged_bitmaps.h"

namespace tarvo {
namespace {

using namespace clitest;

// Writes the table of damaged bitmaps; their names, in order.
QStringList writeDamaged(const QString& folder) {
    QStringList names;
    for (const damaged::DamagedBitmap& c : damaged::damagedBitmaps()) {
        const QString name = c.name + ".bmp";
        EXPECT_TRUE(writeFile(folder + "/" + name, c.bytes)) << name.toStdString();
        names << name;
    }
    return names;
}

// The smallest address space, in MiB from 40 in steps of 8, in which the
// program runs `args` to success; 0 when none up to 1 GiB does.
rlim_t leastAddressSpace(const QStringList& args, const QString& workDir) {
    for (rlim_t mib = 40; mib <= 1024; mib += 8) {
        Hostile h;
        h.limit = RLIMIT_AS;
        h.limitValue = mib << 20;
        const Finished probe = runHostile(args, workDir, h);
        EXPECT_TRUE(probe.ended) << args.join(' ').toStdString();
        if (probe.ended && probe.outcome.code == 0)
            return mib;
    }
    return 0;
}

// Through the real program: converted with glibc
// filling fresh heap blocks two different ways (and no per-thread cache, whose
// blocks it does not fill), every damaged bitmap gives the same output.
TEST_F(CliTest, DamagedBitmapsConvertTheSameWhateverTheHeapHeld) {
    const QStringList inputs = writeDamaged(dir_.path());
    QMap<QString, QByteArray> first;
    for (const char* fill : {"17", "119"}) {
        const QString out = QString("out-") + fill;
        Hostile h;
        h.environment = {QString("MALLOC_PERTURB_=") + fill,
                         "GLIBC_TUNABLES=glibc.malloc.tcache_count=0"};
        const Finished f =
            runHostile(QStringList{"convert", "-q", "--to", "bmp", "-j", "1", "-d", out} + inputs,
                       dir_.path(), h);
        ASSERT_TRUE(f.ended);
        EXPECT_EQ(f.outcome.code, 1) << "some of them are refused: " << f.outcome.err.toStdString();
        const QStringList made = listing(out);
        EXPECT_GT(made.size(), 30);
        if (first.isEmpty()) {
            for (const QString& name : made)
                first.insert(name, readFile(path(out + "/" + name)));
            continue;
        }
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
    if (test::kUnderAddressSanitizer)
        GTEST_SKIP() << "valgrind does not run AddressSanitizer programs";
    const QStringList inputs = writeDamaged(dir_.path());
    test::ProcessOptions options;
    options.workDir = dir_.path();
    const test::ProcessRun p =
        test::runProcess(valgrind,
                         QStringList{"-q", "--error-exitcode=99", "--leak-check=no", program(),
                                     "convert", "-q", "--to", "bmp", "-j", "1", "-d", "out"} +
                             inputs,
                         options);
    ASSERT_TRUE(p.ended);
    const QString err = QString::fromLocal8Bit(p.err);
    EXPECT_NE(p.code, 99) << err.toStdString();
    EXPECT_FALSE(err.contains("uninitialised")) << err.toStdString();
    EXPECT_GT(listing("out").size(), 30);
}

// Qt's warnings on a damaged file (254 lines of "QImage::setColor: Index out
// of bound" for a 1-bit file stating 100 colours) only with --verbose.
TEST_F(CliTest, QtsWarningsOnlyWithVerbose) {
    damaged::Layout layout;
    layout.bits = 1;
    layout.paletteEntries = 2;
    layout.coloursUsed = 100;
    ASSERT_TRUE(writeFile(path("many.bmp"), damaged::bitmapFile(layout, 300, 40, true)));
    const Outcome quiet = run({"convert", "-q", "--to", "bmp", "-o", "a.bmp", "many.bmp"});
    EXPECT_EQ(quiet.code, 0) << quiet.err.toStdString();
    EXPECT_EQ(quiet.err, "");
    const Outcome verbose =
        run({"convert", "-q", "--verbose", "--to", "bmp", "-o", "b.bmp", "many.bmp"});
    EXPECT_EQ(verbose.code, 0);
    EXPECT_TRUE(verbose.err.startsWith("tarvo-rle: Qt: QImage::setColor"))
        << verbose.err.toStdString();
    EXPECT_EQ(readFile(path("a.bmp")), readFile(path("b.bmp")));
}

// When the system refuses every new thread, the batch runs on the calling
// thread instead of waiting for workers that never start. As root the
// process limit does not bind, so the program runs as nobody; the address
// space limit binds root too.
TEST_F(CliTest, NoHangWhenThreadsCannotStart) {
    ASSERT_TRUE(QFile::setPermissions(dir_.path(), QFileDevice::Permissions(0x7777)));
    QStringList inputs;
    for (int i = 0; i < 6; ++i) {
        inputs << QString("t%1.bmp").arg(i);
        ASSERT_TRUE(writeFile(path(inputs.last()), rleBytes(pattern(40, 30, i))));
    }
    Hostile processes;
    processes.asNobody = isRoot();
    processes.limit = RLIMIT_NPROC;
    processes.limitValue = 1; // this process alone: no thread can start
    // LeakSanitizer needs a thread of its own at exit.
    if (test::kUnderAddressSanitizer)
        processes.environment << "ASAN_OPTIONS=" + qEnvironmentVariable("ASAN_OPTIONS") +
                                     ":detect_leaks=0";
    const Finished f =
        runHostile(QStringList{"convert", "--to", "bmp", "-j", "4", "-d", "nproc"} + inputs,
                   dir_.path(), processes);
    if (f.outcome.code == 125)
        GTEST_SKIP() << "cannot switch to the user nobody";
    ASSERT_TRUE(f.ended) << "still waiting at the hang limit";
    EXPECT_EQ(f.outcome.code, 0) << f.outcome.err.toStdString();
    EXPECT_EQ(listing("nproc"), inputs);

    if (test::kUnderAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
    // The smallest address space the program starts in, then room for the
    // work but not for 64 thread stacks of 8 MiB.
    const rlim_t least = leastAddressSpace(
        {"convert", "--to", "bmp", "-j", "1", "-o", "probe.bmp", inputs[0]}, dir_.path());
    ASSERT_NE(least, 0u);
    Hostile memory;
    memory.limit = RLIMIT_AS;
    memory.limitValue = (least + 32) << 20;
    const Finished m =
        runHostile(QStringList{"convert", "--to", "bmp", "-j", "64", "-d", "as"} + inputs,
                   dir_.path(), memory);
    ASSERT_TRUE(m.ended) << "still waiting at the hang limit";
    EXPECT_EQ(m.outcome.code, 0) << m.outcome.err.toStdString();
    EXPECT_EQ(listing("as"), inputs);
}

// Reducing the colours of a large picture costs one more picture-sized
// buffer, the colour words, on top of the decoded picture: a 12-byte file
// stating 8192 x 8192 pixels (128 MiB decoded) converts with --colors in an
// address space of what a tiny picture needs plus 2.5 times that. (The
// picture converted whole to 24 bits before it was taken to words needed
// 3.5 times.)
TEST_F(CliTest, ColourReductionOfALargePictureFitsOneMoreCopy) {
    if (test::kUnderAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
    ASSERT_TRUE(writeFile(path("tiny.bmp"), emptyCompressed(8, 8)));
    const rlim_t least = leastAddressSpace(
        {"convert", "--to", "rle", "--colors", "2", "-j", "1", "-o", "probe.bmp", "tiny.bmp"},
        dir_.path());
    ASSERT_NE(least, 0u);
    // The 12-byte compressed file, and a 64-byte 8-bit run-length bitmap
    // (64 MiB decoded, its words 128 MiB; converted whole to 24 bits first
    // it needed 192 MiB more).
    QByteArray bitmap = QByteArray::fromHex("424D40000000000000003E0000002800000000200000"
                                            "00200000010008000100000002000000000000000000"
                                            "00000200000000000000");
    bitmap.append(QByteArray::fromHex("0000000001010100")); // two palette entries
    bitmap.append(QByteArray::fromHex("0001"));             // end of the bitmap
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {{"stated.bmp", emptyCompressed(8192, 8192)}, {"rle8.bmp", bitmap}};
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(path(c.name), c.bytes));
        Hostile memory;
        memory.limit = RLIMIT_AS;
        memory.limitValue = (least + 320) << 20;
        const Finished f = runHostile(
            {"convert", "--to", "rle", "--colors", "2", "-j", "1", "-o", "out.bmp", c.name},
            dir_.path(), memory);
        ASSERT_TRUE(f.ended) << c.name;
        EXPECT_EQ(f.outcome.code, 0) << c.name << ": " << f.outcome.err.toStdString();
        EXPECT_EQ(readFile(path("out.bmp")).left(8), emptyCompressed(8192, 8192).left(8)) << c.name;
    }
}

// A save of a large picture converts it without threads it may not get:
// Qt splits a large conversion over its thread pool and waits for the
// parts, which under an address-space limit never start. The 64-byte 8-bit
// run-length bitmap stating 8192 x 8192 pixels, saved compressed with 160 MiB
// beyond a tiny picture's need, ends (saved, or refused for memory) instead
// of waiting for ever.
TEST_F(CliTest, ALargeSaveNeverWaitsForThreadsThatCannotStart) {
    if (test::kUnderAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
    ASSERT_TRUE(writeFile(path("tiny.bmp"), emptyCompressed(8, 8)));
    const rlim_t least = leastAddressSpace(
        {"convert", "--to", "rle", "-j", "1", "-o", "probe.bmp", "tiny.bmp"}, dir_.path());
    ASSERT_NE(least, 0u);
    QByteArray bitmap = QByteArray::fromHex("424D40000000000000003E0000002800000000200000"
                                            "00200000010008000100000002000000000000000000"
                                            "00000200000000000000");
    bitmap.append(QByteArray::fromHex("00000000010101000001"));
    ASSERT_TRUE(writeFile(path("rle8.bmp"), bitmap));
    Hostile memory;
    memory.limit = RLIMIT_AS;
    memory.limitValue = (least + 160) << 20;
    const Finished f = runHostile(
        {"convert", "--to", "rle", "-j", "1", "-o", "out.bmp", "rle8.bmp"}, dir_.path(), memory);
    ASSERT_TRUE(f.ended) << "still waiting at the hang limit";
    if (f.outcome.code != 0) {
        EXPECT_TRUE(f.outcome.err.contains("not enough memory")) << f.outcome.err.toStdString();
    }
}

// A whole decode holds the raster, not the file: a sparse file stating
// 4096 x 4096, one black pixel and then zeros up to its usable size (117 MB,
// nearly all past the last row), converts to a Windows bitmap within the
// smallest address space the program converts a small file in and 96 MiB
// more, room for the 32 MiB raster and the 32 MiB bitmap but not for the
// file read whole beside them. The picture comes out black.
TEST_F(CliTest, AWholeDecodeReadsTheFileAWindowAtATime) {
    if (test::kUnderAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
    ASSERT_TRUE(writeFile(path("small.bmp"), rleBytes(pattern(40, 30, 1))));
    const rlim_t least =
        leastAddressSpace({"convert", "--to", "bmp", "-o", "probe.bmp", "small.bmp"}, dir_.path());
    ASSERT_NE(least, 0u);
    const qint64 usable = 12 + 65536 + 7 * qint64{4096} * 4096;
    {
        QFile stated(path("stated.bmp"));
        ASSERT_TRUE(stated.open(QIODevice::WriteOnly));
        stated.write(QByteArray::fromHex("524C00000010001000000000FF01"));
        ASSERT_TRUE(stated.resize(usable));
    }
    Hostile memory;
    memory.limit = RLIMIT_AS;
    memory.limitValue = (least + 96) << 20;
    const Finished f = runHostile({"convert", "--to", "bmp", "-o", "black.bmp", "stated.bmp"},
                                  dir_.path(), memory);
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.outcome.code, 0) << f.outcome.err.toStdString();
    const QImage black(path("black.bmp"));
    EXPECT_EQ(black.size(), QSize(4096, 4096));
    EXPECT_EQ(black.pixel(4000, 4000), qRgb(0, 0, 0));
}

// Over a file-size limit the write fails with the system's reason, the
// program says so and exits 1, and no temporary is left: for a new output
// and for one that replaces a file.
TEST_F(CliTest, FileSizeLimitIsReportedAndLeavesNoTemporary) {
    ASSERT_TRUE(writeFile(path("big.bmp"),
                          encodeWindowsBitmap(Picture{pattern(400, 300, 3), PixelDepth::Rgb24})));
    ASSERT_TRUE(writeFile(path("old.bmp"), "the old file"));
    Hostile h;
    h.limit = RLIMIT_FSIZE;
    h.limitValue = 64 * 1024;
    for (const QString& out : {QString("new.bmp"), QString("old.bmp")}) {
        const Finished f =
            runHostile({"convert", "--to", "bmp", "-o", out, "big.bmp"}, dir_.path(), h);
        ASSERT_TRUE(f.ended);
        EXPECT_EQ(f.outcome.code, 1) << out.toStdString();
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
    for (int i = 0; i < 300; ++i) {
        inputs << QString("p%1.bmp").arg(i, 3, 10, QChar('0'));
        ASSERT_TRUE(writeFile(path(inputs.last()), rleBytes(pattern(320 + i % 7, 240, i))));
    }
    // The signals land between a fifth and nine tenths of the time the whole
    // batch takes: inside the batch, past the program's start.
    QElapsedTimer clock;
    clock.start();
    const Outcome whole =
        run(QStringList{"convert", "--to", "bmp", "-j", "2", "-d", "whole"} + inputs);
    const auto took = static_cast<int>(clock.elapsed());
    ASSERT_EQ(whole.code, 0) << whole.err.toStdString();
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> when(took / 5, took * 9 / 10);
    int stoppedEarly = 0;
    for (int trial = 0; trial < 12; ++trial) {
        const int signal = trial % 3 == 0 ? SIGINT : trial % 3 == 1 ? SIGTERM : SIGKILL;
        const QString out = QString("out%1").arg(trial);
        QProcess p;
        startHostile(p, QStringList{"convert", "--to", "bmp", "-j", "2", "-d", out} + inputs,
                     dir_.path(), Hostile{});
        ASSERT_TRUE(p.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(when(random)));
        ::kill(static_cast<pid_t>(p.processId()), signal);
        const Finished f = finish(p, test::kHangMilliseconds);
        ASSERT_TRUE(f.ended);
        const QStringList made = listing(out);
        for (const QString& name : made)
            ASSERT_TRUE(readFile(path(out + "/" + name)) == readFile(path("whole/" + name)))
                << "trial " << trial << ": " << name.toStdString() << " is not a finished output";
        if (f.outcome.code == 0) {
            EXPECT_EQ(made, inputs); // done before the signal came
            continue;
        }
        ++stoppedEarly;
        // Killed by the signal: only while the program starts or ends, never
        // in the middle of the batch (or it is SIGKILL).
        if (signal == SIGKILL || (f.outcome.code == -1 && (made.isEmpty() || made == inputs)))
            continue;
        EXPECT_EQ(f.outcome.code, 128 + signal) << "trial " << trial << f.outcome.err.toStdString();
        const QString line = QString("tarvo-rle: stopped by %1: %2 of 300 files converted\n")
                                 .arg(signal == SIGINT ? "SIGINT" : "SIGTERM")
                                 .arg(made.size());
        EXPECT_TRUE(f.outcome.err.endsWith(line)) << f.outcome.err.toStdString();
    }
    EXPECT_GT(stoppedEarly, 0) << "every batch ended before its signal (" << took << " ms)";
}

// A dangling link planted in the output folder is not written through (it
// could name a file anywhere); a link to an existing file is written
// through, the file it names replaced.
TEST_F(CliTest, RefusesToWriteThroughADanglingLink) {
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
    const QByteArray folder = QFile::encodeName(dir_.path()) + "/";
    for (const QByteArray& name : {QByteArray("bad\xff.bmp"), QByteArray("new\nline.bmp")}) {
        const int fd = ::open((folder + name).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())),
                  bytes.size());
        ::close(fd);
    }
    // QProcess encodes arguments as UTF-8: the shell's printf makes the bytes.
    auto sh = [&](const QString& script) {
        test::ProcessOptions options;
        options.workDir = dir_.path();
        const test::ProcessRun p = test::runProcess("/bin/sh", {"-c", script, program()}, options);
        EXPECT_TRUE(p.ended);
        return Outcome{p.code, QString::fromUtf8(p.out), QString::fromUtf8(p.err)};
    };
    const Outcome info = sh("exec \"$0\" info \"$(printf 'bad\\377.bmp')\" \"$(printf "
                            "'new\\nline.bmp')\" \"$(printf 'gone\\376.bmp')\"");
    EXPECT_EQ(info.code, 1);
    const QStringList lines = info.out.split('\n');
    ASSERT_EQ(lines.size(), 4) << info.out.toStdString(); // three lines, each ended
    EXPECT_TRUE(lines[0].startsWith("bad\\xff.bmp: Tarvo RLE, 6 × 5")) << info.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith("new\\nline.bmp: Tarvo RLE, 6 × 5")) << info.out.toStdString();
    EXPECT_EQ(lines[2], "gone\\xfe.bmp: unreadable: the file does not exist");

    const Outcome convert =
        sh("exec \"$0\" convert --to bmp -d out \"$(printf 'bad\\377.bmp')\" \"$(printf "
           "'new\\nline.bmp')\" \"$(printf 'gone\\376.bmp')\"");
    EXPECT_EQ(convert.code, 1);
    EXPECT_TRUE(convert.err.contains("tarvo-rle: gone\\xfe.bmp: the file does not exist"))
        << convert.err.toStdString();
    for (const QByteArray& name : {QByteArray("bad\xff.bmp"), QByteArray("new\nline.bmp")}) {
        struct stat status {};
        EXPECT_EQ(::stat((folder + "out/" + name).constData(), &status), 0)
            << name.toHex().toStdString();
        const LoadResult r = loadPicture(fileNameFromBytes(folder + "out/" + name));
        EXPECT_EQ(r.kind, PictureKind::WindowsBitmap) << name.toHex().toStdString();
    }

    const Outcome thumbnail =
        sh("exec \"$0\" thumbnail -s 4 \"$(printf 'bad\\377.bmp')\" thumb.png");
    EXPECT_EQ(thumbnail.code, 0) << thumbnail.err.toStdString();
    EXPECT_EQ(QImage(path("thumb.png")).width(), 4);

    // 8192 x 8192 with an empty stream: its thumbnail comes from the tokens,
    // under any name, and is not refused by the budget of pictures that are
    // decoded whole.
    const QByteArray big = QByteArray::fromHex("524C0000002000200000"
                                               "0000");
    const int fd = ::open((folder + "big\xff.bmp").constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, big.constData(), static_cast<std::size_t>(big.size())), big.size());
    ::close(fd);
    for (const QString& exe : {QString("\"$0\" thumbnail"), QString("\"$0-thumbnailer\"")}) {
        const Outcome r = sh("exec " + exe + " -s 64 \"$(printf 'big\\377.bmp')\" big.png");
        EXPECT_EQ(r.code, 0) << exe.toStdString() << r.err.toStdString();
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
        const QString name = QString(length - 4, QChar('n')) + ".bmp";
        const QString fresh = QString(length - 4, QChar('f')) + ".bmp";
        ASSERT_TRUE(writeFile(path(name), rle));
        for (const QStringList& args :
             {QStringList{"convert", "--to", "bmp", "--in-place", name},
              QStringList{"convert", "--to", "rle", "-o", name, "source.bmp"},
              QStringList{"convert", "--to", "bmp", "-o", fresh, "source.bmp"}}) {
            const Outcome r = run(args);
            EXPECT_EQ(r.code, 0) << length << " " << args.join(' ').left(40).toStdString() << " "
                                 << r.err.toStdString();
        }
        EXPECT_EQ(wordsOf(path(name)), wordsOf(path("source.bmp"))) << length;
        EXPECT_EQ(loadPicture(path(fresh)).kind, PictureKind::WindowsBitmap) << length;
        EXPECT_EQ(listing(), (QStringList{fresh, name, "source.bmp"})) << length;
        ASSERT_TRUE(QFile::remove(path(name)));
        ASSERT_TRUE(QFile::remove(path(fresh)));
    }
}

} // namespace
} // namespace tarvo
