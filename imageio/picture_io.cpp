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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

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

std::optional<QString> savePictureFile(const QString& path, const QByteArray& bytes,
                                       SaveSync sync) {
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
        // A header we take whose picture Qt gave none: when a picture of its
        // size cannot be had either, memory ran short (an address-space
        // limit, say), which is what to say, not that this is no bitmap.
        if (width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX &&
            allocateLargeImage(QSize(static_cast<int>(width), static_cast<int>(height)),
                               QImage::Format_RGB32)
                .isNull()) {
            LoadResult r = noMemory(width, height);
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

QString fileNameFromBytes(const QByteArray& bytes) {
    // Qt's decoders replace what is not UTF-8, hence this one.
    QString out;
    out.reserve(bytes.size());
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char lead = b[i];
        int length = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        }
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            if ((b[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (b[i + k] & 0x3F);
        }
        // Overlong forms, encoded surrogates and code points past U+10FFFF
        // are not UTF-8 either.
        if (valid && (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF))
            valid = false;
        if (!valid) {
            out.append(QChar(static_cast<char16_t>(0xDC00 + lead)));
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(static_cast<char16_t>(c)));
        }
        i += length;
    }
    return out;
}

QByteArray fileNameToBytes(const QString& name) {
    QByteArray out;
    out.reserve(name.size());
    auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out.append(static_cast<char>(c));
        } else if (c < 0x800) {
            out.append(static_cast<char>(0xC0 | (c >> 6)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.append(static_cast<char>(0xE0 | (c >> 12)));
            out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.append(static_cast<char>(0xF0 | (c >> 18)));
            out.append(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() &&
            QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            put(QChar::surrogateToUcs4(u, name.at(i + 1).unicode()));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out.append(static_cast<char>(u - 0xDC00)); // a byte that was not UTF-8
        } else if (QChar::isSurrogate(u)) {
            out.append('?'); // no name decoded above holds one
        } else {
            put(u);
        }
    }
    return out;
}

QByteArray borrowedBytes(const rle::ByteBuffer& buffer) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(buffer.data()),
                                   static_cast<qsizetype>(buffer.size()));
}

OpenedFile openPictureFile(const QString& path) {
    OpenedFile opened;
    // The name's own bytes, through the system's calls: QFile would encode a
    // name that is not UTF-8 to other bytes.
    const QByteArray name = fileNameToBytes(path);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0) {
        opened.failure = QStringLiteral("the file does not exist");
        return opened;
    }
    if (S_ISDIR(status.st_mode)) {
        opened.failure = QStringLiteral("it is a folder, not a file");
        return opened;
    }
    // A device or a pipe may never end (/dev/zero) or never answer.
    if (!S_ISREG(status.st_mode)) {
        opened.failure = QStringLiteral("not a regular file");
        return opened;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        opened.failure = systemError(errno);
        return opened;
    }
    opened.file.reset(::fdopen(fd, "rb"));
    if (!opened.file) {
        opened.failure = systemError(errno);
        ::close(fd);
        return opened;
    }
    opened.size = static_cast<std::uint64_t>(status.st_size);
    return opened;
}

std::optional<rle::ByteBuffer> readPictureBytes(OpenedFile& opened, std::uint64_t maxPixels,
                                                QString* failure) {
    // Read into the codec's buffer (on huge pages when it is large), which
    // the callers only borrow: a QByteArray would be a fresh heap block
    // touched a small page at a time.
    try {
        auto read = rle::readPictureFile(opened.file.get(), static_cast<std::size_t>(opened.size),
                                         rle::DecodeLimits{maxPixels});
        if (read.ok())
            return std::move(read.value());
        *failure = QString::fromLocal8Bit(read.failure().detail.c_str());
    } catch (const std::bad_alloc&) {
        *failure = QStringLiteral("not enough memory to read the file");
    }
    return std::nullopt;
}

LoadResult loadPicture(const QString& path, const LoadOptions& options) {
    OpenedFile opened = openPictureFile(path);
    if (!opened.file)
        return unreadable(opened.failure);
    QString failure;
    const auto bytes = readPictureBytes(opened, options.maxPixels, &failure);
    opened.file.reset();
    if (!bytes)
        return unreadable(failure);
    return loadPictureFromBytes(borrowedBytes(*bytes), options);
}

QImage imageFromDecoded(const rle::DecodedImage& decoded) {
    const std::uint64_t count = std::uint64_t{decoded.width} * decoded.height;
    if (decoded.width == 0 || decoded.height == 0 || decoded.width > INT_MAX ||
        decoded.height > INT_MAX || decoded.pixels.size() < count)
        return {};
    // Goes through Qt's allocation limit like every reader's picture does.
    QImage image =
        allocateLargeImage(QSize(static_cast<int>(decoded.width), static_cast<int>(decoded.height)),
                           QImage::Format_RGB16);
    if (image.isNull())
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
    const int limitMiB = compat::allocationLimit();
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
    rle::ByteBuffer file;
    try {
        file = windowsBitmapBytes(picture);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory to write the picture");
    }
    if (file.empty())
        return QStringLiteral("the picture is too large for a Windows bitmap");
    return savePictureFile(path, borrowedBytes(file), sync);
}

std::optional<QString> saveCompressed(Picture& picture, const QString& path,
                                      std::uint32_t* colourCount, SaveSync sync) {
    if (picture.image.isNull()) {
        // No picture (a missing file was opened, or an empty one): the
        // format's 0 x 0 file, which the encoder writes for an empty raster.
        const auto encoded = rle::RleEncoder::encode(rle::Bgr24View{});
        if (!encoded.ok())
            return QString::fromStdString(encoded.failure().message());
        if (colourCount)
            *colourCount = encoded->colourCount;
        picture.depth = PixelDepth::Rgb24;
        return savePictureFile(path, borrowedBytes(encoded->bytes), sync);
    }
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
        return savePictureFile(path, borrowedBytes(encoded->bytes), sync);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory to encode the picture");
    }
}

std::optional<QString> saveFileBytes(const QString& path, const QByteArray& bytes, SaveSync sync) {
    return savePictureFile(path, bytes, sync);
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
    compat::setAllocationLimit(mib > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                                   ? 0 // beyond what the setting holds: no limit
                                   : static_cast<int>(mib));
}

} // namespace tarvo
