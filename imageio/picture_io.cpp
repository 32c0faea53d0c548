// The load-one-file path, the two atomic saves and Qt's allocation limit.
#include "picture_io.h"
#include "windows_bitmap_p.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>

#ifdef __linux__
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarvo {

namespace {

QString sizeText(std::uint64_t width, std::uint64_t height) {
    return QStringLiteral("%1 × %2 pixels").arg(width).arg(height);
}

LoadResult tooLarge(std::uint64_t width, std::uint64_t height, const QString& why) {
    LoadResult r;
    r.kind = PictureKind::TooLarge;
    r.statedSize = QSize(static_cast<int>(std::min<std::uint64_t>(width, INT_MAX)),
                         static_cast<int>(std::min<std::uint64_t>(height, INT_MAX)));
    r.message = why;
    return r;
}

LoadResult overLimit(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels) {
    return tooLarge(width, height,
                    QStringLiteral("the picture is %1, more than the limit of %2 pixels")
                        .arg(sizeText(width, height))
                        .arg(maxPixels));
}

LoadResult noMemory(std::uint64_t width, std::uint64_t height) {
    return tooLarge(
        width, height,
        QStringLiteral("not enough memory for a picture of %1").arg(sizeText(width, height)));
}

LoadResult unreadable(const QString& why) {
    LoadResult r;
    r.kind = PictureKind::Unreadable;
    r.message = why;
    return r;
}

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

// A file that does not exist yet, written to a temporary beside it and
// renamed into place, so that the name never shows a partial file. Unlike
// QSaveFile it does not wait for the disk to hold the data before the
// rename: with no earlier file at stake nothing can be lost by a crash, and
// a batch of new files is written at the speed of the page cache instead of
// one disk flush each. QSaveFile has no way to leave out its flush, hence
// this function.
std::optional<QString> writeNewFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    const QString stem = target.dir().filePath(QStringLiteral(".%1.").arg(target.fileName()));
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

// A new file written as an unnamed file in the target's folder (Linux's
// O_TMPFILE) and linked in under its name only when it is complete, so that
// whenever the program is killed or the machine stops, no name shows a
// partial file. Not supported everywhere (older kernels, some file systems,
// no /proc to link through): then the caller falls back to a named
// temporary. Qt has no unnamed files, hence the system calls.
UnnamedWrite writeUnnamedFile(const QString& path, const QByteArray& bytes) {
    UnnamedWrite result;
#if defined(O_TMPFILE)
    if (::access("/proc/self/fd", X_OK) != 0)
        return result;
    const QFileInfo target(path);
    const int fd = ::open(QFile::encodeName(target.absolutePath()).constData(),
                          O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return result; // the named temporary tells why, if it fails too
    result.supported = true;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        result.failure = file.errorString();
        return result;
    }
    if (!writeAll(file, bytes) || !file.flush()) {
        result.failure = file.errorString();
        return result; // closing the file frees it: it never had a name
    }
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    // linkat never replaces an existing file: one that appeared meanwhile
    // is kept, and this save fails.
    if (::linkat(AT_FDCWD, link.constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                 AT_SYMLINK_FOLLOW) != 0)
        result.failure = errno == EEXIST ? QStringLiteral("the file appeared while it was written")
                                         : QString::fromLocal8Bit(std::strerror(errno));
#else
    Q_UNUSED(path);
    Q_UNUSED(bytes);
#endif
    return result;
}

std::optional<QString> savePictureFile(const QString& path, const QByteArray& bytes,
                                       SaveSync sync) {
    const QFileInfo target(path);
    // QSaveFile would write through a link to where it points, even outside
    // the folder the caller meant (a planted link in an output folder); a
    // link to an existing file is replaced through, like cp does.
    if (target.isSymLink() && !target.exists())
        return QStringLiteral("not writing through dangling symlink");
    if (sync == SaveSync::WhenReplacing && !target.exists() && !target.isSymLink()) {
        UnnamedWrite unnamed = writeUnnamedFile(path, bytes);
        if (unnamed.supported)
            return unnamed.failure;
        return writeNewFile(path, bytes);
    }
    return writeAtomically(path, bytes);
}

LoadResult loadOtherFormat(const QByteArray& bytes, const LoadOptions& options) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() &&
        static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) >
            options.maxPixels)
        return overLimit(static_cast<std::uint64_t>(size.width()),
                         static_cast<std::uint64_t>(size.height()), options.maxPixels);
    // A Windows bitmap whose header our own check does not take (Qt's reader
    // reads other header sizes) goes through the same cleared read as every
    // other Windows bitmap.
    QImage image = reader.format() == "bmp" ? readClearedBitmap(bytes) : reader.read();
    if (image.isNull())
        return {};
    if (static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) >
        options.maxPixels)
        return overLimit(static_cast<std::uint64_t>(image.width()),
                         static_cast<std::uint64_t>(image.height()), options.maxPixels);
    LoadResult r;
    r.kind = PictureKind::OtherPicture;
    r.picture = Picture{std::move(image), PixelDepth::Rgb24};
    return r;
}

