// The viewer's and the command-line tool's costs, through their public
// interfaces: the viewer's main window (the tarvo_viewer library) opening a
// 4096 x 4096 compressed file up to the image area's first paint, beside the
// decode of the same file alone; the same from the start of a new process, as
// a user who opens the file from a file manager meets it (this program run
// again as the viewer: see childOpen), beside the decode of that picture from
// memory into a warm heap (in a process of its own too); a paint of the image
// area at 64 times zoom beside one at 1 time; `tarvo-rle convert` of 2000
// small files with -j 2 beside -j 1, timed as a program; and Page Down
// through a folder of 50 compressed 1920 x 1080 pictures (Debian's GRUB
// backgrounds), from the key's action to the next picture's paint, beside
// opening each of them in a new viewer process. All times are
// wall-clock times. A table of the ratios, against the targets, closes the
// run.
#include "compressed_colours.h"
#include "fake_viewer_services.h"
#include "image_area.h"
#include "main_window.h"
#include "median_reporter.h"
#include "picture_io.h"
#include "pictures.h"
#include "rle_decoder.h"
#include "rle_encoder.h"
#include "startup.h"
#include "viewer_services.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvo::bench {

namespace {

// No dialog or message box may stop a benchmark: every question is answered
// "cancel" and messages are kept (any is a failure).
using QuietServices = tarvo::test::FakeViewerServices;

// Notes when its widget has been painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
    // Runs the event loop until a paint is seen, for at most 10 s from
    // `start`; answers whether one was.
    bool waitFrom(std::chrono::steady_clock::time_point start) {
        const auto deadline = start + std::chrono::seconds(10);
        while (!painted && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return painted;
    }
};

bool writePicture(const Picture& p, const QString& path) {
    // Saved the way the viewer saves; the image only borrows p's pixels.
    tarvo::Picture picture{QImage(p.bgr.data(), static_cast<int>(p.width),
                                  static_cast<int>(p.height), static_cast<qsizetype>(p.width) * 3,
                                  QImage::Format_BGR888),
                           tarvo::PixelDepth::Rgb24};
    return !tarvo::saveCompressed(picture, path, nullptr, tarvo::SaveSync::WhenReplacing)
                .has_value();
}

constexpr int kBatchFiles = 2000;
constexpr int kFolderFiles = 50;
constexpr std::uint32_t kBatchSide = 256;

// Files made once, in a folder removed at the end.
struct Fixture {
    QTemporaryDir dir;
    QString big;       // 4096 x 4096, flat interface graphics
    QStringList batch; // kBatchFiles small files for the command-line tool
    QString batchOut;
    QStringList folder; // kFolderFiles of 1920 x 1080; empty without the pictures
    bool ok = false;

    Fixture() {
        if (!dir.isValid())
            return;
        big = dir.filePath(QStringLiteral("flat-4096.bmp"));
        if (!writePicture(makePicture(PictureKind::Flat, 4096), big))
            return;
        // Small pictures of 256 x 256, the four kinds in turn, each one file.
        std::vector<Picture> kinds;
        for (PictureKind kind : kAllKinds)
            kinds.push_back(makePicture(kind, kBatchSide));
        QDir(dir.path()).mkdir(QStringLiteral("batch"));
        for (int i = 0; i < kBatchFiles; ++i) {
            const QString path =
                dir.filePath(QStringLiteral("batch/%1.bmp").arg(i, 4, 10, QChar('0')));
            if (!writePicture(kinds[static_cast<std::size_t>(i) % kinds.size()], path))
                return;
            batch << path;
        }
        batchOut = dir.filePath(QStringLiteral("out"));
        makeFolder();
        ok = true;
    }

