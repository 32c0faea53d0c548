// Reading and writing pictures on the Qt side, shared by the viewer, the
// command-line tool and the image plugin: the one load-one-file path, the one
// Windows-bitmap reader and writer, and the picture saves. The headers it
// includes hold the jobs beside it (files by name, atomic saves), so that a
// program includes this one. The compressed format itself lives in rle/.
#pragma once

#include "atomic_save.h"
#include "file_access.h"
#include "rle_decoder.h"
#include "rle_encoder.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

class QIODevice;

namespace tarvo {

// The depth a picture is kept and saved in. Qt widens most bitmap depths when
// it reads them (16-bit to 32, 4-bit to 8), so the file's own depth travels
// beside the QImage.
enum class PixelDepth {
    Mono1,
    Indexed4,
    Indexed8,
    Rgb555, // 16 bits, 5-5-5
    Rgb565, // 16 bits, 5-6-5 bit fields
    Rgb24,
    Rgb32,
};

int bitsPerPixel(PixelDepth depth);

// A picture as the viewer holds it: the pixels and the depth they are saved in.
struct Picture {
    QImage image;
    PixelDepth depth = PixelDepth::Rgb24;
};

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

// Qt's BMP reader alone, no guessing from content or suffix. Null image on
// failure, and for a file shorter than its uncompressed rows (Qt would fill
// the missing rows with leftover memory). Pixels a run-length bitmap skips
// are index 0. `depth` receives the file's own depth.
QImage readWindowsBitmap(const QByteArray& bytes, PixelDepth* depth = nullptr);

// A decoded compressed picture as a QImage::Format_RGB16 image whose pixels
// are exactly the decoder's colour words. Allocated through Qt's allocation
// limit: a null image when Qt refuses it or memory runs out.
QImage imageFromDecoded(const rle::DecodedImage& decoded);

// The same, taking over decoded.pixels instead of copying them where Qt can
// share the buffer (even widths); decoded.pixels is left empty either way.
QImage takeDecodedImage(rle::DecodedImage& decoded);

// `image` in 8 bits per channel: QImage::Format_RGB32, or Format_ARGB32 when
// it has an alpha channel. A Format_RGB16 image expands by the compressed
// format's rule (low bits zero, 0xFFFF gives 248, 252, 248), so packing the
// result gives the colour words back; Qt's own conversion would fill the low
// bits.
QImage toTrueColour(const QImage& image);

// The same in QImage::Format_BGR888, the picture the encoder and the 24-bit
// save take.
QImage toBgr888(const QImage& image);

// The Windows-bitmap file of `picture` in its depth, rows bottom-up, each
// padded to 4 bytes: 1, 4 and 8 bits with their palette; 16 bits 5-6-5 as
// BI_BITFIELDS (masks F800 07E0 001F); 16 bits 5-5-5 as BI_RGB, which means
// 5-5-5 to every reader; 24 bits; 32 bits as BI_RGB, or with a version 4
// header and an alpha mask when the image has an alpha channel. Null
// QByteArray if the image is null or too large for the format's 32-bit sizes.
QByteArray encodeWindowsBitmap(const Picture& picture);

// Both saves replace `path` atomically (see saveFileBytes); on failure the old file is
// untouched, no temporary is left, and the returned message says why. An
// empty optional means success.
std::optional<QString> saveWindowsBitmap(const Picture& picture, const QString& path,
                                         SaveSync sync = SaveSync::Always);

// Converts picture to 24 bits in place (the viewer's "Save As RLE" keeps the
// converted picture), then encodes and saves it. `colourCount` receives the
// palette entries written.
std::optional<QString> saveCompressed(Picture& picture, const QString& path,
                                      std::uint32_t* colourCount = nullptr,
                                      SaveSync sync = SaveSync::Always);

// The 24-bit view the encoder takes, of an image in QImage::Format_BGR888.
rle::Bgr24View bgrView(const QImage& bgr888);

// Raises Qt's image allocation limit so that every picture within
// `maxPixels` loads (Qt 6.4 refuses over 128 MiB by default).
void setImageAllocationLimit(std::uint64_t maxPixels);

} // namespace tarvo
