// The Qt side of a compressed save: a picture encoded and saved, the colour
// preparation of a QImage to the colour words the encoder takes
// (transparency to index 0, opaque black kept visible), and the save of words
// already prepared (reduced, say), both by saveFileBytes's atomic rules.
#pragma once

#include "atomic_save.h"
#include "colour_words.h"
#include "picture.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// Converts picture to 24 bits in place (the viewer's "Save As RLE" keeps the
// converted picture), then encodes and saves it. `colourCount` receives the
// palette entries written. An empty optional means success, else the message
// says why.
std::optional<QString> saveCompressed(Picture& picture, const QString& path,
                                      std::uint32_t* colourCount = nullptr,
                                      SaveSync sync = SaveSync::Always);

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
