#include "rle_thumbnail.h"
#include "rle_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace tarvo::rle {

namespace {

using detail::ByteReader;
using detail::CheckedPass;
using detail::PassState;

using Colour = std::array<std::uint8_t, 3>;

constexpr Colour colourOf(ColourWord w) {
    const Rgb c = expandColourWord(w);
    return Colour{c.red, c.green, c.blue};
}

// Folds what a pass paints into the scaler. Pixels before `from` are left
// out: they belong to a pass that painted over them.
class ScalerSink {
public:
    ScalerSink(AreaScaler& scaler, const std::vector<Colour>& colours, std::uint64_t width)
        : scaler_(scaler), colours_(colours), width_(width) {}

    void startAt(std::uint64_t from) { from_ = from; }

    void paint(std::uint64_t y, std::uint64_t x, std::uint64_t n, std::uint32_t index) {
        const std::uint64_t at = y * width_ + x;
        if (at + n <= from_)
            return;
        if (at < from_)
            n -= from_ - at;
        // The last entry is black, for every index past the palette.
        scaler_.addRun(colours_[std::min<std::size_t>(index, colours_.size() - 1)].data(), n);
    }

private:
    AreaScaler& scaler_;
    const std::vector<Colour>& colours_;
    std::uint64_t width_;
    std::uint64_t from_ = 0;
};

} // namespace

Result<StreamFacts> scanStream(std::span<const std::uint8_t> whole) {
    const std::span<const std::uint8_t> bytes = usableBytes(whole);
    const auto header = RleDecoder::readHeader(bytes);
    if (!header)
        return header.failure();
    const ByteReader in(bytes);
    StreamFacts facts;
    facts.header = header.value();
    facts.streamStart = detail::findStreamStart(in, facts.header);
    detail::CountOnly count;
    const PassState first = CheckedPass(in, facts.header.width, facts.header.height, count,
                                        PassState{facts.streamStart})
                                .run();
    if (const auto restart = detail::findRestart(in, facts.header, first)) {
        facts.realigned = true;
        facts.restartOffset = *restart;
    }
    return facts;
}

Result<Thumbnail> decodeThumbnail(std::span<const std::uint8_t> whole, std::uint32_t limit,
                                  DecodeLimits limits) {
    const auto header = RleDecoder::readHeader(whole);
    if (!header)
        return header.failure();
    return decodeScaled(whole, thumbnailSize(header->width, header->height, limit), limits);
}

namespace {

// The palette as display colours: entry 0 is black whatever the file holds,
// and so is every index past the palette, which the extra last entry stands
// for.
std::vector<Colour> displayColours(const ByteReader& in, const RleHeader& header) {
    std::vector<Colour> colours(std::size_t{header.colourCount} + 1, colourOf(kBlackWord));
    for (std::uint32_t i = 1; i < header.colourCount; ++i)
        colours[i] = colourOf(in.word(kHeaderSize + 2 * std::uint64_t{i}));
    return colours;
}

// The header of a compressed file, or TooLarge when it states more pixels
// than `limits` allow, before anything is allocated for them.
Result<RleHeader> headerWithin(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    auto header = RleDecoder::readHeader(bytes);
    if (header && std::uint64_t{header->width} * header->height > limits.maxPixels)
        return Failure{Error::TooLarge, std::to_string(header->width) + "x" +
                                            std::to_string(header->height) + " pixels"};
    return header;
}

// Paints what a pass places into the caller's buffer.
class BufferSink {
public:
    BufferSink(std::uint8_t* pixels, std::size_t stride, PixelLayout layout,
               const std::vector<Colour>& colours)
        : pixels_(pixels), stride_(stride), layout_(layout), colours_(colours) {}

    void paint(std::uint64_t y, std::uint64_t x, std::uint64_t n, std::uint32_t index) {
        fill(y, x, n, colours_[std::min<std::size_t>(index, colours_.size() - 1)]);
    }

