/*
 * Answers the stream facts and the scaled thumbnail of a compressed file without holding its
 * raster. scan runs one checked pass into a counting sink and only records where a second pass
 * would restart. scaled feeds every run a pass places into an AreaScaler through ScalerSink.
 * Because the scaler takes pixels in order, a realigned stream is fed as the second pass, then the
 * first pass run again from its start with the pixels the second covered skipped. The source
 * overloads wrap each answer in unlessReadFailed.
 */
#include "rle_thumbnail.h"
#include "display_colours.h"
#include "rle_stream.h"

#include <algorithm>
#include <vector>

namespace tarvo::rle {

namespace {

using detail::ByteReader;
using detail::CheckedPass;
using detail::Colour;
using detail::colourOf;
using detail::PassState;

// Folds what a pass paints into the scaler. Pixels before `from` are left
// out: they belong to a pass that painted over them.
class ScalerSink {
public:
    ScalerSink(AreaScaler& scaler, const std::vector<Colour>& colours, std::uint64_t width)
        : scaler_(scaler), colours_(colours), width_(width) {}

    // Pixels whose linear index is below from are dropped; the default 0 keeps them all.
    void startAt(std::uint64_t from) { from_ = from; }

    void paint(std::uint64_t y, std::uint64_t x, std::uint64_t n, std::uint32_t index) {
        // The run's linear pixel index. With width 10 and from 25, a run of 5 at y 2, x 3 starts
        // at 23: its first 2 pixels are dropped and 3 reach the scaler.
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

Result<StreamFacts> scan(const ByteReader& in) {
    // readHeader, not headerWithin: the facts need no raster, so no pixel limit applies.
    const auto header = detail::readHeader(in);
    if (!header)
        return header.failure();
    StreamFacts facts;
    facts.header = header.value();
    facts.streamStart = detail::findStreamStart(in, facts.header);
    detail::CountOnly count;
    const PassState first = CheckedPass(in, facts.header.width, facts.header.height, count,
                                        PassState{facts.streamStart})
                                .run();
    // Only the restart offset is kept; the facts need no second pass.
    if (const auto restart = detail::findRestart(in, facts.header, first)) {
        facts.realigned = true;
        facts.restartOffset = *restart;
    }
    return facts;
}

Result<Thumbnail> scaled(const ByteReader& in, ThumbnailSize target, const DecodeLimits& limits) {
    const auto header = detail::headerWithin(in, limits);
    if (!header)
        return header.failure();
    const std::uint32_t width = header->width;
    const std::uint32_t height = header->height;
    // Sixty-four bits, since two 32-bit sides can overflow a 32-bit product.
    const std::uint64_t pixelCount = std::uint64_t{width} * height;
    if (pixelCount == 0)
        return Thumbnail{width, height, 3, {}};

    const std::vector<Colour> colours = detail::displayColours(in, header.value());
    // The target is clamped to between 1 and each picture side: a target of 0 x 500 on a 200 x 100
    // picture scales to 1 x 100.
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
        // Passes count pixels past the last row, hence the clamp to the picture's pixel count.
        const std::uint64_t secondEnd = std::min(second.pixelsPlaced(width), pixelCount);
        // When the first pass reached no further than the second, the second already covers
        // everything it placed and no rerun is needed.
        if (std::min(first.pixelsPlaced(width), pixelCount) > secondEnd) {
            sink.startAt(secondEnd);
            CheckedPass(in, width, height, sink, PassState{start}).run();
        }
    }
    const Colour white = colourOf(kWhiteWord);
    return scaler.finish(white.data());
}

// What `made` answers, unless the source came short while it was read.
template <class T>
Result<T> unlessReadFailed(Result<T> made, const ByteReader& in, const detail::ByteSource& source) {
    // A short read wins over whatever made holds, success or failure.
    if (const auto failure = detail::readFailure(in, source))
        return *failure;
    return made;
}

} // namespace

Result<StreamFacts> scanStream(std::span<const std::uint8_t> whole) {
    return scan(ByteReader(usableBytes(whole)));
}

Result<StreamFacts> scanStream(detail::ByteSource& source, std::uint64_t size) {
    const ByteReader in = detail::usableReader(source, size);
    return unlessReadFailed(scan(in), in, source);
}

Result<Thumbnail> decodeThumbnail(std::span<const std::uint8_t> whole, std::uint32_t limit,
                                  DecodeLimits limits) {
    // The header is read here to size the target; decodeScaled reads it again and applies the
    // limits.
    const auto header = RleDecoder::readHeader(whole);
    if (!header)
        return header.failure();
    return decodeScaled(whole, thumbnailSize(header->width, header->height, limit), limits);
}

Result<Thumbnail> decodeThumbnail(detail::ByteSource& source, std::uint64_t size,
                                  std::uint32_t limit, DecodeLimits limits) {
    const ByteReader in = detail::usableReader(source, size);
    const auto header = detail::readHeader(in);
    if (!header)
        return unlessReadFailed<Thumbnail>(header.failure(), in, source);
    return unlessReadFailed(scaled(in, thumbnailSize(header->width, header->height, limit), limits),
                            in, source);
}

Result<Thumbnail> decodeScaled(std::span<const std::uint8_t> whole, ThumbnailSize target,
                               DecodeLimits limits) {
    return scaled(ByteReader(usableBytes(whole)), target, limits);
}

Result<Thumbnail> decodeScaled(detail::ByteSource& source, std::uint64_t size, ThumbnailSize target,
                               DecodeLimits limits) {
    const ByteReader in = detail::usableReader(source, size);
    return unlessReadFailed(scaled(in, target, limits), in, source);
}

} // namespace tarvo::rle
