// Colour words for the encoder from pictures with an alpha channel.
//
// Index 0 is the transparent colour of Tarvo pictures, and our encoder gives
// it to black (colour word 0) and to nothing else. So a pixel that should
// be transparent is turned into word 0 here, before encoding, and an opaque
// pixel that would pack to black can be kept visible by turning it into the
// nearest word that is not black. Every writer of Tarvo files that starts
// from pixels with alpha (the command-line tool, the web page, the GIMP
// plug-in) goes through these functions, so they all agree.
#pragma once

#include "rle_decoder.h"
#include "rle_encoder.h"
#include "rle_error.h"
#include "rle_format.h"

#include <cstddef>
#include <cstdint>

namespace tarvo::rle {

// The order of a pixel's four bytes in memory.
enum class ChannelOrder : std::uint8_t {
    Rgba, // red, green, blue, alpha: QImage::Format_RGBA8888, canvas ImageData, GIMP's RGBA
    Bgra, // blue, green, red, alpha: QImage::Format_ARGB32 on little-endian machines
};

// A 32-bit picture with straight (not premultiplied) alpha: rows from the
// top, four bytes per pixel; `stride` bytes from one row to the next.
struct Rgba32View {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    ChannelOrder order = ChannelOrder::Rgba;
};

// Alpha from this value up is opaque; below it (less than half) the pixel
// becomes index 0.
inline constexpr std::uint8_t kOpaqueAlphaFrom = 128;

struct ColourWordOptions {
    // An opaque pixel that packs to black becomes the nearest colour word
    // that is not black (visibleColourWord), so it is not left out where
    // the Tarvo software leaves index 0 out.
    bool opaqueBlack = false;
    // A 32-bit pixel whose alpha is below kOpaqueAlphaFrom becomes black;
    // false: alpha is ignored, every pixel packed by its colour.
    bool alphaToIndexZero = true;
};

// The colour word of an opaque pixel kept visible: its packed word, or, when
// that is black (red and blue below 8, green below 4), the word nearest to
// the pixel's colour among the seven darkest that are not black. Pure black
// becomes 0x0020, displayed as (0, 4, 0).
ColourWord visibleColourWord(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The colour words of every pixel, rows from the top and no padding
// (width x height words): a pixel whose alpha is below kOpaqueAlphaFrom is
// black (word 0, index 0) unless alphaToIndexZero is off, any other is
// packed, and with opaqueBlack kept visible. BadPicture for a null buffer or a stride shorter than
// a row.
Result<Raster> colourWords(const Rgba32View& picture, const ColourWordOptions& options = {});

// The same for a 24-bit picture, every pixel opaque.
Result<Raster> colourWords(const Bgr24View& picture, const ColourWordOptions& options = {});

} // namespace tarvo::rle
