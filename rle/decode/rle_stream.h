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

#include "rle_error.h"
#include "rle_format.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvo::rle::detail {

// Bytes a reader takes a window at a time instead of holding them all: a
// file read from where it lies, say. readAt fills `into` from `offset` on
// and gives the count, fewer than asked only past the end or on a failure.
class ByteSource {
public:
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
    // Why a read came short.
    virtual std::string failureReason() const = 0;

protected:
    ~ByteSource() = default;
};

// Reads bytes of a file: held in memory, or through a window over a
// ByteSource that moves where it is read (the file is read forward in
// windows of kWindow bytes, and again from an earlier offset only where a
// pass restarts). Every offset at or past the end reads as 0, so a token or
// palette entry cut off by the end of the file gets zero operands instead of
// reading out of bounds. The window is state of the reader, not of the
// file: a const reader still moves it.
class ByteReader {
public:
    // Small enough to stay in the core's cache between the read that fills
    // it and the scan that reads it (measured: 1 MiB windows took the
    // stated-huge file of zeros from 0.45 s to 1.1 s, the time in read()).
    static constexpr std::size_t kWindow = std::size_t{64} << 10;

    explicit ByteReader(std::span<const std::uint8_t> bytes)
        : size_(bytes.size()), window_(bytes) {}
    // The first `size` bytes of `source`, `window` bytes at a time.
    ByteReader(ByteSource& source, std::size_t size, std::size_t window = kWindow)
        : size_(size), source_(&source), windowBytes_(std::max<std::size_t>(window, 1)) {}

    // A copy would keep a window into the other's buffer.
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;
    ByteReader(ByteReader&&) = default;

    std::size_t size() const { return size_; }

    // True when a window's read came short of the size: the file could not
    // be read (or shrank), and the bytes it did not give read as 0.
    bool readFailed() const { return readFailed_; }

    std::uint8_t at(std::uint64_t offset) const {
        const std::uint64_t i = offset - start_; // wraps round below the window
        if (i < window_.size())
            return window_[static_cast<std::size_t>(i)];
        return offset < size_ ? load(offset)[0] : 0;
    }

    std::uint16_t word(std::uint64_t offset) const {
        return static_cast<std::uint16_t>(at(offset) | (at(offset + 1) << 8));
    }

    // The first offset at or after `from` holding a run token (0xFE or 0xFF),
    // or size() when there is none.
    std::size_t findRunToken(std::uint64_t from) const {
        return static_cast<std::size_t>(scan(from, size_, atLeast(kOpRun)));
    }

    // The bytes from `offset` on that one window holds: at least `least` of
    // them, or all there are when fewer are left (none at or past the end).
    std::span<const std::uint8_t> bytesFrom(std::uint64_t offset, std::size_t least) const {
        if (offset >= size_)
            return {};
        const std::uint64_t i = offset - start_;
        if (i < window_.size() &&
            window_.size() - i >= std::min<std::uint64_t>(least, size_ - offset))
            return window_.subspan(static_cast<std::size_t>(i));
        return load(offset);
    }

    // How many bytes from `from` on (at least 1, at most `most`) equal the
    // one at `from`, which lies before size().
    std::uint64_t repeats(std::uint64_t from, std::uint64_t most) const {
        return scan(from + 1, from + most, otherThan(at(from))) - from;
    }

