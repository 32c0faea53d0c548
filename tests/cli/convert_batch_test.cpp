// convert's batch on its own, without running the program: how outputs are
// planned so that none replaces an input or another's output, and how
// SIGINT and SIGTERM stop the batch between files.
#include "batch_workers.h"
#include "convert_plan.h"
#include "qt_test_files.h"
#include "stop_signals.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::cli {
namespace {

struct PlanCase {
    const char* name;
    std::vector<QString> inputs; // relative to the test's folder
    std::optional<QString> file; // the rule, relative too
    QString folder;
    bool png;
    bool inPlace;
    std::vector<QString> outputs;
    // For each input: -1 when it is converted, -2 when its output would
    // replace an input, or the index of the input that claimed its output.
    std::vector<int> refused;
};

constexpr int kConverted = -1;
constexpr int kReplacesInput = -2;

TEST(ConvertPlan, OutputsNeverClobberInputsOrEachOther) {
    const PlanCase cases[] = {
        {"each input to the folder",
         {"a.bmp", "sub/b.bmp"},
         {},
         "out",
         false,
         false,
         {"out/a.bmp", "out/b.bmp"},
         {kConverted, kConverted}},
        {"two inputs to one output name",
         {"a.bmp", "sub/a.bmp", "sub/b.bmp"},
         {},
         "out",
         false,
         false,
         {"out/a.bmp", "out/a.bmp", "out/b.bmp"},
         {kConverted, 0, kConverted}},
        {"png names: one base name, two suffixes",
         {"a.bmp", "a.rle"},
         {},
         "out",
         true,
         false,
         {"out/a.png", "out/a.png"},
         {kConverted, 0}},
        {"an existing output that is no input is replaced",
         {"a.bmp"},
         {"existing.bmp"},
         {},
         false,
         false,
         {"existing.bmp"},
         {kConverted}},
        {"an output that is an input",
         {"a.bmp", "out/a.bmp"},
         {},
         "out",
         false,
         false,
         {"out/a.bmp", "out/a.bmp"},
         {kReplacesInput, kReplacesInput}},
        {"an output that is an input, allowed",
         {"sub/b.bmp"},
         {},
         "sub",
         false,
         true,
         {"sub/b.bmp"},
         {kConverted}},
        {"-o naming an input through a link",
         {"a.bmp"},
         {"link.bmp"},
         {},
         false,
         false,
         {"link.bmp"},
         {kReplacesInput}},
        {"-o naming an input by another spelling",
         {"a.bmp"},
         {"sub/../a.bmp"},
         {},
         false,
         false,
         {"sub/../a.bmp"},
         {kReplacesInput}},
        {"in place",
         {"a.bmp", "sub/b.bmp"},
         {},
         {},
         false,
         true,
         {"a.bmp", "sub/b.bmp"},
         {kConverted, kConverted}},
        {"in place, one input named twice",
         {"a.bmp", "sub/../a.bmp"},
         {},
         {},
         false,
         true,
         {"a.bmp", "sub/../a.bmp"},
         {kConverted, 0}},
        {"in place refused without --in-place",
         {"a.bmp"},
         {},
         {},
         false,
         false,
         {"a.bmp"},
         {kReplacesInput}},
        {"a missing input is no input to protect",
         {"missing.bmp"},
         {},
         {},
         false,
         false,
         {"missing.bmp"},
         {kConverted}},
    };
    test::TemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("sub")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("out")));
    for (const char* name :
         {"a.bmp", "a.rle", "sub/a.bmp", "sub/b.bmp", "out/a.bmp", "existing.bmp"})
        ASSERT_TRUE(test::writeFile(root.filePath(QString::fromLatin1(name)), "BM"));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("a.bmp")),
                            root.filePath(QStringLiteral("link.bmp"))));

    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = [&](const QString& name) { return root.filePath(name); };
        QStringList inputs;
        for (const QString& in : c.inputs)
            inputs.push_back(at(in));
        OutputRule rule;
        if (c.file)
            rule.file = at(*c.file);
        if (!c.folder.isEmpty())
            rule.folder = at(c.folder);
        rule.png = c.png;
        rule.inPlace = c.inPlace;

        // On one thread and on several: the claims follow the inputs' order
        // whichever thread stated each file.
        for (const int threads : {1, 4}) {
            const std::vector<PlannedOutput> plan = planOutputs(inputs, rule, threads);
            ASSERT_EQ(plan.size(), c.inputs.size());
            for (std::size_t i = 0; i < plan.size(); ++i) {
                EXPECT_EQ(plan[i].input, inputs[static_cast<qsizetype>(i)]) << i;
                EXPECT_EQ(plan[i].output, at(c.outputs[i])) << i;
                QString error;
                if (c.refused[i] == kReplacesInput)
                    error = QStringLiteral("%1 would replace an input; add --in-place to allow it")
                                .arg(plan[i].output);
                else if (c.refused[i] >= 0)
                    error = QStringLiteral("%1 is also the output of %2")
                                .arg(plan[i].output, inputs[c.refused[i]]);
                EXPECT_EQ(plan[i].error, error) << i << ", " << threads << " threads";
            }
        }
    }
}