LoadResult loadBytes(const QByteArray& bytes, const LoadOptions& options) {
    if (const auto facts = readBitmapHeader(bytes)) {
        const auto width = static_cast<std::uint64_t>(std::abs(std::int64_t{facts->width}));
        const auto height = static_cast<std::uint64_t>(std::abs(std::int64_t{facts->height}));
        if (width * height > options.maxPixels) {
            LoadResult r = overLimit(width, height, options.maxPixels);
            r.fileBitsPerPixel = facts->bitsPerPixel;
            return r;
        }
        if (isCutShort(*facts, bytes)) {
            LoadResult r;
            r.message = QStringLiteral("a Windows bitmap cut short: the file has %1 bytes, "
                                       "its header needs %2")
                            .arg(bytes.size())
                            .arg(facts->neededSize);
            return r;
        }
        PixelDepth depth = PixelDepth::Rgb24;
        QImage image = readWindowsBitmap(bytes, &depth);
        if (!image.isNull()) {
            LoadResult r;
            r.kind = PictureKind::WindowsBitmap;
            r.picture = Picture{std::move(image), depth};
            r.fileBitsPerPixel = facts->bitsPerPixel;
            return r;
        }
    }

    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             static_cast<std::size_t>(bytes.size()));
    const auto header = rle::RleDecoder::readHeader(data);
    if (header.ok()) {
        auto decoded = rle::RleDecoder(rle::DecodeLimits{options.maxPixels}).decode(data);
        if (!decoded.ok()) {
            LoadResult r = overLimit(header->width, header->height, options.maxPixels);
            r.header = header.value();
            return r;
        }
        LoadResult r;
        r.kind = PictureKind::Compressed;
        r.header = header.value();
        if (decoded->width > 0 && decoded->height > 0) {
            r.picture.image = takeDecodedImage(decoded.value());
            if (r.picture.image.isNull()) {
                LoadResult failed = noMemory(decoded->width, decoded->height);
                failed.header = header.value();
                return failed;
            }
        }
        r.picture.depth = PixelDepth::Rgb565;
        decoded->pixels = {};
        decoded->pixels.shrink_to_fit();
        r.compressed = std::move(decoded.value());
        return r;
    }

    if (options.acceptOtherFormats)
        return loadOtherFormat(bytes, options);
    return {};
}

} // namespace

LoadResult loadPictureFromBytes(const QByteArray& bytes, const LoadOptions& options) {
    try {
        return loadBytes(bytes, options);
    } catch (const std::bad_alloc&) {
        // The decoder's raster is a std::vector: a picture within the limit
        // can still be more than this machine has.
        const auto header = rle::RleDecoder::readHeader(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          static_cast<std::size_t>(bytes.size())));
        LoadResult r = header.ok() ? noMemory(header->width, header->height) : noMemory(0, 0);
        if (header.ok())
            r.header = header.value();
        return r;
    }
}