    void fill(std::uint64_t y, std::uint64_t x, std::uint64_t n, const Colour& c) {
        std::uint8_t* row = pixels_ + static_cast<std::size_t>(y) * stride_;
        if (layout_ == PixelLayout::Rgb24) {
            std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
            for (std::uint64_t i = 0; i < n; ++i, p += 3) {
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
            }
        } else {
            const std::uint32_t v =
                0xFF000000u | (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
            auto* p = reinterpret_cast<std::uint32_t*>(row) + x;
            std::fill(p, p + n, v);
        }
    }

private:
    std::uint8_t* pixels_;
    std::size_t stride_;
    PixelLayout layout_;
    const std::vector<Colour>& colours_;
};

} // namespace

Result<Thumbnail> decodeScaled(std::span<const std::uint8_t> whole, ThumbnailSize target,
                               DecodeLimits limits) {
    const std::span<const std::uint8_t> bytes = usableBytes(whole);
    const auto header = headerWithin(bytes, limits);
    if (!header)
        return header.failure();
    const std::uint32_t width = header->width;
    const std::uint32_t height = header->height;
    const std::uint64_t pixelCount = std::uint64_t{width} * height;
    if (pixelCount == 0)
        return Thumbnail{width, height, 3, {}};

    const ByteReader in(bytes);
    const std::vector<Colour> colours = displayColours(in, header.value());
    AreaScaler scaler(width, height,
                      ThumbnailSize{std::clamp<std::uint32_t>(target.width, 1, width),
                                    std::clamp<std::uint32_t>(target.height, 1, height)},
                      3);
    ScalerSink sink(scaler, colours, width);
    const std::size_t start = detail::findStreamStart(in, header.value());
    const PassState first = CheckedPass(in, width, height, sink, PassState{start}).run();
    if (const auto restart = detail::findRestart(in, header.value(), first)) {
        // The second pass paints over the first from the first pixel on; past
        // its end the first pass's pixels stand. Both in pixel order: the
        // second pass, then the rest of the first.
        scaler.restart();
        const PassState second = CheckedPass(in, width, height, sink, PassState{*restart}).run();
        const std::uint64_t secondEnd = std::min(second.pixelsPlaced(width), pixelCount);
        if (std::min(first.pixelsPlaced(width), pixelCount) > secondEnd) {
            sink.startAt(secondEnd);
            CheckedPass(in, width, height, sink, PassState{start}).run();
        }
    }
    const Colour white = colourOf(kWhiteWord);
    return scaler.finish(white.data());
}

Result<RleHeader> decodeInto(std::span<const std::uint8_t> whole, std::uint8_t* pixels,
                             std::size_t stride, PixelLayout layout, DecodeLimits limits) {
    const std::span<const std::uint8_t> bytes = usableBytes(whole);
    const auto header = headerWithin(bytes, limits);
    if (!header)
        return header.failure();
    const std::uint32_t width = header->width;
    const std::uint32_t height = header->height;
    if (width == 0 || height == 0)
        return header;
    const ByteReader in(bytes);
    const std::vector<Colour> colours = displayColours(in, header.value());
    BufferSink sink(pixels, stride, layout, colours);
    // White where the stream places nothing: the first row painted, the
    // others copied from it, which runs at the speed of memcpy.
    sink.fill(0, 0, width, colourOf(kWhiteWord));
    const std::size_t rowBytes = std::size_t{width} * (layout == PixelLayout::Rgb24 ? 3 : 4);
    for (std::uint32_t y = 1; y < height; ++y)
        std::memcpy(pixels + y * stride, pixels, rowBytes);
    // The second pass paints over the first, whose pixels past its end stand:
    // painted in that order, the buffer holds the decoder's picture.
    const std::size_t start = detail::findStreamStart(in, header.value());
    const PassState first = CheckedPass(in, width, height, sink, PassState{start}).run();
    if (const auto restart = detail::findRestart(in, header.value(), first))
        CheckedPass(in, width, height, sink, PassState{*restart}).run();
    return header;
}

} // namespace tarvo::rle
