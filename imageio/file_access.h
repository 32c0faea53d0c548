// Files by name, the one way every program here reaches them: names as the
// system has them (bytes, not always UTF-8) and every call that opens,
// reads, tests or resolves a file by its name. QFile and QFileInfo encode a
// name their own way, so a file named "bad\xff.bmp" is reached only here.
#pragma once

#include "rle_decoder.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

namespace tarvo {

// File names as the system has them: bytes, not always UTF-8. Qt decodes a
// name it does not find valid lossily, and encodes it back to other bytes, so
// a file named "bad\xff.bmp" cannot be opened through a QString Qt made. These
// two decode and encode losslessly: valid UTF-8 as itself, each other byte as
// the lone surrogate U+DC80 + byte (which no valid UTF-8 name holds). The load
// path and the saves encode names this way.
QString fileNameFromBytes(const QByteArray& bytes);
QByteArray fileNameToBytes(const QString& name);

// A file opened for reading by the name's own bytes (see fileNameToBytes),
// the way the load path opens every file: `file` is null and `failure` says
// why (the message of an Unreadable load) for a missing file, a folder, a
// device or a pipe (which may never end), or one that cannot be opened.
struct OpenedFile {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
    std::uint64_t size = 0; // as the system stated it when the file was opened
    QString failure;
};
OpenedFile openPictureFile(const QString& path);

// The bytes of an opened picture file, as the load path reads them (see
// rle::readPictureFile: a compressed file only as far as it can be used),
// or why they could not be read.
std::optional<rle::ByteBuffer> readPictureBytes(OpenedFile& opened, std::uint64_t maxPixels,
                                                QString* failure);

// Up to `count` bytes from the start of an opened file (fewer when it is
// shorter), read from where it stands.
QByteArray readHead(OpenedFile& opened, qsizetype count);

// The bytes of `buffer` as a QByteArray that does not copy them: valid while
// `buffer` lives, and only for reading (a write would copy them first).
QByteArray borrowedBytes(const rle::ByteBuffer& buffer);

// True when the file or folder exists, by the name's own bytes.
bool pathExists(const QString& path);

// The key two paths share when they name one file: saves write through
// symbolic links, so an existing file is known by its canonical path.
QString fileKey(const QString& path);

// The system's message for an errno value, in the locale's encoding.
QString systemError(int error);

} // namespace tarvo
