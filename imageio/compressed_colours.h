// The Qt side of the colour preparation before a compressed save: a QImage
// to the colour words the encoder takes (transparency to index 0, opaque
// black kept visible), and the save of words already prepared (reduced,
// say), with the same atomic rules as saveCompressed.
#pragma once

#include "colour_words.h"
#include "picture_io.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

struct ColourPreparation {
    // A picture with an alpha channel: pixels whose alpha is below half
    // become black, index 0. Without it, alpha is ignored, as the viewer's
    // saves do.
    bool alphaToIndexZero = true;
    rle::ColourWordOptions words;
};

// The colour words of `image`, width x height, rows from the top. nullopt
// when the image is null or memory runs out.
std::optional<rle::Raster> pictureColourWords(const QImage& image,
                                              const ColourPreparation& preparation);

// Encodes `words` (width x height, no padding) and saves them to `path`.
// `colourCount` receives the palette entries written.
std::optional<QString> saveCompressedWords(const rle::Raster& words, std::uint32_t width,
                                           std::uint32_t height, const QString& path,
                                           std::uint32_t* colourCount = nullptr,
                                           SaveSync sync = SaveSync::Always);

} // namespace tarvo
