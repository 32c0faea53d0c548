// Files by name: the lossless codec for names, and every call that opens,
// reads, tests or resolves a file by the name's own bytes.
#include "file_access.h"

#include "rle_file.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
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

QByteArray readHead(OpenedFile& opened, qsizetype count) {
    QByteArray head(count, Qt::Uninitialized);
    head.truncate(static_cast<qsizetype>(
        std::fread(head.data(), 1, static_cast<std::size_t>(count), opened.file.get())));
    return head;
}

bool pathExists(const QString& path) {
    struct stat status {};
    return ::stat(fileNameToBytes(path).constData(), &status) == 0;
}

QString fileKey(const QString& path) {
    // realpath on the name's own bytes: Qt's canonicalFilePath would not
    // find a name that is not UTF-8.
    char resolved[PATH_MAX];
    if (::realpath(fileNameToBytes(path).constData(), resolved))
        return fileNameFromBytes(QByteArray(resolved));
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace tarvo
