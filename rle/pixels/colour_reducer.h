// Colour reduction of pictures already in colour words, for files that
// readers with a fixed palette table (the Tarvo software's holds 3000
// entries) show whole.
//
// The palette is chosen by splitting the colour space into boxes, each time
// the box whose colours vary most (Wu's method, on the exact histogram of
// the 65536 colour words), then refined by a few rounds of moving each
// colour to the mean of the pixels it stands for. Pixels are then mapped to
// their nearest palette colour, with Floyd-Steinberg error diffusion (rows
// in alternate directions) unless told not to: the error each pixel takes
// is bounded by the spacing of the palette around it and by the palette's
// range, and edges pass on less of it than smooth areas. All arithmetic is
// on whole numbers: the same picture gives the same words on every machine.
//
// Written here rather than taken from a library: the web page and the GIMP
// plug-in encode with this codec (standard library only) and cannot link
// ImageMagick, libimagequant stops at 256 colours, and working on colour
// words lets the reduction measure its error in the display colours the
// file will show, keep black (index 0, the transparent colour) out of the
// palette, and leave a picture that already fits exactly as it is.
#pragma once

#include "rle_encoder.h"
#include "rle_format.h"

#include <cstdint>
#include <span>

namespace tarvo::rle {

// The most colours besides black our encoder writes (65535 entries, entry 0
// included).
inline constexpr std::uint32_t kMaxReducedColours = kMaxColourCount - 1;

struct ReduceOptions {
    // Colours besides black the result may hold, from 1; more than
    // kMaxReducedColours is taken as kMaxReducedColours.
    std::uint32_t maxColours = kLegacyPaletteLimit - 1;
    bool dither = true;
};

struct ReduceResult {
    std::uint32_t coloursBefore = 0; // distinct words besides black
    std::uint32_t coloursAfter = 0;
    bool reduced() const { return coloursAfter != coloursBefore; }
};

// The distinct colour words of a picture, black not counted.
std::uint32_t countColours(const WordView& picture);

// Reduces `words` (width x height, rows from the top, no padding) in place
// to at most options.maxColours distinct words besides black. A picture
// already within the count is left exactly as it is. Black pixels stay black
// and no other pixel becomes black, so index 0 covers the same pixels
// before and after. Fewer than width x height words: nothing is done and
// both counts are 0.
ReduceResult reduceColours(std::span<ColourWord> words, std::uint32_t width, std::uint32_t height,
                           const ReduceOptions& options);

} // namespace tarvo::rle
