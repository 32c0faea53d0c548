// Progress of a batch on stderr: a bar that counts the files done, and the
// one place that prints while workers run, so that messages and the bar do
// not cut into each other.
#pragma once

#include "cli_common.h"

#include <QString>

#include <mutex>

namespace tarvo::cli {

class BatchProgress {
public:
    BatchProgress(qsizetype total, bool bar) : total_(total), bar_(bar) { draw(); }

    // One more file done: its error, else its warning (unless quiet), on
    // stderr, and `note` (a line of its own, or empty) on stdout, above the
    // bar.
    void finished(const QString& input, const QString& error, const QString& warning, bool quiet,
                  const QString& note = {}) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        if (!error.isEmpty() || (!warning.isEmpty() && !quiet) || !note.isEmpty()) {
            clear();
            if (!error.isEmpty())
                printError(QStringLiteral("%1: %2").arg(shownName(input), error));
            else if (!warning.isEmpty() && !quiet)
                printError(QStringLiteral("warning: %1: %2").arg(shownName(input), warning));
            if (!note.isEmpty())
                writeTo(stdout, note + QLatin1Char('\n'));
        }
        draw();
    }

    void end() {
        const std::lock_guard<std::mutex> lock(mutex_);
        clear();
    }

private:
    static constexpr int kBarWidth = 30;

    void draw() {
        if (!bar_)
            return;
        const auto filled = static_cast<int>(total_ ? done_ * kBarWidth / total_ : 0);
        line_ = QStringLiteral("\r[%1%2] %3/%4")
                    .arg(QString(filled, QLatin1Char('#')),
                         QString(kBarWidth - filled, QLatin1Char('-')))
                    .arg(done_)
                    .arg(total_);
        writeTo(stderr, line_);
    }

    void clear() {
        if (bar_ && !line_.isEmpty())
            writeTo(stderr, QStringLiteral("\r%1\r").arg(QString(line_.size(), QLatin1Char(' '))));
        line_.clear();
    }

    std::mutex mutex_;
    qsizetype total_;
    qsizetype done_ = 0;
    bool bar_;
    QString line_;
};

} // namespace tarvo::cli
