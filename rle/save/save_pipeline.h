// The save pipeline: one call from a picture's pixels to the bytes of its
// Tarvo RLE file, shared by every program that writes one (the viewer's
// "Save RLE", tarvo-rle convert, the GIMP export, the web page, the Qt
// image plugin), so that the same pixels with the same choices give the same
// bytes everywhere.
//
//   pixels ──► colour words ──► (reduced) ──► encoded ──► SavedPicture
//   BGR24,     alpha below half   to N colours,  the chosen    bytes, colour
//   RGBA/BGRA, to index 0,        dithered or    encoder,      counts before
//   or words   opaque black kept  not            palette order and after
//
// A front end that asks its user before reducing calls preparePicture for
// the count, asks, then encodePrepared; one that does not ask calls
// savePicture. Writing the bytes to a file is the caller's: each program has
// its own file rules (an atomic replace, an in-place write, a download).
#pragma once

#include "colour_reducer.h"
#include "colour_words.h"
#include "rle_decoder.h"
#include "rle_encoder.h"
#include "rle_error.h"
#include "rle_format.h"
#include "rle_memory.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>

namespace tarvo::rle {

// Where the pixels come from: 24-bit rows (blue, green, red), 32-bit rows
// with straight alpha in either byte order, or colour words already made (a
// decoded compressed picture's). Each view's rows run from the top.
using PixelSource = std::variant<Bgr24View, Rgba32View, WordView>;

// The encoder that writes the words. Room for others: each gives a file
// every reader of the format decodes to the same words.
enum class EncoderChoice : std::uint8_t {
    // RleEncoder: the Tarvo software's own bytes for every picture it can
    // write, runs and base offsets beyond that.
    Standard,
    // SmallestEncoder: the smallest file of the same words, with
    // single-pixel tokens, free bases and a palette order of its own choice
    // (a palette order given in the options is not kept).
    Smallest,
};

struct SaveOptions {
    // A 32-bit source: a pixel whose alpha is below kOpaqueAlphaFrom
    // becomes black, index 0, the format's transparent colour. False: alpha
    // is ignored. Other sources have no alpha.
    bool alphaToIndexZero = true;
    // An opaque pixel that packs to black becomes the nearest word that is
    // not black (visibleColourWord), so that it is not left out where the
    // Tarvo software leaves index 0 out. Not applied to a word source.
    bool opaqueBlack = false;
    // Reduce to at most reduce->maxColours colours besides black; none: keep
    // every colour. A picture already within the count is not changed.
    std::optional<ReduceOptions> reduce;
    // The palette order to keep (an editor's colour map), as
    // RleEncoder::encode takes it; empty for the scan order. The words must
    // live until the picture is encoded.
    std::span<const ColourWord> paletteOrder;
    EncoderChoice encoder = EncoderChoice::Standard;
};

// The reduction the viewer offers and the others apply: 2999 colours
// besides black, dithered, so that the file's palette, entry 0 included,
// fits the Tarvo software's 3000-entry table.
inline constexpr ReduceOptions kFitLegacyReaders{.maxColours = kLegacyPaletteLimit - 1,
                                                 .dither = true};

// The colours a picture has, counted on its prepared colour words.
struct ColourCount {
    std::uint32_t besidesBlack = 0;
    bool hasBlack = false; // some pixel is black (or became index 0)
    // The colours the picture shows: black counted when it is there.
    std::uint32_t shown() const { return besidesBlack + (hasBlack ? 1 : 0); }
    // What its file's palette holds: every file has black as entry 0.
    std::uint32_t paletteEntries() const { return besidesBlack + 1; }
    bool fitsLegacyReaders() const { return paletteEntries() <= kLegacyPaletteLimit; }
};

// A picture's colour words after the options' colour rules, not yet
// reduced or encoded, with its count.
struct PreparedPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Raster words; // width x height, rows from the top, no padding
    ColourCount colours;
};

struct SavedPicture {
    ByteBuffer bytes;                // the whole file
    std::uint32_t entriesBefore = 0; // palette entries the picture needed, entry 0 included
    std::uint32_t entriesAfter = 0;  // palette entries written, entry 0 included
    bool fitsLegacyReaders() const { return entriesAfter <= kLegacyPaletteLimit; }
};

// The prepared words and their count. BadPicture for a null buffer or a
// stride shorter than a row, OutOfMemory when memory runs out.
Result<PreparedPicture> preparePicture(const PixelSource& source, const SaveOptions& options = {});

// The same for a picture taken a band of rows at a time: `band(top, rows)`
// gives the source of those rows, valid until the next call, or nullopt when
// memory for it runs out. A caller that would otherwise convert its whole
// picture before the words are made converts one band at a time, so the
// words are the one picture-sized copy.
using BandSource = std::function<std::optional<PixelSource>(std::uint32_t top, std::uint32_t rows)>;
Result<PreparedPicture> preparePictureInBands(std::uint32_t width, std::uint32_t height,
                                              const BandSource& band,
                                              const SaveOptions& options = {});

// Reduces (options.reduce) and encodes a prepared picture; the words are
// reduced in place. SideTooLarge or TooManyColours when the format cannot
// hold the picture, OutOfMemory when memory runs out.
Result<SavedPicture> encodePrepared(PreparedPicture& picture, const SaveOptions& options = {});

// preparePicture, then encodePrepared: the file of a picture in one call.
Result<SavedPicture> savePicture(const PixelSource& source, const SaveOptions& options = {});

} // namespace tarvo::rle
