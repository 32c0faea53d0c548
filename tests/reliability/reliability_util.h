// Shared by the fault tests: scripted desktop services for the viewer, the
// faults a save can meet (a full disk, a file-size limit, a read-only folder,
// a folder in the file's place), and small pictures written as bytes.
//
// The faults need Linux: tmpfs mounts (CI runs as root) and RLIMIT_FSIZE.
#pragma once

#include "fake_viewer_services.h"
#include "picture_io.h"
#include "qt_test_files.h"
#include "sanitizer.h"
#include "windows_bitmap_writer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace reliability {

// Built with AddressSanitizer, freed memory is held back in quarantine, so
// the resident set grows whatever the program does.
constexpr bool kSanitized = tarvo::test::kUnderAddressSanitizer;

// Answers the file dialogs from queues, runs a hook between the open dialog
// and its answer, and records every message.
using ScriptedServices = tarvo::test::FakeViewerServices;

// One writer and reader for every test folder.
using tarvo::test::readFile;
using tarvo::test::writeFile;
using tarvo::test::writeFileOrDie;

// Every name in a folder, hidden ones included: a temporary left behind by a
// failed save shows up here.
inline QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A 24-bit picture of noise: every pixel its own run, so both formats need
// several times the few kilobytes a fault below leaves room for.
inline QImage noisePicture(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB888);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width * 3; ++x)
            row[x] = static_cast<uchar>(rng.bounded(256));
    }
    return image;
}

// The compressed file of a picture, written by the codec itself.
inline QByteArray compressedFile(const QImage& image) {
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    const auto encoded = tarvo::rle::RleEncoder::encode(tarvo::bgrView(bgr));
    if (!encoded.ok())
        return {};
    return tarvo::test::qbytes(encoded->bytes);
}

// A tmpfs of `size` bytes mounted on `dir` for the guard's lifetime. Needs
// root (CI runs as root); `error` says why when the mount is refused.
class TmpfsMount {
public:
    TmpfsMount(const QString& dir, std::size_t size) : dir_(QFile::encodeName(dir)) {
        const QByteArray options = "size=" + QByteArray::number(qulonglong(size)) + ",mode=0755";
        if (::mount("tarvo-reliability", dir_.constData(), "tmpfs", 0, options.constData()) != 0)
            error_ = QString::fromLocal8Bit(std::strerror(errno));
        else
            mounted_ = true;
    }
    ~TmpfsMount() {
        if (mounted_)
            ::umount2(dir_.constData(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    QString error() const { return error_; }

    // Makes the mount read-only: root ignores permission bits, not this.
    bool remountReadOnly() {
        return ::mount(nullptr, dir_.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    // Bytes still free for an unprivileged writer.
    std::uint64_t freeBytes() const {
        struct statvfs s {};
        if (::statvfs(dir_.constData(), &s) != 0)
            return 0;
        return std::uint64_t{s.f_bavail} * s.f_frsize;
    }

private:
    QByteArray dir_;
    bool mounted_ = false;
    QString error_;
};

// Lowers this process's file-size limit for the guard's lifetime, with
// SIGXFSZ ignored so that a write past the limit fails with EFBIG instead of
// killing the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit lowered = old_;
        lowered.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool ok() const { return ok_; }

private:
    struct rlimit old_ {};
    void (*oldHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

inline bool isRoot() {
    return ::geteuid() == 0;
}

} // namespace reliability
