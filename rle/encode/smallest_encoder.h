// SmallestEncoder: a picture to the smallest Tarvo RLE file we know how to
// find, for the same pixels as RleEncoder writes.
//
// RleEncoder writes the tokens the Tarvo software's own writer writes (runs
// only, bases at multiples of 256, the palette in first-seen order), byte for
// byte. The format allows much more, and this encoder uses it:
//
//   - single-pixel tokens: 00 for black, 01..FC for index byte + base, one
//     byte where a one-pixel run takes three;
//   - the base at any value (FD lo hi), chosen so that the pixels after it
//     are in the one-byte window [base + 1, base + 252];
//   - runs that go on over a row end with their index;
//   - a palette order chosen per picture, among a few candidates, by the
//     bytes each gives (only above 252 colours, where the order matters).
//
// Each row's tokens are chosen by dynamic programming over the row with the
// base as the state (a base token costs 3 bytes, the base returns to 0 at
// every row end), so a row takes the fewest bytes its pixels allow.
//
// The file stays one that every reader of the format decodes in one pass:
// the stream begins with an FE or FF byte right after the gap (FF 00, a run
// of no pixels, goes first when the first token would be another), the
// tokens place exactly width x height pixels, the gap length is 30, black is
// index 0, and FE 00 n is never written with a base above 0 (black goes as
// 00 or FF n), since a reader that takes FE 00 n for black would differ.
#pragma once

#include "rle_encoder.h"
#include "rle_error.h"
#include "rle_format.h"

#include <cstdint>

namespace tarvo::rle {

// The palette orders the encoder chooses among. Black is index 0 in all.
enum class PaletteOrder : std::uint8_t {
    FirstSeen,         // the order a scan from the top row meets them (RleEncoder's)
    Frequency,         // the 252 most frequent first, the others in scan order
    Luma,              // by brightness
    Rows,              // by the mean row they occur in
    FrequencyThenLuma, // the 252 most frequent first, the others by brightness
    Colour,            // along a curve through the colour cube, near colours together
};

inline constexpr PaletteOrder kPaletteOrders[] = {
    PaletteOrder::FirstSeen, PaletteOrder::Frequency,         PaletteOrder::Luma,
    PaletteOrder::Rows,      PaletteOrder::FrequencyThenLuma, PaletteOrder::Colour};

class SmallestEncoder {
public:
    // The same answers as RleEncoder::encode: SideTooLarge, TooManyColours,
    // BadPicture. A picture of 252 colours or fewer besides black keeps the
    // first-seen order, in which every colour has a one-byte index; above
    // that, every order of kPaletteOrders is tried and the one that gives
    // the fewest bytes is kept.
    static Result<EncodedImage> encode(const WordView& picture);
    static Result<EncodedImage> encode(const Bgr24View& picture);

    // With the palette in the given order, whatever bytes the others give.
    static Result<EncodedImage> encode(const WordView& picture, PaletteOrder order);
};

} // namespace tarvo::rle
