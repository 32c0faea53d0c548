// Saves that replace a file atomically: QSaveFile for a file replaced by a
// name Qt can hold, a named temporary renamed into place for a new file, and
// an unnamed file (Linux's O_TMPFILE) given its name when it is complete for
// the names Qt cannot hold and those too long for a temporary beside them.
#include "atomic_save.h"

#include "file_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <climits>
#include <cstdlib>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

// Writes all of `bytes` to an open file; false when a write fails. A short
// write (a full disk, a file-size limit) sets no error; writing the rest
// does, and gives the reason to show.
bool writeAll(QFileDevice& file, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    auto fail = [&file] {
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    };
    if (!writeAll(file, bytes))
        return fail();
    // commit() closes the file, which clears the reason of a failed final
    // flush: flush first so that a failure there is reported with its reason.
    if (!file.flush())
        return fail();
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

// The folder part of a file name, as bytes.
QByteArray folderOf(const QByteArray& name) {
    const qsizetype slash = name.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : name.left(slash);
}

// True when a temporary named after `name` with `extra` more bytes fits the
// file system's limit on a name (255 bytes on most). QSaveFile's temporary
// is the name and 7 bytes more, so names near the limit could not be saved.
bool fitsTemporaryName(const QByteArray& name, qsizetype extra) {
    const qsizetype slash = name.lastIndexOf('/');
    const qsizetype length = name.size() - (slash + 1);
    long limit = 255;
#if defined(_PC_NAME_MAX)
    if (const long max = ::pathconf(folderOf(name).constData(), _PC_NAME_MAX); max > 0)
        limit = max;
#endif
    return length + extra <= limit;
}

// A file that does not exist yet, written to a temporary beside it and
// renamed into place, so that the name never shows a partial file. Unlike
// QSaveFile it does not wait for the disk to hold the data before the
// rename: with no earlier file at stake nothing can be lost by a crash, and
// a batch of new files is written at the speed of the page cache instead of
// one disk flush each. QSaveFile has no way to leave out its flush, hence
// this function.
std::optional<QString> writeNewFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    // ".<name>." and up to 13 random characters; a long name's temporary
    // could not be made, so that one gets a short name instead.
    const QString stem = target.dir().filePath(fitsTemporaryName(fileNameToBytes(path), 15)
                                                   ? QStringLiteral(".%1.").arg(target.fileName())
                                                   : QStringLiteral(".tarvo-"));
    QFile file;
    for (int attempt = 0;; ++attempt) {
        file.setFileName(stem + QString::number(QRandomGenerator::global()->generate64(), 36));
        // NewOnly: never write into a file someone else made.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (attempt == 8 || !QFileInfo::exists(file.fileName()))
            return file.errorString();
    }
    auto fail = [&file](QString why) {
        file.close();
        file.remove();
        return why;
    };
    if (!writeAll(file, bytes) || !file.flush())
        return fail(file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    // QFile::rename never replaces an existing file: one that appeared
    // meanwhile is kept, and this save fails.
    if (!file.rename(path))
        return fail(QFileInfo::exists(path)
                        ? QStringLiteral("the file appeared while it was written")
                        : file.errorString());
    return std::nullopt;
}

// How writing into an unnamed file went.
struct UnnamedWrite {
    bool supported = false; // false: the system or file system has no unnamed files
    std::optional<QString> failure;
};

// A file written as an unnamed file in the target's folder (Linux's
// O_TMPFILE) and given its name only when it is complete, so that whenever
// the program is killed or the machine stops, no name shows a partial file.
// A new file is linked in under its name (never replacing one that appeared
// meanwhile); `replacing` (the status of the file it replaces) links it under
// a temporary name instead, with the old file's permissions, and renames that
// over the file. `sync` waits until the disk holds the data first. Not
// supported everywhere (older kernels, some file systems, no /proc to link
// through): then the caller falls back to a named temporary. Qt has no
// unnamed files, and its file names cannot hold every name the system has,
// hence the system calls.
UnnamedWrite writeUnnamedFile(const QByteArray& name, const QByteArray& bytes, bool sync,
                              const struct stat* replacing) {
    UnnamedWrite result;
#if defined(O_TMPFILE)
    if (::access("/proc/self/fd", X_OK) != 0)
        return result;
    const QByteArray folder = folderOf(name);
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return result; // the fallback tells why, if it fails too
    result.supported = true;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        result.failure = file.errorString();
        return result;
    }
    // Closing the file on a failure frees it: it never had a name.
    if (!writeAll(file, bytes) || !file.flush()) {
        result.failure = file.errorString();
        return result;
    }
    if (replacing && ::fchmod(fd, replacing->st_mode & 07777) != 0) {
        result.failure = systemError(errno);
        return result;
    }
    if (sync && ::fsync(fd) != 0) {
        result.failure = systemError(errno);
        return result;
    }
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    if (!replacing) {
        // linkat never replaces an existing file: one that appeared
        // meanwhile is kept, and this save fails.
        if (::linkat(AT_FDCWD, link.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) !=
            0)
            result.failure = errno == EEXIST
                                 ? QStringLiteral("the file appeared while it was written")
                                 : systemError(errno);
        return result;
    }
    for (int attempt = 0;; ++attempt) {
        const QByteArray temporary =
            folder + "/.tarvo-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) +
            ".tmp";
        if (::linkat(AT_FDCWD, link.constData(), AT_FDCWD, temporary.constData(),
                     AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST && attempt < 8)
                continue;
            result.failure = systemError(errno);
            return result;
        }
        if (::rename(temporary.constData(), name.constData()) != 0) {
            result.failure = systemError(errno);
            ::unlink(temporary.constData());
        }
        return result;
    }
#else
    Q_UNUSED(name);
    Q_UNUSED(bytes);
    Q_UNUSED(sync);
    Q_UNUSED(replacing);
    return result;
#endif
}

} // namespace

