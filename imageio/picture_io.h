// The one load-one-file path on the Qt side, shared by the viewer, the
// command-line tool and the image plugin. The jobs beside it have headers of
// their own: files by name (file_access.h), atomic saves (atomic_save.h),
// the Windows-bitmap reader and writer, the compressed save
// (compressed_colours.h). The conversions of what it loads (raster_image.h:
// a compressed picture's 5-6-5 words to display colours and 24 bits) come
// with it: a picture loaded is shown or saved through them. The compressed
// format itself lives in rle/.
#pragma once

#include "picture.h"
#include "raster_image.h"
#include "rle_decoder.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

class QIODevice;

namespace tarvo {

enum class PictureKind {
    WindowsBitmap, // read by Qt's BMP reader
    Compressed,    // read by the RLE decoder
    OtherPicture,  // another format Qt reads (only when asked for)
    TooLarge,      // recognised, but over the pixel limit
    NotAPicture,   // neither kind (or any other format, unless asked for)
    Unreadable,    // missing, a folder, or no read permission
};

struct LoadOptions {
    std::uint64_t maxPixels = rle::DecodeLimits{}.maxPixels;
    // Also accept any other format Qt reads (PNG, JPEG...), after the two.
    bool acceptOtherFormats = false;
};

struct LoadResult {
    PictureKind kind = PictureKind::NotAPicture;
    Picture picture; // set for WindowsBitmap, Compressed, OtherPicture
    // For Compressed: the header facts and decoding details; its pixels are
    // moved into picture.image and left empty here.
    std::optional<rle::DecodedImage> compressed;
    QSize statedSize; // for TooLarge: the size the file asks for
    // For TooLarge and Unreadable: why, naming no file. For NotAPicture: the
    // reason when there is one (a Windows bitmap cut short), else empty.
    QString message;
    // The compressed file's header: for Compressed, and for a TooLarge file
    // that is a compressed one (empty for a too-large Windows bitmap).
    std::optional<rle::RleHeader> header;
    // For WindowsBitmap and a too-large Windows bitmap: the bits per pixel the
    // file states (16 for both 16-bit layouts, whatever `depth` became).
    int fileBitsPerPixel = 0;
};

// The load-one-file path of Open, drop and the command line: Qt's BMP reader
// forced to the BMP format first, then the RLE decoder. The file is read once.
// Pictures over options.maxPixels are TooLarge, Windows bitmaps included.
// Qt's own allocation limit applies too: call setImageAllocationLimit once at
// start-up with the same maxPixels. A compressed file of width or height 0 is
// Compressed with a null image.
LoadResult loadPicture(const QString& path, const LoadOptions& options = {});
LoadResult loadPictureFromBytes(const QByteArray& bytes, const LoadOptions& options = {});

// Raises Qt's image allocation limit so that every picture within
// `maxPixels` loads (Qt 6.4 refuses over 128 MiB by default).
void setImageAllocationLimit(std::uint64_t maxPixels);

} // namespace tarvo
