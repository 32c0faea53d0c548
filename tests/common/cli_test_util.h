// Shared by the tests that run tarvo-rle and tarvo-rle-thumbnailer as
// programs (tests/cli and tests/thumbnailer): a fixture with a temporary
// folder, the ways to run the programs (as the user nobody, under lowered
// limits), and the pictures and bytes their checks compare.
#pragma once

#include "compressed_colours.h"
#include "file_access.h"
#include "picture_io.h"
#include "process_run.h"
#include "qt_test_files.h"
#include "sanitizer.h"
#include "windows_bitmap_writer.h"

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

namespace tarvo::clitest {

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

inline QString& programPath() {
    static QString path = qEnvironmentVariable("TARVO_RLE");
    return path;
}

inline QString program() {
    return programPath();
}

// What a run gave, as the checks read it.
inline Outcome outcomeOf(const test::ProcessRun& run) {
    return {run.code, QString::fromLocal8Bit(run.out), QString::fromLocal8Bit(run.err)};
}

// Waits for a started program to end, for at most `seconds`, and collects
// what it said; one that does not end is killed and fails the test.
inline Outcome finish(QProcess& p, const QStringList& args, int seconds) {
    const test::ProcessRun run = test::finishProcess(p, seconds * 1000);
    if (!run.ended) {
        ADD_FAILURE() << args.join(' ').toStdString() << ": did not finish within " << seconds
                      << " s";
        return {};
    }
    return outcomeOf(run);
}

// Runs `exe` for `args` under `options`: it fails the test when it does not
// end in time.
inline Outcome runChecked(const QString& exe, const QStringList& args,
                          test::ProcessOptions options) {
    const int seconds = options.timeoutMs / 1000;
    QProcess p;
    test::startProcess(p, exe, args, options);
    return finish(p, args, seconds);
}

// Runs the program; `asNobody` drops to the unprivileged user first, so that
// file permissions hold even when the tests run as root.
inline Outcome tarvo(const QStringList& args, const QString& workDir = {}, bool asNobody = false,
                     const QString& exe = program()) {
    test::ProcessOptions options;
    options.workDir = workDir;
#ifndef _WIN32
    if (asNobody)
        options.inChild = [] {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(125);
        };
#endif
    return runChecked(exe, args, options);
}

inline bool isRoot() {
#ifndef _WIN32
    return geteuid() == 0;
#else
    return false;
#endif
}

using test::readFile;
using test::TemporaryFolder;
using test::writeFile;

inline std::uint32_t u32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

inline int bmpBits(const QByteArray& b) {
    return static_cast<std::uint8_t>(b[28]) | (static_cast<std::uint8_t>(b[29]) << 8);
}

// A picture with a pattern that depends on `seed`, in 8 bits per channel.
inline QImage pattern(int width, int height, int seed) {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y,
                         qRgb((x * 16 + seed * 40) % 256, (y * 8 + seed) % 256,
                              ((x / 3 + y / 2 + seed) % 4) * 64));
    return img;
}

inline QByteArray rleBytes(const QImage& image) {
    const QImage bgr = toBgr888(image);
    const auto encoded = rle::RleEncoder::encode(bgrView(bgr));
    EXPECT_TRUE(encoded.ok());
    return encoded.ok() ? test::qbytes(encoded->bytes) : QByteArray();
}

inline QByteArray pngBytes(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Every pixel of a loaded picture, in 8 bits per channel.
inline QImage pixelsOf(const QString& path) {
    const LoadResult r = loadPicture(path, {.acceptOtherFormats = true});
    return toTrueColour(r.picture.image);
}

// Every pixel as a 5-6-5 colour word, the unit a compressed file keeps.
inline std::vector<ColourWord> wordsOf(const QString& path) {
    const QImage img = pixelsOf(path);
    std::vector<ColourWord> words;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            words.push_back(packColourWord(static_cast<std::uint8_t>(qRed(c)),
                                           static_cast<std::uint8_t>(qGreen(c)),
                                           static_cast<std::uint8_t>(qBlue(c))));
        }
    return words;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(program().isEmpty()) << "give --tarvo-rle=PATH or set TARVO_RLE";
        ASSERT_TRUE(dir_.isValid());
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QStringList listing(const QString& sub = {}) const {
        return QDir(sub.isEmpty() ? dir_.path() : path(sub))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    Outcome run(const QStringList& args, bool asNobody = false) const {
        return tarvo(args, dir_.path(), asNobody);
    }

    TemporaryFolder dir_;
};

// How a hostile run is set up in the child before the program starts.
struct Hostile {
    QStringList environment; // NAME=value, added to the test's own
    int limit = -1;          // an RLIMIT_ resource to lower, or -1
    rlim_t limitValue = 0;
    bool asNobody = false;
    int timeoutMs = test::kHangMilliseconds;
    QString exe; // the program to run; tarvo-rle when empty
};

struct Finished {
    bool ended = false; // false: still running at the time limit (then killed)
    Outcome outcome;
};

// Starts the program under `h`; the caller waits for it (see finish()).
inline void startHostile(QProcess& p, const QStringList& args, const QString& workDir,
                         const Hostile& h) {
    test::ProcessOptions options;
    options.workDir = workDir;
    options.environment = h.environment;
    const int resource = h.limit;
    const rlim_t value = h.limitValue;
    const bool drop = h.asNobody;
    options.inChild = [resource, value, drop] {
        // The signals the interrupted batches send, as a terminal's program
        // has them (a background job starts with SIGINT ignored).
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        if (drop && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        if (resource >= 0) {
            const struct rlimit limit { value, value };
            if (setrlimit(resource, &limit) != 0)
                _exit(126);
        }
    };
    test::startProcess(p, h.exe.isEmpty() ? program() : h.exe, args, options);
}

inline Finished finish(QProcess& p, int timeoutMs) {
    const test::ProcessRun run = test::finishProcess(p, timeoutMs);
    return {run.ended, outcomeOf(run)};
}

inline Finished runHostile(const QStringList& args, const QString& workDir, const Hostile& h) {
    QProcess p;
    startHostile(p, args, workDir, h);
    return finish(p, h.timeoutMs);
}

// The program the thumbnailer entry runs, built beside tarvo-rle.
inline QString thumbnailer() {
    return QFileInfo(program()).dir().filePath("tarvo-rle-thumbnailer");
}

// Runs `exe` with the given address-space limit and the given stack limit,
// which is also the stack every new thread asks for: a stack limit above the
// address-space limit leaves no thread able to start. A program that waits
// on such a thread never ends, so the wait has a time limit.
inline Outcome runLimited(const QString& exe, const QStringList& args, const QString& workDir,
                          rlim_t addressSpace, rlim_t stack) {
    test::ProcessOptions options;
    options.workDir = workDir;
    options.inChild = [addressSpace, stack] {
        const rlimit as{addressSpace, addressSpace};
        const rlimit st{stack, stack};
        if (setrlimit(RLIMIT_STACK, &st) != 0 || setrlimit(RLIMIT_AS, &as) != 0)
            _exit(125);
    };
    return runChecked(exe, args, options);
}

// A compressed file of the given size whose stream is empty: 12 bytes, all
// white.
inline QByteArray emptyCompressed(std::uint16_t width, std::uint16_t height) {
    QByteArray b = QByteArray::fromHex("524C0000");
    for (std::uint16_t v : {width, height, std::uint16_t{0}, std::uint16_t{0}})
        b.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8));
    return b;
}

} // namespace tarvo::clitest
