// Reading and writing pictures on the Qt side, shared by the viewer, the
// command-line tool and the image plugin: the one Windows-bitmap reader, the
// one Windows-bitmap writer, the one load-one-file path and the one pair of
// atomic saves. The compressed format itself lives in rle/.
#pragma once

#include "rle_decoder.h"
#include "rle_encoder.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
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
    Picture picture;        // set for WindowsBitmap, Compressed, OtherPicture
    // For Compressed: the header facts and decoding details; its pixels are
    // moved into picture.image and left empty here.
    std::optional<rle::DecodedImage> compressed;
    QSize statedSize;       // for TooLarge: the size the file asks for
    QString message;        // for TooLarge and Unreadable: why, naming no file
};

// The load-one-file path of Open, drop and the command line: Qt's BMP reader
// forced to the BMP format first, then the RLE decoder. The file is read once.
LoadResult loadPicture(const QString& path, const LoadOptions& options = {});
LoadResult loadPictureFromBytes(const QByteArray& bytes, const LoadOptions& options = {});

// Qt's BMP reader alone, no guessing from content or suffix. Null image on
// failure. `depth` receives the file's own depth.
QImage readWindowsBitmap(const QByteArray& bytes, PixelDepth* depth = nullptr);

// A decoded compressed picture as a QImage::Format_RGB16 image whose pixels
// are exactly the decoder's colour words.
QImage imageFromDecoded(const rle::DecodedImage& decoded);

// The Windows-bitmap file of `picture` in its depth: 16 bits as BI_BITFIELDS
// (masks F800 07E0 001F, or 7C00 03E0 001F for 5-5-5), indexed depths with
// their palette, rows bottom-up. Null QByteArray if the image is null.
QByteArray encodeWindowsBitmap(const Picture& picture);

// Both saves replace `path` atomically through QSaveFile; on failure the old
// file is untouched, no temporary is left, and the returned message says why.
// An empty optional means success.
std::optional<QString> saveWindowsBitmap(const Picture& picture, const QString& path);

// Converts picture to 24 bits in place (the viewer's "Save As RLE" keeps the
// converted picture), then encodes and saves it. `colourCount` receives the
// palette entries written.
std::optional<QString> saveCompressed(Picture& picture, const QString& path,
                                      std::uint32_t* colourCount = nullptr);

// The 24-bit view the encoder takes, of an image in QImage::Format_BGR888.
rle::Bgr24View bgrView(const QImage& bgr888);

// Raises Qt's image allocation limit so that every picture within
// `maxPixels` loads (Qt 6.4 refuses over 128 MiB by default).
void setImageAllocationLimit(std::uint64_t maxPixels);

} // namespace tarvo