LoadResult loadPicture(const QString& path, const LoadOptions& options) {
    const QFileInfo info(path);
    if (!info.exists())
        return unreadable(QStringLiteral("the file does not exist"));
    if (info.isDir())
        return unreadable(QStringLiteral("it is a folder, not a file"));
    // A device or a pipe may never end (/dev/zero) or never answer.
    if (!info.isFile())
        return unreadable(QStringLiteral("not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    QByteArray bytes;
    try {
        bytes = file.readAll();
    } catch (const std::bad_alloc&) {
        return unreadable(QStringLiteral("not enough memory to read the file"));
    }
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    return loadPictureFromBytes(bytes, options);
}

QImage imageFromDecoded(const rle::DecodedImage& decoded) {
    const std::uint64_t count = std::uint64_t{decoded.width} * decoded.height;
    if (decoded.width == 0 || decoded.height == 0 || decoded.width > INT_MAX ||
        decoded.height > INT_MAX || decoded.pixels.size() < count)
        return {};
    QImage image;
    // Goes through Qt's allocation limit like every reader's picture does.
    if (!QImageIOHandler::allocateImage(
            QSize(static_cast<int>(decoded.width), static_cast<int>(decoded.height)),
            QImage::Format_RGB16, &image))
        return {};
    const std::size_t rowBytes = std::size_t{decoded.width} * sizeof(ColourWord);
    for (std::uint32_t y = 0; y < decoded.height; ++y)
        std::memcpy(image.scanLine(static_cast<int>(y)),
                    decoded.pixels.data() + std::size_t{y} * decoded.width, rowBytes);
    return image;
}

QImage takeDecodedImage(rle::DecodedImage& decoded) {
    const std::uint64_t count = std::uint64_t{decoded.width} * decoded.height;
    const qsizetype rowBytes = qsizetype{decoded.width} * qsizetype{sizeof(ColourWord)};
    // Qt wants 32-bit aligned rows to share a buffer; odd widths are copied.
    if (decoded.width == 0 || decoded.height == 0 || decoded.width > INT_MAX ||
        decoded.height > INT_MAX || decoded.pixels.size() < count || rowBytes % 4 != 0) {
        QImage copy = imageFromDecoded(decoded);
        decoded.pixels = {};
        return copy;
    }
    // The same allocation limit as every reader's picture.
    const int limitMiB = QImageReader::allocationLimit();
    if (limitMiB > 0 && count * sizeof(ColourWord) > std::uint64_t(limitMiB) * 1024 * 1024)
        return {};
    // The image takes over the decoder's raster rather than copying it: for a
    // large picture the copy costs about as much as the decode itself.
    auto raster = std::make_unique<rle::Raster>(std::move(decoded.pixels));
    decoded.pixels = {};
    QImage image(
        reinterpret_cast<uchar*>(raster->data()), static_cast<int>(decoded.width),
        static_cast<int>(decoded.height), rowBytes, QImage::Format_RGB16,
        [](void* info) { delete static_cast<rle::Raster*>(info); }, raster.get());
    if (image.isNull())
        return {};
    raster.release(); // owned by the image's cleanup from here on
    return image;
}

std::optional<QString> saveWindowsBitmap(const Picture& picture, const QString& path,
                                         SaveSync sync) {
    if (picture.image.isNull())
        return QStringLiteral("there is no picture to save");
    QByteArray bytes;
    try {
        bytes = encodeWindowsBitmap(picture);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory to write the picture");
    }
    if (bytes.isNull())
        return QStringLiteral("the picture is too large for a Windows bitmap");
    return savePictureFile(path, bytes, sync);
}

std::optional<QString> saveCompressed(Picture& picture, const QString& path,
                                      std::uint32_t* colourCount, SaveSync sync) {
    if (picture.image.isNull())
        return QStringLiteral("there is no picture to save");
    QImage bgr = toBgr888(picture.image);
    if (bgr.isNull())
        return QStringLiteral("not enough memory to convert the picture");
    picture.image = std::move(bgr);
    picture.depth = PixelDepth::Rgb24;
    try {
        const auto encoded = rle::RleEncoder::encode(bgrView(picture.image));
        if (!encoded.ok())
            return QString::fromStdString(encoded.failure().message());
        if (colourCount)
            *colourCount = encoded->colourCount;
        const QByteArray bytes =
            QByteArray::fromRawData(reinterpret_cast<const char*>(encoded->bytes.data()),
                                    static_cast<qsizetype>(encoded->bytes.size()));
        return savePictureFile(path, bytes, sync);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory to encode the picture");
    }
}

rle::Bgr24View bgrView(const QImage& bgr888) {
    if (bgr888.format() != QImage::Format_BGR888)
        return {};
    return rle::Bgr24View{static_cast<std::uint32_t>(bgr888.width()),
                          static_cast<std::uint32_t>(bgr888.height()), bgr888.constBits(),
                          static_cast<std::size_t>(bgr888.bytesPerLine())};
}

void setImageAllocationLimit(std::uint64_t maxPixels) {
    // The widest layout Qt reads into takes 4 bytes a pixel (a 1-pixel-wide
    // 16-bit row is padded to 4 too); one MiB more covers the rounding.
    const std::uint64_t mib = maxPixels / (std::uint64_t{1} << 18) + 2;
    QImageReader::setAllocationLimit(
        mib > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
            ? 0 // beyond what the setting holds: no limit
            : static_cast<int>(mib));
}

} // namespace tarvo
