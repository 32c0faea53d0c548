// Runs a program to its end, or to a time limit, and keeps what it said: the
// one way the tests start the programs they check. On POSIX a set-up step
// may run in the child between fork and exec (lower a limit, drop to another
// user, reset a signal).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace tarvo::test {

// How long a child may run before it counts as hung: far beyond what any of
// them takes on a machine that is busy with other work, since a test must
// not fail because the machine is slow (ctest's own TIMEOUT stands behind
// it). A test checks that a child ended, never that it was fast.
inline constexpr int kHangMilliseconds = 20 * 60 * 1000;

struct ProcessOptions {
    QString workDir;                   // the child's working folder; this one's when empty
    QStringList environment;           // NAME=value, added to this process's own
    QStringList unset;                 // names taken out of it
    int timeoutMs = kHangMilliseconds; // killed after this
    bool mergeChannels = false;        // standard error into `out`
    // Runs in the child before the program starts; POSIX only.
    std::function<void()> inChild;
};

struct ProcessRun {
    bool ended = false; // false: still running at the time limit, then killed
    int code = -1;      // the exit code; -1 when it did not exit normally
    QByteArray out;
    QByteArray err;
    QString errorString; // why it could not start or did not end
};

// Starts `program`; finishProcess() waits for it.
inline void startProcess(QProcess& p, const QString& program, const QStringList& arguments,
                         const ProcessOptions& options = {}) {
    if (!options.workDir.isEmpty())
        p.setWorkingDirectory(options.workDir);
    if (!options.environment.isEmpty() || !options.unset.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& name : options.unset)
            env.remove(name);
        for (const QString& pair : options.environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(env);
    }
    if (options.mergeChannels)
        p.setProcessChannelMode(QProcess::MergedChannels);
#if defined(Q_OS_UNIX) && QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (options.inChild)
        p.setChildProcessModifier(options.inChild);
#endif
    p.start(program, arguments);
}

inline ProcessRun finishProcess(QProcess& p, int timeoutMs) {
    ProcessRun run;
    run.ended = p.waitForFinished(timeoutMs);
    if (!run.ended) {
        run.errorString = p.errorString();
        p.kill();
        p.waitForFinished(5000);
    }
    run.code = run.ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

inline ProcessRun runProcess(const QString& program, const QStringList& arguments,
                             const ProcessOptions& options = {}) {
    QProcess p;
    startProcess(p, program, arguments, options);
    return finishProcess(p, options.timeoutMs);
}

} // namespace tarvo::test