    // The boot menu backgrounds of desktop-base's themes, 1920 x 1080, in
    // turn, as compressed files of one folder.
    void makeFolder() {
        const QDir themes(QStringLiteral("/usr/share/desktop-base"));
        std::vector<Picture> screens;
        for (const QString& theme :
             themes.entryList({QStringLiteral("*-theme")}, QDir::Dirs, QDir::Name)) {
            QImage image(themes.filePath(theme + QStringLiteral("/grub/grub-16x9.png")));
            if (image.width() != 1920 || image.height() != 1080)
                continue;
            image = image.convertToFormat(QImage::Format_BGR888);
            std::vector<ColourWord> words(std::size_t{1920} * 1080);
            for (int y = 0; y < 1080; ++y) {
                const std::uint8_t* row = image.constScanLine(y);
                for (int x = 0; x < 1920; ++x)
                    words[static_cast<std::size_t>(y) * 1920 + static_cast<std::size_t>(x)] =
                        packColourWord(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
            }
            screens.push_back(pictureFromWords(1920, 1080, std::move(words)));
        }
        if (screens.empty() || !QDir(dir.path()).mkdir(QStringLiteral("folder")))
            return;
        QStringList made;
        for (int i = 0; i < kFolderFiles; ++i) {
            const QString path =
                dir.filePath(QStringLiteral("folder/%1.bmp").arg(i, 2, 10, QChar('0')));
            if (!writePicture(screens[static_cast<std::size_t>(i) % screens.size()], path))
                return;
            made << path;
        }
        folder = made;
    }
};

void decodeAlone(benchmark::State& state, const Fixture& f) {
    const rle::RleDecoder decoder;
    const std::string path = f.big.toStdString();
    bool good = true;
    for (auto _ : state) {
        auto r = decoder.decodeFile(path);
        good = good && r.ok() && r->pixels.size() == std::size_t{4096} * 4096;
        benchmark::DoNotOptimize(r);
    }
    if (!good)
        state.SkipWithError("decode failed");
}

// The shared load-one-file path alone (Windows-bitmap reader first, then the
// decoder and the QImage it fills): the part of opening that is not the
// window's.
void loadPictureAlone(benchmark::State& state, const Fixture& f) {
    bool good = true;
    for (auto _ : state) {
        tarvo::LoadResult r = tarvo::loadPicture(f.big);
        good = good && r.kind == tarvo::PictureKind::Compressed && r.picture.image.width() == 4096;
        benchmark::DoNotOptimize(r);
    }
    if (!good)
        state.SkipWithError("the shared load path failed");
}

// LoadOneFile is what the Open command and the drop run once the user has
// named the file; the time runs on until the image area has been painted.
void openToFirstPaint(benchmark::State& state, const Fixture& f) {
    QuietServices services;
    TForm1 window(services, {});
    window.show();
    QCoreApplication::processEvents();
    PaintWatch watch;
    window.Image1->installEventFilter(&watch);
    bool good = true;
    for (auto _ : state) {
        watch.painted = false;
        window.LoadOneFile(f.big);
        good = watch.waitFrom(std::chrono::steady_clock::now()) && good &&
               window.Image1->picture().image.width() == 4096;
    }
    if (!good || !services.errors.isEmpty())
        state.SkipWithError("the picture was not shown");
}

// A paint of the image area (its visible part, all of it in a window sized
// to the picture) at 1 time, or 64 times after six zoom-ins.
void paintAtZoom(benchmark::State& state, const Fixture& f, int zoomIns) {
    QuietServices services;
    TForm1 window(services, {});
    window.show();
    window.LoadOneFile(f.big);
    window.EnterLoadedState();
    for (int i = 0; i < zoomIns; ++i)
        window.ZoomInClick();
    QCoreApplication::processEvents();
    PaintWatch watch;
    window.Image1->installEventFilter(&watch);
    const int expected = 4096 << zoomIns;
    for (auto _ : state)
        window.Image1->repaint();
    if (!watch.painted || window.Image1->width() != expected)
        state.SkipWithError("the image area was not painted at that zoom");
}

// Page Down through the folder: the first picture opened, then the next
// picture's action (what the Page Down key runs) until the last, each step
// timed until the image area has been painted with the new file's picture;
// the time is that of one step, the mean of the 49 of a pass.
void pageDown(benchmark::State& state, const Fixture& f) {
    if (f.folder.size() < 2) {
        state.SkipWithError("no 1920 x 1080 pictures (desktop-base is not installed)");
        return;
    }
    QuietServices services;
    TForm1 window(services, {});
    window.show();
    QCoreApplication::processEvents();
    PaintWatch watch;
    window.Image1->installEventFilter(&watch);
    bool good = true;
    for (auto _ : state) {
        window.LoadOneFile(f.folder.front());
        QCoreApplication::processEvents();
        double seconds = 0;
        for (qsizetype i = 1; i < f.folder.size(); ++i) {
            watch.painted = false;
            const auto start = std::chrono::steady_clock::now();
            window.NextPictureKey->trigger();
            watch.waitFrom(start);
            seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            good = good && watch.painted && window.Image1->picture().image.width() == 1920 &&
                   window.currentFileName() == f.folder[i];
        }
        state.SetIterationTime(seconds / static_cast<double>(f.folder.size() - 1));
    }
    if (!good || !services.errors.isEmpty())
        state.SkipWithError("a picture of the folder was not shown");
}

// ---- In processes of their own ----

// The viewer as tarvo-bmp starts it, the picture named on the command line;
// prints "painted" once the image area has been painted with the picture
// (without a file: once any of the window has been painted), then ends.
// Started by openInNewProcess.
int childOpen(int argc, char** argv, const QString& file) {
    tarvo::ignoreFileSizeSignal();
    QApplication app(argc, argv);
    QuietServices services;
    TForm1 window(services, file.isEmpty() ? QStringList{} : QStringList{file});
    struct FirstPaint : QObject {
        const TForm1* window = nullptr;
        bool anyPaint = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint &&
                (anyPaint ||
                 (watched == window->Image1 && window->Image1->picture().image.width() > 0))) {
                std::fputs("painted\n", stdout);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }
            return QObject::eventFilter(watched, event);
        }
    } watch;
    watch.window = &window;
    watch.anyPaint = file.isEmpty();
    app.installEventFilter(&watch);
    window.show();
    return services.errors.isEmpty() ? QApplication::exec() : 1;
}

