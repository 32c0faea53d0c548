// Small pieces shared by the plugin tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace tarvo::test {

// A 3 x 2 compressed picture: a red run of three, then a black run of three.
inline const QByteArray
    kCompressed("RL\0\0\x03\0\x02\0\x02\0\0\0\x1F\xF8\0\xF8\xFE\x01\x03\xFF\x03", 21);

// Writes `bytes` to `name` in `dir`; a test that cannot write its fixture
// cannot go on.
inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace tarvo::test
