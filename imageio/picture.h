// A picture as the viewer holds it: the pixels, and the depth the file kept
// them in, which a QImage does not record.
#pragma once

#include <QImage>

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

constexpr int bitsPerPixel(PixelDepth depth) {
    switch (depth) {
    case PixelDepth::Mono1:
        return 1;
    case PixelDepth::Indexed4:
        return 4;
    case PixelDepth::Indexed8:
        return 8;
    case PixelDepth::Rgb555:
    case PixelDepth::Rgb565:
        return 16;
    case PixelDepth::Rgb24:
        return 24;
    case PixelDepth::Rgb32:
        return 32;
    }
    return 24;
}

// A picture as the viewer holds it: the pixels and the depth they are saved in.
struct Picture {
    QImage image;
    PixelDepth depth = PixelDepth::Rgb24;
};

} // namespace tarvo
