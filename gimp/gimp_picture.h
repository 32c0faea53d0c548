// What the GIMP plug-in does with a picture, apart from GIMP itself: a
// decoded compressed file turned into the layer and colour map GIMP is given,
// and a layer's pixels turned into the colour words and palette order the
// encoder takes. Nothing here talks to GIMP, so that every rule is in one
// place, beside the plug-in's calls.
#pragma once

#include "area_scaler.h"
#include "rle_decoder.h"
#include "rle_error.h"
#include "rle_format.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvo::gimp {

// Files with at most this many palette entries open as indexed images: a
// GIMP colour map holds no more.
inline constexpr std::uint32_t kMaxColourMap = 256;

// A picture as GIMP takes it: one layer with alpha, rows from the top.
struct EditorPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Indexed: the colour map (red, green, blue a colour) and two bytes a
    // pixel, index then alpha. Otherwise empty, and four bytes a pixel:
    // red, green, blue, alpha.
    bool indexed = false;
    std::vector<std::uint8_t> colourMap;
    std::vector<std::uint8_t> pixels;
};

// The decoder's picture for GIMP, in the format's display colours. A file
// whose header states at most kMaxColourMap entries gives an indexed
// picture whose colour map is the file's palette in the file's order, entry
// 0 black, as the format shows it; a pixel takes the first entry of its
// colour. A colour the palette does not hold (the white of pixels the stream
// never reached) is added at the end of the colour map, or, when the map is
// full, the picture is RGB. Black pixels are index 0, the format's
// transparent colour: they get alpha 0. `fileBytes` is the file the decoder
// read, for its palette.
EditorPicture editorPicture(const rle::DecodedImage& image,
                            std::span<const std::uint8_t> fileBytes);

// The open dialog's preview of a decoded picture: scaled to fit `limit`
// (thumbnailSize's rule), four bytes a pixel, red, green, blue, alpha, with
// the transparency editorPicture gives the opened image: black, index 0,
// has alpha 0, averaged with its neighbours as the scaler weighs alpha.
rle::Thumbnail previewPicture(const rle::DecodedImage& image, std::uint32_t limit);

// A layer's pixels (red, green, blue, alpha a pixel, rows from the top,
// `stride` bytes a row) as colour words, by the rule every writer from
// pixels with alpha keeps: a pixel less than half opaque becomes black, the
// format's transparent index 0, whatever its colour, and so does a black
// pixel. BadPicture for a null buffer or a stride shorter than a row.
rle::Result<rle::Raster> wordsOfPixels(const std::uint8_t* rgba, std::uint32_t width,
                                       std::uint32_t height, std::size_t stride);

// An indexed image's colour map (red, green, blue a colour) as the palette
// order the encoder keeps: each colour's word, in the map's order.
std::vector<ColourWord> paletteOrder(std::span<const std::uint8_t> colourMap);

} // namespace tarvo::gimp
