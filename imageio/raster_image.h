// Between the decoder's rasters and QImage: a decoded picture as an image,
// an image in the layouts the writers and the encoder take, and the one rule
// by which a colour word becomes a colour on screen.
#pragma once

#include "rle_decoder.h"
#include "rle_encoder.h"
#include "rle_format.h"

#include <QImage>
#include <QRgb>

#include <cstdint>

namespace tarvo {

// A colour word as the compressed format shows it: each channel shifted up,
// its low bits zero (0xFFFF is 248, 252, 248). Qt's own drawing, conversion
// and QImage::pixel of a Format_RGB16 picture repeat the top bits instead
// (255, 255, 255), so a compressed picture is never left to them.
inline QRgb displayRgb(ColourWord word) {
    const Rgb c = expandColourWord(word);
    return qRgb(c.red, c.green, c.blue);
}

// A decoded compressed picture as a QImage::Format_RGB16 image whose pixels
// are exactly the decoder's colour words. Allocated through Qt's allocation
// limit: a null image when Qt refuses it or memory runs out.
QImage imageFromDecoded(const rle::DecodedImage& decoded);

// The same, taking over decoded.pixels instead of copying them where Qt can
// share the buffer (even widths); decoded.pixels is left empty either way.
QImage takeDecodedImage(rle::DecodedImage& decoded);

// `image` in 8 bits per channel: QImage::Format_RGB32, or Format_ARGB32 when
// it has an alpha channel. A Format_RGB16 image expands by the compressed
// format's rule (displayRgb), so packing the result gives the colour words
// back; Qt's own conversion would fill the low bits.
QImage toTrueColour(const QImage& image);

// image.convertToFormat(format), without Qt's thread pool: a large picture
// is converted a band of rows at a time, each small enough for Qt to convert
// on the calling thread. Qt splits a large conversion over its pool and
// waits for the parts; where the system refuses threads (an address-space
// limit) the parts never run and the wait never ends.
QImage convertedImage(const QImage& image, QImage::Format format);

// The same in QImage::Format_BGR888, the picture the encoder and the 24-bit
// save take.
QImage toBgr888(const QImage& image);

// The distinct colours of `image` as it shows on screen, red, green and blue
// (alpha not counted); a Format_RGB16 image by displayRgb. 0 for a null
// image.
std::uint32_t countImageColours(const QImage& image);

// The 24-bit view the encoder takes, of an image in QImage::Format_BGR888.
rle::Bgr24View bgrView(const QImage& bgr888);

} // namespace tarvo
