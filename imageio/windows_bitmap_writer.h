// The Windows-bitmap writer on the Qt side, and its save.
#pragma once

#include "atomic_save.h"
#include "picture.h"
#include "rle_memory.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvo {

// The Windows-bitmap file of `picture` in its depth, rows bottom-up, each
// padded to 4 bytes: 1, 4 and 8 bits with their palette; 16 bits 5-6-5 as
// BI_BITFIELDS (masks F800 07E0 001F); 16 bits 5-5-5 as BI_RGB, which means
// 5-5-5 to every reader; 24 bits; 32 bits as BI_RGB, or with a version 4
// header and an alpha mask when the image has an alpha channel. Null
// QByteArray if the image is null or too large for the format's 32-bit sizes.
QByteArray encodeWindowsBitmap(const Picture& picture);

// The same file in a buffer of the codec's (on huge pages when it is large);
// empty where that one is null.
rle::ByteBuffer windowsBitmapBytes(const Picture& picture);

// Saves that file to `path` by saveFileBytes's atomic rules; an empty
// optional means success, else the message says why.
std::optional<QString> saveWindowsBitmap(const Picture& picture, const QString& path,
                                         SaveSync sync = SaveSync::Always);

} // namespace tarvo