    // How many bytes from `from` on (at most `most`) are single-pixel tokens
    // (below kOpBaseOffset).
    std::uint64_t singlePixelTokens(std::uint64_t from, std::uint64_t most) const {
        return scan(from, from + most, atLeast(kOpBaseOffset)) - from;
    }

private:
    // The window from `offset` on, which lies before size().
    std::span<const std::uint8_t> load(std::uint64_t offset) const {
        if (buffer_.empty())
            buffer_.resize(std::min(windowBytes_, size_));
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size_ - offset));
        const std::size_t got = source_->readAt(offset, std::span(buffer_.data(), want));
        if (got < want) {
            readFailed_ = true;
            std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(got),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(want), 0);
        }
        start_ = offset;
        window_ = std::span<const std::uint8_t>(buffer_.data(), want);
        return window_;
    }

    // The window's bytes from `offset` on, loading it there first when it
    // does not hold `offset`.
    std::span<const std::uint8_t> from(std::uint64_t offset) const {
        const std::uint64_t i = offset - start_;
        if (i < window_.size())
            return window_.subspan(static_cast<std::size_t>(i));
        return load(offset);
    }

    // What scan stops at: a byte, and in eight bytes read as one
    // little-endian word, a mask whose lowest set bit lies in the first
    // byte that stops it (0 when none does).
    struct OtherThan {
        std::uint8_t value;
        bool operator()(std::uint8_t b) const { return b != value; }
        std::uint64_t mask(std::uint64_t w) const { return w ^ (kOnes * value); }
    };
    struct AtLeast {
        std::uint8_t least; // above 128
        bool operator()(std::uint8_t b) const { return b >= least; }
        // A byte b >= least is a byte ~b below 256 - least: the classic test
        // for a byte below n (n <= 128), whose lowest flag is always right.
        std::uint64_t mask(std::uint64_t w) const {
            const std::uint64_t inverted = ~w;
            return (inverted - kOnes * (256u - least)) & w & (kOnes * 0x80);
        }
    };
    static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    static OtherThan otherThan(std::uint8_t value) { return {value}; }
    static AtLeast atLeast(std::uint8_t least) { return {least}; }

    // The first offset in [first, min(last, size())) whose byte stops
    // `stop`, or that end: a window at a time, eight bytes a step. A file of
    // gigabytes of one byte is scanned at memory speed.
    template <class Stop>
    std::uint64_t scan(std::uint64_t first, std::uint64_t last, Stop stop) const {
        last = std::min<std::uint64_t>(last, size_);
        while (first < last) {
            const auto bytes = from(first);
            const std::uint8_t* const begin = bytes.data();
            const std::uint8_t* const end =
                begin + std::min<std::uint64_t>(bytes.size(), last - first);
            const std::uint8_t* p = begin;
            if constexpr (std::endian::native == std::endian::little) {
                for (; end - p >= 8; p += 8) {
                    std::uint64_t w;
                    std::memcpy(&w, p, sizeof w);
                    if (const std::uint64_t m = stop.mask(w)) {
                        p += std::countr_zero(m) / 8;
                        return first + static_cast<std::uint64_t>(p - begin);
                    }
                }
            }
            for (; p < end; ++p)
                if (stop(*p))
                    return first + static_cast<std::uint64_t>(p - begin);
            first += static_cast<std::uint64_t>(end - begin);
        }
        return last;
    }

    std::size_t size_;
    ByteSource* source_ = nullptr;
    std::size_t windowBytes_ = kWindow;
    mutable std::vector<std::uint8_t> buffer_;
    mutable std::uint64_t start_ = 0;
    mutable std::span<const std::uint8_t> window_;
    mutable bool readFailed_ = false;
};

// The header in the reader's first 12 bytes, as RleDecoder::readHeader.
inline Result<RleHeader> readHeader(const ByteReader& in) {
    if (in.size() < kHeaderSize || in.at(0) != kMagic0 || in.at(1) != kMagic1)
        return Error::NotCompressed;
    return RleHeader{in.word(4), in.word(6), in.word(8), in.word(10)};
}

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
                pos += singlePixels(pos, size, op);
                break;
            }
        }
        state_.pos = pos;
        return state_;
    }

private:
    // The single-pixel tokens from `pos` on, the first of them `op`, taken
    // together where that places the same pixels as one at a time: where no
    // pixel lands (past the last row, or in a picture of width 0) every one
    // only moves the place on, and a byte repeated is one index while the
    // base stands (which it does to the end of the row, and for ever when it
    // is 0; index 0 is black whatever the base). A file of gigabytes of
    // zeros is walked at the speed of the scan. Returns the bytes taken.
    std::uint64_t singlePixels(std::uint64_t pos, std::uint64_t size, std::uint8_t op) {
        if (width_ == 0 || state_.y >= height_) {
            const std::uint64_t n = in_.singlePixelTokens(pos, size - pos);
            place(0, n);
            return n;
        }
        std::uint64_t n = in_.repeats(pos, size - pos);
        if (op == kOpBlackPixel) {
            place(0, n);
            return n;
        }
        if (state_.base != 0)
            n = std::min<std::uint64_t>(n, width_ - state_.x);
        place(op + std::uint32_t{state_.base}, n);
        return n;
    }

    // Places `count` pixels of one index from (x, y) on, a row segment at a
    // time. The base returns to 0 whenever a row is completed.
    void place(std::uint32_t index, std::uint64_t count) {
        if (count == 0)
            return;
        std::uint64_t& x = state_.x;
        std::uint64_t& y = state_.y;
        if (width_ == 0) {
            // No pixel can land and no row ever completes.
            x += count;
            return;
        }
        while (count > 0 && y < height_) {
            const std::uint64_t n = std::min<std::uint64_t>(count, width_ - x);
            sink_.paint(y, x, n, index);
            x += n;
            count -= n;
            if (x == width_) {
                x = 0;
                ++y;
                state_.base = 0;
            }
        }
        if (count > 0) {
            // Past the last row: only the place moves on.
            const std::uint64_t end = x + count;
            if (end >= width_)
                state_.base = 0;
            y += end / width_;
            x = end % width_;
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
