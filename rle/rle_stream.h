// The walk over a pixel stream that the decoder, the scan of `info` and the
// thumbnail share: where a file's passes start, one pass token by token with
// every read checked, and where a second pass restarts. What a pass does
// with the pixels it places is up to its sink:
//
//   struct Sink {
//       // `n` pixels of palette index `index` (0 for the black tokens) from
//       // column x of row y on, all inside one row of the raster.
//       void paint(std::uint64_t y, std::uint64_t x, std::uint64_t n, std::uint32_t index);
//   };
//
// A pass paints from the first pixel on without a gap, so what it placed is
// always the pixels before its end (PassState::pixelsPlaced).
#pragma once

#include "rle_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvo::rle::detail {

// Reads bytes of the file buffer; every offset at or past the end reads as 0,
// so a token or palette entry cut off by the end of the file gets zero
// operands instead of reading out of bounds.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }

    std::uint8_t at(std::uint64_t offset) const {
        return offset < bytes_.size() ? bytes_[static_cast<std::size_t>(offset)] : 0;
    }

    std::uint16_t word(std::uint64_t offset) const {
        return static_cast<std::uint16_t>(at(offset) | (at(offset + 1) << 8));
    }

    // The first offset at or after `from` holding a run token (0xFE or 0xFF),
    // or size() when there is none.
    std::size_t findRunToken(std::uint64_t from) const {
        if (from >= bytes_.size())
            return bytes_.size();
        const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(from);
        const auto it =
            std::find_if(first, bytes_.end(), [](std::uint8_t b) { return b >= kOpRun; });
        return static_cast<std::size_t>(it - bytes_.begin());
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// Where a pass stands: the next byte, the next pixel's place and the base.
struct PassState {
    std::size_t pos = 0;
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint16_t base = 0;

    // The pixels placed so far, those past the last row included.
    std::uint64_t pixelsPlaced(std::uint64_t width) const { return y * width + x; }
};

// The offset of the last palette byte.
inline std::uint64_t paletteEnd(const RleHeader& h) {
    return kHeaderSize - 1 + 2 * std::uint64_t{h.colourCount};
}

// Where the first pass starts: the first run token at or after the gap.
inline std::size_t findStreamStart(const ByteReader& in, const RleHeader& h) {
    return in.findRunToken(paletteEnd(h) + h.gapLength + 1);
}

// Where the second pass starts after a first pass that ended at `first`, or
// nothing when none runs.
//
// A pass that ends inside a row (past its second column) most likely started
// at the wrong token: single-pixel tokens before the first run were skipped
// by the search. The restart lies early by the number of pixels the pass did
// not place, counted back from the first run token after the palette. A
// restart before the start of the file would read bytes that do not exist:
// the first pass stands.
inline std::optional<std::size_t> findRestart(const ByteReader& in, const RleHeader& h,
                                              const PassState& first) {
    if (first.x <= 1)
        return std::nullopt;
    const std::int64_t missing = static_cast<std::int64_t>(std::uint64_t{h.width} * h.height) -
                                 static_cast<std::int64_t>(first.pixelsPlaced(h.width));
    const auto found = static_cast<std::int64_t>(in.findRunToken(paletteEnd(h) + 1));
    const std::int64_t restart = found - missing;
    if (restart < 0)
        return std::nullopt;
    return static_cast<std::size_t>(restart);
}

// One pass over the pixel stream, token by token with every operand read
// checked. It serves a whole pass of the scan and of the thumbnail, and for
// the decoder every picture under the fast loop's threshold (fewer than 264
// pixels), pictures of width 0, the last bytes and pixels of every other
// pass, and a stream that has run past the last row (those pixels are
// counted, since the realignment needs the count, but not painted).
template <class Sink> class CheckedPass {
public:
    CheckedPass(const ByteReader& in, std::uint64_t width, std::uint64_t height, Sink& sink,
                PassState state)
        : in_(in), width_(width), height_(height), sink_(sink), state_(state) {}

    PassState run() {
        std::size_t pos = state_.pos;
        const std::size_t size = in_.size();
        while (pos < size) {
            const std::uint8_t op = in_.at(pos);
            switch (op) {
            case kOpBlackPixel:
                place(0, 1);
                pos += 1;
                break;
            case kOpBaseOffset:
                state_.base = in_.word(pos + 1);
                pos += 3;
                break;
            case kOpRun:
                place(in_.at(pos + 1) + std::uint32_t{state_.base}, in_.at(pos + 2));
                pos += 3;
                break;
            case kOpBlackRun:
                place(0, in_.at(pos + 1));
                pos += 2;
                break;
            default:
                place(op + std::uint32_t{state_.base}, 1);
                pos += 1;
                break;
            }
        }
        state_.pos = pos;
        return state_;
    }

private:
    // Places `count` pixels of one index from (x, y) on, a row segment at a
    // time. The base returns to 0 whenever a row is completed.
    void place(std::uint32_t index, std::uint32_t count) {
        if (count == 0)
            return;
        std::uint64_t& x = state_.x;
        std::uint64_t& y = state_.y;
        if (width_ == 0) {
            // No pixel can land and no row ever completes.
            x += count;
            return;
        }
        if (y >= height_) {
            // Past the last row: only the position moves on.
            const std::uint64_t end = x + count;
            if (end >= width_)
                state_.base = 0;
            y += end / width_;
            x = end % width_;
            return;
        }
        while (count > 0) {
            const std::uint64_t n = std::min<std::uint64_t>(count, width_ - x);
            if (y < height_)
                sink_.paint(y, x, n, index);
            x += n;
            count -= static_cast<std::uint32_t>(n);
            if (x == width_) {
                x = 0;
                ++y;
                state_.base = 0;
            }
        }
    }

    const ByteReader& in_;
    std::uint64_t width_;
    std::uint64_t height_;
    Sink& sink_;
    PassState state_;
};

// A sink that paints nothing: the pass only counts.
struct CountOnly {
    void paint(std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t) {}
};

} // namespace tarvo::rle::detail
