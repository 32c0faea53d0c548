// RleDecoder: Tarvo RLE bytes to a 16-bit 5-6-5 raster.
//
// The decoder tolerates files whose gap length does not point exactly at the
// pixel stream and streams that begin with single-pixel tokens: it searches
// for the first run token and, when a pass ends inside a row, decodes a second
// time from a corrected start. README's "How damaged files are read" lists
// every tolerance.
#pragma once

#include "rle_error.h"
#include "rle_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tarvo::rle {

// An allocator whose containers leave new elements uninitialised when no
// value is given, so that the decoder paints its raster without whitening it
// first and writing every pixel twice. The decoder itself gives every pixel
// a value.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A decoded raster: colour words, top row first.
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

    // Reads the whole file, then decodes it. A file that cannot be read is
    // NotCompressed, as the format's readers have always treated it.
    Result<DecodedImage> decodeFile(const std::filesystem::path& path) const;

private:
    DecodeLimits limits_;
};

// Reads a whole file into memory. ReadFailed carries the system's reason.
Result<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path);

namespace detail {

// For the tests and the fuzzer only: decodes as RleDecoder(limits).decode
// does, but takes every token through the checked token-by-token pass and
// none through the fast loop, so that the two can be compared pixel for
// pixel. Every answer must equal decode's.
Result<DecodedImage> decodeCheckedOnly(std::span<const std::uint8_t> bytes,
                                       DecodeLimits limits = {});

} // namespace detail

} // namespace tarvo::rle
