// RleDecoder: Tarvo RLE bytes to a 16-bit 5-6-5 raster.
//
// The decoder tolerates files whose gap length does not point exactly at the
// pixel stream and streams that begin with single-pixel tokens: it searches
// for the first run token and, when a pass ends inside a row, decodes a second
// time from a corrected start. docs/damaged-files.md lists
// every tolerance.
#pragma once

#include "rle_error.h"
#include "rle_format.h"
#include "rle_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tarvo::rle {

namespace detail {
class ByteSource;
}

// A decoded raster: colour words, top row first, uninitialised until the
// decoder paints them, on huge pages when it is large.
using Raster = std::vector<ColourWord, UninitialisedAllocator<ColourWord>>;

// A raster compares equal to plain colour words holding the same pixels.
inline bool operator==(const Raster& raster, const std::vector<ColourWord>& words) {
    return std::equal(raster.begin(), raster.end(), words.begin(), words.end());
}

struct DecodeLimits {
    // Pictures with more pixels are answered TooLarge before any raster is
    // allocated. 2^28 pixels is a 512 MiB raster.
    std::uint64_t maxPixels = std::uint64_t{1} << 28;
};

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t colourCount = 0; // as the header states it
    std::uint32_t gapLength = 0;
    std::size_t streamStart = 0;   // offset where the first pass began
    bool realigned = false;        // a second pass ran from a corrected start
    std::size_t restartOffset = 0; // where it began, when it ran
    // width * height colour words, top row first, each row from the left;
    // white (0xFFFF) where the stream placed no pixel.
    Raster pixels;
};

class RleDecoder {
public:
    explicit RleDecoder(DecodeLimits limits = {}) : limits_(limits) {}

    // Reads the header alone: NotCompressed for fewer than 12 bytes or
    // without the "RL" magic.
    static Result<RleHeader> readHeader(std::span<const std::uint8_t> bytes);

    // Decodes a whole file held in memory. Fails only with NotCompressed or
    // TooLarge; damaged streams decode as far as they go.
    Result<DecodedImage> decode(std::span<const std::uint8_t> bytes) const;

    // The same from the first `size` bytes of a source read a window at a
    // time (FileBytes): the decode holds its raster and one window of the
    // file, not the file. ReadFailed with the source's reason when it gave
    // fewer bytes than it had.
    Result<DecodedImage> decode(detail::ByteSource& source, std::uint64_t size) const;

    // Reads the whole file, then decodes it: ReadFailed with the system's
    // reason when the file cannot be read, else what decode answers.
    Result<DecodedImage> decodeFile(const std::filesystem::path& path) const;

private:
    DecodeLimits limits_;
};

// The most bytes of a file with this header that are read: its header,
// palette and gap, 64 KiB that the search for the stream may skip, and 7
// bytes a pixel. A stream needs no more than 6 bytes for a pixel (a base
// token and a one-pixel run), and the single-pixel tokens a search skips
// take one each. Bytes past this are never read, by the decoder, the scan
// of `info` and the thumbnail alike, so that a file cannot cost more than
// the picture it states.
std::uint64_t usableFileSize(const RleHeader& header);

// `bytes` cut to usableFileSize of its header when it has one.
std::span<const std::uint8_t> usableBytes(std::span<const std::uint8_t> bytes);

namespace detail {

// For the tests and the fuzzer only: decodes as RleDecoder(limits).decode
// does, but takes every token through the checked token-by-token pass and
// none through the fast loop, so that the two can be compared pixel for
// pixel. Every answer must equal decode's.
Result<DecodedImage> decodeCheckedOnly(std::span<const std::uint8_t> bytes,
                                       DecodeLimits limits = {});

} // namespace detail

} // namespace tarvo::rle
