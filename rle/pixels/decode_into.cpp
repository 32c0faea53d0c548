/*
 * Paints a compressed file's picture straight into a buffer the caller holds. Both decodeInto
 * overloads funnel into paint, which checks the header against the limits, builds the display
 * colour table, whitens the buffer, then runs a checked pass from the stream start and, when
 * findRestart offers an offset, a second pass over it. BufferSink turns each run a pass places
 * into bytes in the caller's layout. The overload that reads from a source checks for a short read
 * only after painting.
 */
#include "decode_into.h"
#include "display_colours.h"
#include "rle_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarvo::rle {

namespace {

using detail::ByteReader;
using detail::CheckedPass;
using detail::Colour;
using detail::PassState;

// Paints what a pass places into the caller's buffer.
class BufferSink {
public:
    BufferSink(std::uint8_t* pixels, std::size_t stride, PixelLayout layout,
               const std::vector<Colour>& colours)
        : pixels_(pixels), stride_(stride), layout_(layout), colours_(colours) {}

    void paint(std::uint64_t y, std::uint64_t x, std::uint64_t n, std::uint32_t index) {
        // An index past the colour table takes the table's last entry instead of reading beyond
        // it.
        fill(y, x, n, colours_[std::min<std::size_t>(index, colours_.size() - 1)]);
    }

    void fill(std::uint64_t y, std::uint64_t x, std::uint64_t n, const Colour& c) {
        // Rows lie stride bytes apart; only the n pixels of the run are written, never the bytes
        // between one row's pixels and the next row.
        std::uint8_t* row = pixels_ + static_cast<std::size_t>(y) * stride_;
        if (layout_ == PixelLayout::Rgb24) {
            std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
            for (std::uint64_t i = 0; i < n; ++i, p += 3) {
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
            }
        } else {
            // One opaque word, alpha 0xFF above red, green and blue, stored as a whole
            // std::uint32_t so its bytes follow the machine's order.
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

Result<RleHeader> paint(const ByteReader& in, std::uint8_t* pixels, std::size_t stride,
                        PixelLayout layout, const DecodeLimits& limits) {
    // The header is checked before the buffer is touched, so on failure pixels is never written
    // and may be null.
    const auto header = detail::headerWithin(in, limits);
    if (!header)
        return header.failure();
    const std::uint32_t width = header->width;
    const std::uint32_t height = header->height;
    // A picture with no pixels paints nothing and still succeeds with its header.
    if (width == 0 || height == 0)
        return header;
    const std::vector<Colour> colours = detail::displayColours(in, header.value());
    BufferSink sink(pixels, stride, layout, colours);
    // White where the stream places nothing: the first row painted, the
    // others copied from it, which runs at the speed of memcpy.
    sink.fill(0, 0, width, detail::colourOf(kWhiteWord));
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

} // namespace

Result<RleHeader> decodeInto(std::span<const std::uint8_t> whole, std::uint8_t* pixels,
                             std::size_t stride, PixelLayout layout, DecodeLimits limits) {
    return paint(ByteReader(usableBytes(whole)), pixels, stride, layout, limits);
}

Result<RleHeader> decodeInto(detail::ByteSource& source, std::uint64_t size, std::uint8_t* pixels,
                             std::size_t stride, PixelLayout layout, DecodeLimits limits) {
    const ByteReader in = detail::usableReader(source, size);
    auto painted = paint(in, pixels, stride, layout, limits);
    // A short read outranks the painted result, though the buffer keeps whatever was painted
    // before the source came short.
    if (const auto failure = detail::readFailure(in, source))
        return *failure;
    return painted;
}

} // namespace tarvo::rle