// The decode of the file's bytes from memory into a warm heap, as codec_bench
// --heap=warm measures it: five decodes after a first one, the median time
// printed in seconds.
int childDecodeWarm(const QString& file) {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray data = in.readAll();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                              static_cast<std::size_t>(data.size()));
    const rle::RleDecoder decoder;
    std::vector<double> times;
    rle::Raster last;
    for (int i = 0; i < 6; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto r = decoder.decode(bytes);
        const auto end = std::chrono::steady_clock::now();
        if (!r)
            return 1;
        last.swap(r->pixels);
        if (i > 0)
            times.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.9f\n", times[times.size() / 2]);
    return 0;
}

// Runs this program with `args` and gives what it printed (its first line),
// or nothing when it failed.
// `lineNs`, when given, gets the wall time from the start to that line.
std::optional<QByteArray> runSelf(const QStringList& args, qint64* lineNs = nullptr) {
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(QCoreApplication::applicationFilePath(), args);
    while (!p.canReadLine() && p.state() != QProcess::NotRunning)
        p.waitForReadyRead(20000);
    if (lineNs)
        *lineNs = timer.nsecsElapsed();
    const QByteArray line = p.readLine().trimmed();
    p.waitForFinished(20000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || line.isEmpty())
        return std::nullopt;
    return line;
}

// From the start of a new viewer process with `file` named on its command
// line until its image area has been painted with the picture; without a
// file, until its window has been painted (the start-up alone).
void openInNewProcess(benchmark::State& state, const QString& file) {
    QStringList args{QStringLiteral("--child-open")};
    if (!file.isEmpty())
        args << file;
    bool good = true;
    for (auto _ : state) {
        qint64 ns = 0;
        const auto line = runSelf(args, &ns);
        good = good && line && *line == "painted";
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
    }
    if (!good)
        state.SkipWithError("the viewer process did not paint the picture");
}

