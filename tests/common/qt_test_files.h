// The Qt-side tests' files and bytes: the codec tests' builder and plain
// file writer and reader (rle_test_util.h), taken and given as QByteArray and
// QString. Builds against Qt 6 and Qt 5 (the plugin's Qt 5 test).
#pragma once

#include "rle_test_util.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <filesystem>
#include <system_error>
#include <utility>

namespace tarvo::test {

// Qt 5 sizes a QByteArray in int, Qt 6 in qsizetype.
using QtSize = decltype(std::declval<QByteArray>().size());

// The builder's bytes as a QByteArray, for rleFile(...) and the encoder.
inline QByteArray qbytes(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<QtSize>(bytes.size()));
}

inline Bytes bytesOf(const QByteArray& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// The file's name as the system has it, so a name that is not valid UTF-8
// reaches the same file as QFile would open.
inline std::filesystem::path systemPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// A temporary folder removed with all it holds when it goes, names that are
// not UTF-8 included: QTemporaryDir's own removal passes over those and
// leaves the folder behind.
class TemporaryFolder : public QTemporaryDir {
public:
    TemporaryFolder() = default;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        if (!isValid())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(systemPath(path()), ignored);
    }
};

[[nodiscard]] inline bool writeFile(const QString& path, const QByteArray& bytes) {
    return writeFile(systemPath(path), bytesOf(bytes));
}

// For fixtures a test cannot go on without: stops the test program when the
// file cannot be written. Returns `path`.
inline QString writeFileOrDie(const QString& path, const QByteArray& bytes) {
    if (!writeFile(path, bytes))
        qFatal("cannot write %s", QFile::encodeName(path).constData());
    return path;
}

inline QByteArray readFile(const QString& path) {
    return qbytes(readFile(systemPath(path)));
}

} // namespace tarvo::test
