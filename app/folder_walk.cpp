#include "folder_walk.h"

#include "file_access.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tarvo {

namespace {

QCollator folderCollator() {
    // In the C locale (LANG unset) Qt's collator compares code points and
    // ignores numeric mode; English then gives the order a file manager
    // shows.
    QLocale locale;
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

bool stepThroughFolder(const QString& place, int direction,
                       const std::function<bool(const QString& path)>& open) {
    if (place.isEmpty()) {
        return false;
    }
    // Read afresh at every step: files added or removed since count.
    const QFileInfo shown(place);
    const QDir folder = shown.absoluteDir();
    // Listed by the names' own bytes: QDir would give a name that is not
    // UTF-8 lossily, and that name would then open no file.
    QStringList names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(
             std::filesystem::path(fileNameToBytes(folder.absolutePath()).toStdString()), error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::error_code kind;
        if (entry->is_regular_file(kind))
            names.push_back(
                fileNameFromBytes(QByteArray::fromStdString(entry->path().filename().native())));
    }
    const QCollator collator = folderCollator();
    const auto inOrder = [&collator](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    };
    std::sort(names.begin(), names.end(), inOrder);
    const QString here = shown.fileName();
    if (direction < 0) {
        std::reverse(names.begin(), names.end());
    }
    for (const QString& name : names) {
        if (direction > 0 ? !inOrder(here, name) : !inOrder(name, here)) {
            continue;
        }
        const QString path = folder.filePath(name);
        // Only the two kinds are read whole; a file that vanished since the
        // listing is passed over like one of neither kind.
        QByteArray magic;
        if (OpenedFile file = openPictureFile(path); file.file)
            magic = readHead(file, 2);
        if (magic != "BM" && magic != "RL") {
            continue;
        }
        if (open(path)) {
            return true;
        }
    }
    return false;
}

} // namespace tarvo