// Each picture of the folder in a new viewer process, in turn.
void openFolderInNewProcesses(benchmark::State& state, const Fixture& f) {
    if (f.folder.isEmpty()) {
        state.SkipWithError("no 1920 x 1080 pictures (desktop-base is not installed)");
        return;
    }
    bool good = true;
    qsizetype next = 0;
    for (auto _ : state) {
        qint64 ns = 0;
        const auto line = runSelf({QStringLiteral("--child-open"), f.folder[next]}, &ns);
        next = (next + 1) % f.folder.size();
        good = good && line && *line == "painted";
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
    }
    if (!good)
        state.SkipWithError("the viewer process did not paint the picture");
}

void decodeWarmInNewProcess(benchmark::State& state, const Fixture& f) {
    bool good = true;
    for (auto _ : state) {
        const auto line = runSelf({QStringLiteral("--child-decode-warm"), f.big});
        const double seconds = line ? line->toDouble() : 0;
        good = good && seconds > 0;
        state.SetIterationTime(seconds > 0 ? seconds : 1);
    }
    if (!good)
        state.SkipWithError("the warm decode failed");
}

void convertBatch(benchmark::State& state, const Fixture& f, int jobs) {
    const QStringList args = QStringList{QStringLiteral("convert"), QStringLiteral("--to"),
                                         QStringLiteral("bmp"),     QStringLiteral("-q"),
                                         QStringLiteral("-j"),      QString::number(jobs),
                                         QStringLiteral("-d"),      f.batchOut} +
                             f.batch;
    bool good = true;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(f.batchOut).removeRecursively();
        state.ResumeTiming();
        QProcess p;
        p.start(QStringLiteral(TARVO_RLE_PROGRAM), args);
        good = good && p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }
    good = good && QDir(f.batchOut).entryList(QDir::Files).size() == f.batch.size();
    if (!good)
        state.SkipWithError("tarvo-rle convert failed");
}

// Keeps each benchmark's median wall time over its repetitions and shows the
// usual console output: the aggregates alone when repetitions run.
// Wall-clock seconds of each repetition.
class RatioReporter : public tarvo::bench::MedianReporter {
public:
    std::optional<double> sample(const Run& run) const override {
        return seconds(run.GetAdjustedRealTime(), run);
    }
};

// One ratio of two wall times; `target` null for a row that only explains.
void printRow(const RatioReporter& rep, const char* what, const char* a, const char* b,
              const char* target, double limit, bool atMost) {
    const auto ta = rep.median(a), tb = rep.median(b);
    if (!ta || !tb) {
        std::printf("| %s | - | - | - | %s | not measured |\n", what, target ? target : "");
        return;
    }
    const double r = *ta / *tb;
    if (target == nullptr) {
        std::printf("| %s | %.1f ms | %.1f ms | %.2f | | |\n", what, *ta * 1e3, *tb * 1e3, r);
        return;
    }
    const bool met = atMost ? r <= limit : r >= limit;
    std::printf("| %s | %.1f ms | %.1f ms | %.2f | %s | %s |\n", what, *ta * 1e3, *tb * 1e3, r,
                target, met ? "met" : "MISSED");
}

} // namespace

} // namespace tarvo::bench

