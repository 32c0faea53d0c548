#include "convert_plan.h"

#include "batch_workers.h"
#include "cli_common.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace tarvo::cli {

namespace {

// A file as the system knows it, whatever names lead to it: its device and
// inode, which links of either kind and every spelling of a path share.
using FileId = std::pair<std::uint64_t, std::uint64_t>;

// One stat, following links (QSaveFile writes through a symbolic link to the
// file it names): nothing for a name that leads to no file.
std::optional<FileId> fileId(const QString& path) {
    struct stat status {};
    if (::stat(fileNameToBytes(path).constData(), &status) != 0)
        return std::nullopt;
    return FileId{static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino)};
}

// What outputs are told apart by: the file an existing output is, or for one
// that does not exist yet the name it will be made with in its folder,
// resolved (fileKey: through links, "." and "..") once for every output
// that folder holds.
class OutputKeys {
public:
    QString keyOf(const QString& output, const std::optional<FileId>& id) {
        if (id)
            return QStringLiteral("%1:%2").arg(id->first).arg(id->second);
        const QFileInfo info(output);
        const QString folder = info.path();
        auto resolved = folders_.constFind(folder);
        if (resolved == folders_.cend())
            resolved = folders_.insert(folder, fileKey(folder));
        return *resolved + QLatin1Char('/') + info.fileName();
    }

private:
    QHash<QString, QString> folders_;
};

} // namespace

std::vector<PlannedOutput> planOutputs(const QStringList& inputs, const OutputRule& rule,
                                       int threads) {
    const auto count = static_cast<std::size_t>(inputs.size());
    std::vector<PlannedOutput> plan(count);
    // Each input's output and what the two are, one stat each (converted in
    // place, the output is the input, stated once), on the workers.
    std::vector<std::optional<FileId>> inputIds(count);
    std::vector<std::optional<FileId>> outputIds(count);
    const QDir folder(rule.folder);
    runOnWorkers(count, threads, [&](std::size_t i) {
        const QString& in = inputs[static_cast<qsizetype>(i)];
        PlannedOutput& job = plan[i];
        job.input = in;
        if (rule.file)
            job.output = *rule.file;
        else if (!rule.folder.isEmpty() && rule.png)
            job.output = folder.filePath(QFileInfo(in).completeBaseName() + QStringLiteral(".png"));
        else if (!rule.folder.isEmpty())
            job.output = folder.filePath(QFileInfo(in).fileName());
        else
            job.output = in;
        inputIds[i] = fileId(in);
        outputIds[i] = rule.file || !rule.folder.isEmpty() ? fileId(job.output) : inputIds[i];
    });
    if (stopping())
        return plan; // a signal came: the batch converts nothing
    QSet<FileId> inputSet;
    for (const auto& id : inputIds)
        if (id)
            inputSet.insert(*id);
    // Then in the inputs' order, so that the first named keeps an output.
    OutputKeys keys;
    QHash<QString, QString> claimed; // output key -> the input that writes it
    for (std::size_t i = 0; i < count; ++i) {
        PlannedOutput& job = plan[i];
        const QString key = keys.keyOf(job.output, outputIds[i]);
        if (const auto other = claimed.constFind(key); other != claimed.cend()) {
            job.error = QStringLiteral("%1 is also the output of %2")
                            .arg(shownName(job.output), shownName(*other));
        } else if (outputIds[i] && inputSet.contains(*outputIds[i]) && !rule.inPlace) {
            job.error = QStringLiteral("%1 would replace an input; add --in-place to allow it")
                            .arg(shownName(job.output));
        } else {
            claimed.insert(key, job.input);
        }
    }
    return plan;
}

} // namespace tarvo::cli
