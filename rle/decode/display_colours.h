// What the decoders that paint display colours share (the thumbnail and
// decodeInto): the header and the palette read through a ByteReader, so
// that a file held in memory and one read a window at a time are read alike.
#pragma once

#include "rle_decoder.h"
#include "rle_stream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::rle::detail {

using Colour = std::array<std::uint8_t, 3>;

constexpr Colour colourOf(ColourWord w) {
    const Rgb c = expandColourWord(w);
    return Colour{c.red, c.green, c.blue};
}

// The first `size` bytes of `source`, cut to usableFileSize of its header
// when it has one (as usableBytes cuts a file held in memory).
inline ByteReader usableReader(ByteSource& source, std::uint64_t size) {
    const auto header = readHeader(
        ByteReader(source, static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeaderSize))));
    if (header)
        size = std::min(size, usableFileSize(header.value()));
    return ByteReader(source, static_cast<std::size_t>(std::min<std::uint64_t>(size, SIZE_MAX)));
}

// The header of a compressed file, or TooLarge when it states more pixels
// than `limits` allow, before anything is allocated for them.
inline Result<RleHeader> headerWithin(const ByteReader& in, const DecodeLimits& limits) {
    auto header = readHeader(in);
    if (header && std::uint64_t{header->width} * header->height > limits.maxPixels)
        return Failure{Error::TooLarge, std::to_string(header->width) + "x" +
                                            std::to_string(header->height) + " pixels"};
    return header;
}

// The palette as display colours: entry 0 is black whatever the file holds,
// and so is every index past the palette, which the extra last entry stands
// for.
inline std::vector<Colour> displayColours(const ByteReader& in, const RleHeader& header) {
    std::vector<Colour> colours(std::size_t{header.colourCount} + 1, colourOf(kBlackWord));
    for (std::uint32_t i = 1; i < header.colourCount; ++i)
        colours[i] = colourOf(in.word(kHeaderSize + 2 * std::uint64_t{i}));
    return colours;
}

// ReadFailed with the source's reason when the reader's source came short
// of what it was to give.
inline std::optional<Failure> readFailure(const ByteReader& in, const ByteSource& source) {
    if (!in.readFailed())
        return std::nullopt;
    return Failure{Error::ReadFailed, source.failureReason()};
}

} // namespace tarvo::rle::detail