// The planning's own system calls, a bound per file: it runs in a child
// under strace, between two marks the child leaves (an access() of a name
// that does not exist), and every call of its thread between them is
// counted. A stat for each input and each output is the work; resolving
// each name through its links (a readlink for every folder on its path)
// was five or more a file. The child is the test below, run only when the
// parent names a folder.
TEST(ConvertPlan, CostsAboutTwoSystemCallsAFile) {
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";
    test::TemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("deep/folder/of/inputs")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("out")));
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(test::writeFile(
            root.filePath(QStringLiteral("deep/folder/of/inputs/%1.bmp").arg(i)), "RL"));
    // Some outputs exist already, and must be stated to be told from the
    // inputs.
    for (int i = 0; i < kFiles; i += 3)
        ASSERT_TRUE(test::writeFile(root.filePath(QStringLiteral("out/%1.bmp").arg(i)), "old"));
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const QString log = root.filePath(QStringLiteral("strace.log"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARVO_PLAN_FOLDER"), dir.path());
    // LeakSanitizer cannot run under ptrace: a sanitizer build's child is
    // traced with it off (the child's leaks are the suite's to find).
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), log,
                         QString::fromLocal8Bit(self),
                         QStringLiteral("--gtest_filter=ConvertPlanChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(-1)); // a hang is ctest's to catch
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString()
                                   << child.readAllStandardError().toStdString();
    std::ifstream lines(log.toStdString());
    std::string line;
    std::string pid;
    int calls = -1; // the first mark is not counted
    while (std::getline(lines, line)) {
        if (pid.empty() && line.find("plan-begin") != std::string::npos) {
            pid = line.substr(0, line.find(' '));
        } else if (!pid.empty() && line.rfind(pid + " ", 0) == 0) {
            if (line.find("plan-end") != std::string::npos)
                break;
            ++calls;
        }
    }
    ASSERT_FALSE(pid.empty()) << "no mark in the trace";
    EXPECT_LE(calls, 2 * kFiles + 40);
}

TEST(ConvertPlanChild, PlansTheFolderItIsGiven) {
    const QString folder = qEnvironmentVariable("TARVO_PLAN_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by ConvertPlan.CostsAboutTwoSystemCallsAFile";
    const QDir root(folder);
    QStringList inputs;
    for (int i = 0; i < 300; ++i)
        inputs << root.filePath(QStringLiteral("deep/folder/of/inputs/%1.bmp").arg(i));
    OutputRule rule;
    rule.folder = root.filePath(QStringLiteral("out"));
    const QByteArray begin = QFile::encodeName(root.filePath(QStringLiteral("plan-begin")));
    const QByteArray end = QFile::encodeName(root.filePath(QStringLiteral("plan-end")));
    ::access(begin.constData(), F_OK);
    const std::vector<PlannedOutput> plan = planOutputs(inputs, rule);
    ::access(end.constData(), F_OK);
    ASSERT_EQ(plan.size(), 300u);
    for (const PlannedOutput& p : plan)
        EXPECT_EQ(p.error, QString()) << p.output.toStdString();
}

// The items run, in order, when work(i) raises `signal` at item `raiseAt`
// (never when it is past the end), on one worker; a raise before the batch
// when raiseAt is -1.
std::vector<std::size_t> runAndRaise(std::size_t count, int raiseAt, int signal) {
    std::vector<std::size_t> ran;
    const StopSignals stop;
    if (raiseAt < 0)
        std::raise(signal);
    runOnWorkers(count, 1, [&](std::size_t i) {
        ran.push_back(i);
        if (static_cast<int>(i) == raiseAt)
            std::raise(signal);
    });
    return ran;
}

TEST(StopSignals, ASignalStopsTheBatchBetweenFiles) {
    const struct {
        const char* name;
        int raiseAt;
        int signal;
        std::vector<std::size_t> ran;
    } cases[] = {
        {"SIGINT at the third file", 2, SIGINT, {0, 1, 2}},
        {"SIGTERM at the first file", 0, SIGTERM, {0}},
        {"SIGTERM before the first file", -1, SIGTERM, {}},
        {"SIGINT at the last file", 4, SIGINT, {0, 1, 2, 3, 4}},
        {"no signal", 99, 0, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runAndRaise(5, c.raiseAt, c.signal), c.ran);
        EXPECT_EQ(stopSignal(), c.raiseAt < 5 ? c.signal : 0);
        EXPECT_EQ(stopping(), c.raiseAt < 5);
    }
}

TEST(StopSignals, ManyWorkersStartNoFileAfterTheStop) {
    std::atomic<std::size_t> ran{0};
    const StopSignals stop;
    std::raise(SIGINT);
    runOnWorkers(1000, 8, [&](std::size_t) { ++ran; });
    EXPECT_EQ(ran.load(), 0u);
}

TEST(StopSignals, ASecondSignalEndsTheProgram) {
    EXPECT_EXIT(
        {
            const StopSignals stop;
            std::raise(SIGINT);
            if (!stopping())
                std::_Exit(3);
            std::raise(SIGINT);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
}

volatile std::sig_atomic_t handled = 0;
extern "C" void countSignal(int) {
    handled = handled + 1;
}

TEST(StopSignals, KeepsAnIgnoredSignalIgnoredAndRestoresHandlers) {
    struct sigaction ignore {
    }, count{}, oldInt{}, oldTerm{};
    ignore.sa_handler = SIG_IGN;
    count.sa_handler = countSignal;
    ASSERT_EQ(sigaction(SIGINT, &ignore, &oldInt), 0);
    ASSERT_EQ(sigaction(SIGTERM, &count, &oldTerm), 0);
    {
        const StopSignals stop;
        std::raise(SIGINT); // ignored on entry: no stop
        EXPECT_FALSE(stopping());
        std::raise(SIGTERM);
        EXPECT_EQ(stopSignal(), SIGTERM);
        EXPECT_EQ(handled, 0);
    }
    std::raise(SIGTERM); // the handler from before is back
    EXPECT_EQ(handled, 1);
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
}

} // namespace
} // namespace tarvo::cli
