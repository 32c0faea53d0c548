#include "convert_plan.h"

#include "cli_common.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace tarvo::cli {

std::vector<PlannedOutput> planOutputs(const QStringList& inputs, const OutputRule& rule) {
    std::vector<PlannedOutput> plan;
    plan.reserve(static_cast<std::size_t>(inputs.size()));
    QSet<QString> inputKeys;
    for (const QString& in : inputs)
        if (pathExists(in))
            inputKeys.insert(fileKey(in));
    QHash<QString, QString> claimed; // output key -> the input that writes it
    for (const QString& in : inputs) {
        PlannedOutput job;
        job.input = in;
        if (rule.file)
            job.output = *rule.file;
        else if (!rule.folder.isEmpty() && rule.png)
            job.output = QDir(rule.folder)
                             .filePath(QFileInfo(in).completeBaseName() + QStringLiteral(".png"));
        else if (!rule.folder.isEmpty())
            job.output = QDir(rule.folder).filePath(QFileInfo(in).fileName());
        else
            job.output = in;
        const QString key = fileKey(job.output);
        if (const auto other = claimed.constFind(key); other != claimed.cend()) {
            job.error = QStringLiteral("%1 is also the output of %2")
                            .arg(shownName(job.output), shownName(*other));
        } else if (inputKeys.contains(key) && !rule.inPlace) {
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
