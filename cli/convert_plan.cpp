#include "convert_plan.h"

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

std::vector<PlannedOutput> planOutputs(const QStringList& inputs, const OutputRule& rule) {
    std::vector<PlannedOutput> plan;
    plan.reserve(static_cast<std::size_t>(inputs.size()));
    // One stat an input: what each one is, to protect it and, converted in
    // place, to be its output's key.
    QSet<FileId> inputIds;
    std::vector<std::optional<FileId>> ids;
    ids.reserve(static_cast<std::size_t>(inputs.size()));
    for (const QString& in : inputs) {
        ids.push_back(fileId(in));
        if (ids.back())
            inputIds.insert(*ids.back());
    }
    OutputKeys keys;
    QHash<QString, QString> claimed; // output key -> the input that writes it
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const QString& in = inputs[i];
        PlannedOutput job;
        job.input = in;
        std::optional<FileId> outputId;
        if (rule.file)
            job.output = *rule.file;
        else if (!rule.folder.isEmpty() && rule.png)
            job.output = QDir(rule.folder)
                             .filePath(QFileInfo(in).completeBaseName() + QStringLiteral(".png"));
        else if (!rule.folder.isEmpty())
            job.output = QDir(rule.folder).filePath(QFileInfo(in).fileName());
        else
            job.output = in;
        // Converted in place, the output is the input, stated already; -o
        // names one output for one input.
        if (rule.file || !rule.folder.isEmpty())
            outputId = fileId(job.output);
        else
            outputId = ids[static_cast<std::size_t>(i)];
        const QString key = keys.keyOf(job.output, outputId);
        if (const auto other = claimed.constFind(key); other != claimed.cend()) {
            job.error = QStringLiteral("%1 is also the output of %2")
                            .arg(shownName(job.output), shownName(*other));
        } else if (outputId && inputIds.contains(*outputId) && !rule.inPlace) {
            job.error = QStringLiteral("%1 would replace an input; add --in-place to allow it")
                            .arg(shownName(job.output));
        } else {
            claimed.insert(key, in);
        }
        plan.push_back(std::move(job));
    }
    return plan;
}

} // namespace tarvo::cli