std::optional<QString> saveFileBytes(const QString& path, const QByteArray& bytes, SaveSync sync) {
    const QByteArray name = fileNameToBytes(path);
    struct stat linkStatus {};
    struct stat status {};
    const bool isLink = ::lstat(name.constData(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode);
    const bool exists = ::stat(name.constData(), &status) == 0;
    // QSaveFile would write through a link to where it points, even outside
    // the folder the caller meant (a planted link in an output folder); a
    // link to an existing file is replaced through, like cp does.
    if (isLink && !exists)
        return QStringLiteral("not writing through dangling symlink");
    // Qt encodes file names its own way; a name that is not UTF-8 comes out
    // as other bytes, and only the system's calls reach the file.
    const bool qtNamesIt = QFile::encodeName(path) == name;
    // A name too long for QSaveFile's temporary takes the unnamed file too,
    // whose temporary name is short.
    const bool fitsSaveFile = fitsTemporaryName(name, 7);
    if (!exists && sync == SaveSync::WhenReplacing) {
        const UnnamedWrite unnamed = writeUnnamedFile(name, bytes, false, nullptr);
        if (unnamed.supported)
            return unnamed.failure;
        if (qtNamesIt)
            return writeNewFile(path, bytes);
    } else if (qtNamesIt && fitsSaveFile) {
        return writeAtomically(path, bytes);
    } else {
        // Through a link, the file it names is the one replaced.
        QByteArray target = name;
        if (isLink) {
            char resolved[PATH_MAX];
            if (!::realpath(name.constData(), resolved))
                return systemError(errno);
            target = resolved;
        }
        const UnnamedWrite unnamed =
            writeUnnamedFile(target, bytes, true, exists ? &status : nullptr);
        if (unnamed.supported)
            return unnamed.failure;
    }
    if (qtNamesIt)
        return QStringLiteral("a name this long can only be replaced where the system has "
                              "unnamed files");
    return QStringLiteral("a name that is not UTF-8 can only be written where the system "
                          "has unnamed files");
}

} // namespace tarvo
