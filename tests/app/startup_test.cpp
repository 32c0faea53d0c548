// What tarvo-bmp does before its window opens: its command line and its
// answer to a file-size limit.
#include "app_test_util.h"

#include "main_window.h"
#include "process_run.h"
#include "startup.h"
#include "tarvo_version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <cstdio>

using apptest::FakeServices;

namespace {

// Run as a child of the test: sets up the process as tarvo-bmp's main does,
// lowers the file-size limit below the picture's size and saves it from the
// viewer, then prints what the viewer said and what the folder holds.
int saveOverTheLimit(int argc, char* argv[]) {
    tarvo::ignoreFileSizeSignal();
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    const QString source = apptest::writeFileOrDie(folder.filePath(QStringLiteral("source.bmp")),
                                                   apptest::uniformRle(200, 200, 0xF800));
    FakeServices services;
    TForm1 w(services, {source});
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 4096;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::puts("cannot set RLIMIT_FSIZE");
        return 2;
    }
    services.saveAnswers = {folder.filePath(QStringLiteral("saved.bmp"))};
    w.Save1Click();
    std::printf("errors: %s\n", qPrintable(services.errors.join(QLatin1Char('|'))));
    std::printf("status: %s\n", qPrintable(w.panelText(0)));
    std::printf("files: %s\n", qPrintable(folder.entryList(QDir::Files).join(QLatin1Char('|'))));
    return 0;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void helpSaysHowToNameADashFile();
    void helpAndVersionWithoutADisplay_data();
    void helpAndVersionWithoutADisplay();
    void writeOverTheFileSizeLimitIsReported();
};

void StartupTest::helpSaysHowToNameADashFile() {
    QCommandLineParser parser;
    tarvo::describeCommandLine(parser);
    const QString help = parser.helpText();
    QVERIFY2(help.contains(QStringLiteral("\"--\"")) &&
                 help.contains(QStringLiteral("tarvo-bmp -- -picture.bmp")),
             qPrintable(help));
    QVERIFY2(help.contains(QStringLiteral("[--] [file]")), qPrintable(help));

    // As the help says: after --, a name beginning with - is the file.
    QVERIFY(parser.parse(
        {QStringLiteral("tarvo-bmp"), QStringLiteral("--"), QStringLiteral("-dash.bmp")}));
    QCOMPARE(parser.positionalArguments(), QStringList{QStringLiteral("-dash.bmp")});
    QCommandLineParser without;
    tarvo::describeCommandLine(without);
    QVERIFY(!without.parse({QStringLiteral("tarvo-bmp"), QStringLiteral("-dash.bmp")}));
}

void StartupTest::helpAndVersionWithoutADisplay_data() {
    // What the program answers before any window: the exit status, and a
    // text its output (standard output and error together) holds.
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    QTest::newRow("--help") << "--help" << 0 << "tarvo-bmp -- -picture.bmp";
    QTest::newRow("-h") << "-h" << 0 << "[--] [file]";
    QTest::newRow("--version") << "--version" << 0 << "tarvo-bmp " TARVO_FILE_VERSION "\n";
    // Given with a Qt window-system option, which only QApplication knows.
    QTest::newRow("-display :1 --version") << "-display :1 --version" << 0 << TARVO_FILE_VERSION;
    // The help with Qt's options, the window system's among them.
    QTest::newRow("--help-all") << "--help-all" << 0 << "--platform <platformName[:options]>";
    QTest::newRow("--help-all, the viewer's part") << "--help-all" << 0 << "[--] [file]";
    QTest::newRow("--help-all -style Fusion")
        << "--help-all -style Fusion" << 0 << "--qwindowgeometry <geometry>";
    QTest::newRow("--foo") << "--foo" << 1 << "Unknown option 'foo'.";
    QTest::newRow("-foo picture.bmp") << "-foo picture.bmp" << 1 << "Unknown option 'foo'.";
    QTest::newRow("-style Fusion --foo") << "-style Fusion --foo" << 1 << "Unknown option 'foo'.";
    // Qt's own options are not the viewer's -h or -v spelt out letter by
    // letter (-platformtheme holds an h, -reverse a v): with no display the
    // window cannot open, and the program says so.
    QTest::newRow("-reverse") << "-reverse" << 1 << "needs a display";
    QTest::newRow("-platformtheme gtk3") << "-platformtheme gtk3" << 1 << "needs a display";
    QTest::newRow("no argument") << "" << 1 << "xvfb-run tarvo-bmp";
    QTest::newRow("a file") << "picture.bmp" << 1 << "needs a display";
    // A platform named on the command line needs no display variable.
    QTest::newRow("-platform offscreen --foo")
        << "-platform offscreen --foo" << 1 << "Unknown option 'foo'.";
}

void StartupTest::helpAndVersionWithoutADisplay() {
    QFETCH(QString, option);
    QFETCH(int, status);
    QFETCH(QString, says);
    // As over ssh: no X display, no Wayland, Qt's default platform.
    tarvo::test::ProcessOptions options;
    options.unset = {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
                     QStringLiteral("QT_QPA_PLATFORM")};
    options.mergeChannels = true;
    const tarvo::test::ProcessRun child =
        tarvo::test::runProcess(QStringLiteral(TARVO_BMP_PROGRAM),
                                option.split(QLatin1Char(' '), Qt::SkipEmptyParts), options);
    QVERIFY(child.ended);
    const QString out = QString::fromLocal8Bit(child.out);
    QVERIFY2(child.code >= 0, qPrintable(QStringLiteral("ended by a signal: ") + out));
    QCOMPARE(child.code, status);
    QVERIFY2(out.contains(says), qPrintable(out));
    if (says.contains(QStringLiteral("display"))) {
        QCOMPARE(out.count(QLatin1Char('\n')), 1); // one line, nothing from Qt
    }
}

void StartupTest::writeOverTheFileSizeLimitIsReported() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    tarvo::test::ProcessOptions options;
    options.environment = {QStringLiteral("QT_QPA_PLATFORM=offscreen")};
    const tarvo::test::ProcessRun child =
        tarvo::test::runProcess(QCoreApplication::applicationFilePath(),
                                {QStringLiteral("--save-over-limit"), dir.path()}, options);
    QVERIFY(child.ended);
    const QString out = QString::fromLocal8Bit(child.out);
    // Not ended by SIGXFSZ: the save failed, said why, and left no
    // temporary and no part of the file.
    QVERIFY2(child.code >= 0, "ended by a signal");
    QCOMPARE(child.code, 0);
    QVERIFY2(out.contains(QStringLiteral("File too large")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("status: %1/source.bmp\n").arg(dir.path())),
             qPrintable(out)); // the status bar keeps its text
    QVERIFY2(out.contains(QStringLiteral("files: source.bmp\n")), qPrintable(out));
}

int main(int argc, char* argv[]) {
    if (argc == 3 && qstrcmp(argv[1], "--save-over-limit") == 0) {
        return saveOverTheLimit(argc, argv);
    }
    QApplication app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