int main(int argc, char** argv) {
    using namespace tarvo::bench;
    if (argc == 3 && std::strcmp(argv[1], "--child-decode-warm") == 0)
        return childDecodeWarm(QString::fromLocal8Bit(argv[2]));
    // The windows are drawn off screen: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The off-screen platform warns at every window resize that it cannot
    // pass size hints on; that says nothing about what is measured.
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.contains(QLatin1String("propagateSizeHints")))
                std::fprintf(stderr, "%s\n",
                             qFormatLogMessage(type, context, message).toLocal8Bit().constData());
        });
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--child-open") == 0) {
        const QString file = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
        int one = 1;
        return childOpen(one, argv, file);
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const Fixture fixture;
    if (!fixture.ok) {
        std::fprintf(stderr, "could not write the test files\n");
        return 1;
    }
    const Fixture& f = fixture;
    auto add = [](const char* name, auto fn) {
        return benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    // Timed by the benchmark itself (the child's own figure, or the wall
    // time up to the child's line).
    auto addTimed = [](const char* name, auto fn) {
        return benchmark::RegisterBenchmark(name, fn)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    };
    add("viewer/decode_alone/4096", [&f](benchmark::State& s) { decodeAlone(s, f); });
    add("viewer/load_picture/4096", [&f](benchmark::State& s) { loadPictureAlone(s, f); });
    add("viewer/open_to_first_paint/4096", [&f](benchmark::State& s) { openToFirstPaint(s, f); });
    add("viewer/paint/zoom1", [&f](benchmark::State& s) { paintAtZoom(s, f, 0); });
    add("viewer/paint/zoom64", [&f](benchmark::State& s) { paintAtZoom(s, f, 6); });
    addTimed("viewer/new_process_to_first_paint/4096", [&f](benchmark::State& s) {
        openInNewProcess(s, f.big);
    })->Iterations(3);
    addTimed("viewer/new_process_to_first_paint/no_file", [](benchmark::State& s) {
        openInNewProcess(s, {});
    })->Iterations(3);
    addTimed("viewer/decode_warm/4096", [&f](benchmark::State& s) {
        decodeWarmInNewProcess(s, f);
    })->Iterations(1);
    addTimed("viewer/page_down/1920x1080", [&f](benchmark::State& s) {
        pageDown(s, f);
    })->Iterations(2);
    addTimed("viewer/new_process_each/1920x1080", [&f](benchmark::State& s) {
        openFolderInNewProcesses(s, f);
    })->Iterations(10);
    add("cli/convert_2000/j1", [&f](benchmark::State& s) { convertBatch(s, f, 1); })->Iterations(2);
    add("cli/convert_2000/j2", [&f](benchmark::State& s) { convertBatch(s, f, 2); })->Iterations(2);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf(
        "\n| measure | this | against | ratio | target | |\n|---|---:|---:|---:|---|---|\n");
    printRow(reporter, "open 4096 x 4096 to first paint / decode alone",
             "viewer/open_to_first_paint/4096", "viewer/decode_alone/4096", "<= 1.5", 1.5, true);
    printRow(reporter, "(shared load path alone / decode alone)", "viewer/load_picture/4096",
             "viewer/decode_alone/4096", nullptr, 0, true);
    printRow(reporter, "paint at 64x zoom / paint at 1x", "viewer/paint/zoom64",
             "viewer/paint/zoom1", "<= 1", 1.0, true);
    printRow(reporter, "new viewer process to first paint / warm decode, 4096 x 4096",
             "viewer/new_process_to_first_paint/4096", "viewer/decode_warm/4096", "<= 2", 2.0,
             true);
    printRow(reporter, "(new viewer process without a file to first paint / warm decode)",
             "viewer/new_process_to_first_paint/no_file", "viewer/decode_warm/4096", nullptr, 0,
             true);
    printRow(reporter, "Page Down, 1920 x 1080, key to painted / a new viewer process each",
             "viewer/page_down/1920x1080", "viewer/new_process_each/1920x1080", nullptr, 0, true);
    printRow(reporter, "convert 2000 files of 256 x 256: -j 1 time / -j 2 time",
             "cli/convert_2000/j1", "cli/convert_2000/j2", ">= 1.7", 1.7, false);
    for (const auto& [name, why] : reporter.failures())
        std::printf("FAILED %s: %s\n", name.c_str(), why.c_str());
    benchmark::Shutdown();
    return 0;
}
