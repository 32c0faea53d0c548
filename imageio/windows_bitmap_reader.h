// The Windows-bitmap reader: Qt's BMP reader alone, never another handler,
// with the pixels a file does not supply set to a known value.
#pragma once

#include "file_access.h"
#include "picture.h"

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <cstdint>
#include <optional>

namespace tarvo {

// Sets `reader` to Qt's BMP reader and nothing else: no guessing from the
// content or the file's suffix, so that no image plugin (the compressed
// format's own answers for "bmp" too) takes over.
void useBmpReaderOnly(QImageReader& reader);

// Qt's BMP reader alone, no guessing from content or suffix. Null image on
// failure, and for a file shorter than its uncompressed rows (Qt would fill
// the missing rows with leftover memory). Pixels a run-length bitmap skips
// are index 0. `depth` receives the file's own depth.
QImage readWindowsBitmap(const QByteArray& bytes, PixelDepth* depth = nullptr);

// Qt's BMP reader alone on `bytes`, into a picture whose every pixel is set
// before the reader runs: pixels the file does not supply are index 0 in a
// palette picture and opaque black otherwise. Also for files whose header
// readWindowsBitmap does not know (Qt reads more header sizes). Null when Qt
// does not read it.
QImage readClearedBitmap(const QByteArray& bytes);

// What a Windows bitmap's start tells without a pixel read: its size (rows
// stored top-down counted as rows too) and the bits per pixel it states.
struct WindowsBitmapFacts {
    QSize size;
    int bitsPerPixel = 0;
};

// The facts of the Windows bitmap in `opened`, whose first bytes are `head`
// (the longest header, 138 bytes, is enough): Qt's reader checks the header
// as it would before reading the pixels; the file is read again from its
// start. nullopt for any doubt: not a Windows bitmap, a file shorter than its
// rows need, a header Qt's reader refuses, or more than `maxPixels` pixels.
std::optional<WindowsBitmapFacts> windowsBitmapFacts(OpenedFile& opened, const QByteArray& head,
                                                     std::uint64_t maxPixels);

} // namespace tarvo
