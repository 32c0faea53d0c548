#include "rle_decoder.h"

#include <algorithm>

namespace tarvo::rle {

namespace {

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

// One pass over the pixel stream, painting into the raster. Pixels past the
// last row are counted (the realignment needs the count) but not stored.
class Pass {
public:
    Pass(const ByteReader& in, std::span<const ColourWord> palette, DecodedImage& out)
        : in_(in), palette_(palette), out_(out) {}

    void run(std::size_t start) {
        std::size_t pos = start;
        const std::size_t size = in_.size();
        while (pos < size) {
            const std::uint8_t op = in_.at(pos);
            switch (op) {
            case kOpBlackPixel:
                place(kBlackWord, 1);
                pos += 1;
                break;
            case kOpBaseOffset:
                base_ = in_.word(pos + 1);
                pos += 3;
                break;
            case kOpRun:
                place(colour(in_.at(pos + 1) + std::uint32_t{base_}), in_.at(pos + 2));
                pos += 3;
                break;
            case kOpBlackRun:
                place(kBlackWord, in_.at(pos + 1));
                pos += 2;
                break;
            default:
                place(colour(op + std::uint32_t{base_}), 1);
                pos += 1;
                break;
            }
        }
    }

    std::uint64_t x() const { return x_; }
    std::uint64_t y() const { return y_; }

private:
    // Index 0 and every index past the palette show black.
    ColourWord colour(std::uint32_t index) const {
        return index < palette_.size() ? palette_[index] : kBlackWord;
    }

    // Places `count` pixels of one colour from (x, y) on, a row segment at a
    // time. The base returns to 0 whenever a row is completed.
    void place(ColourWord c, std::uint32_t count) {
        if (count == 0)
            return;
        const std::uint64_t width = out_.width;
        if (width == 0) {
            // No pixel can land and no row ever completes.
            x_ += count;
            return;
        }
        if (y_ >= out_.height) {
            // Past the last row: only the position moves on.
            const std::uint64_t end = x_ + count;
            if (end >= width)
                base_ = 0;
            y_ += end / width;
            x_ = end % width;
            return;
        }
        while (count > 0) {
            const std::uint64_t n = std::min<std::uint64_t>(count, width - x_);
            if (y_ < out_.height) {
                ColourWord* row = out_.pixels.data() + y_ * width;
                std::fill_n(row + x_, n, c);
            }
            x_ += n;
            count -= static_cast<std::uint32_t>(n);
            if (x_ == width) {
                x_ = 0;
                ++y_;
                base_ = 0;
            }
        }
    }

    const ByteReader& in_;
    std::span<const ColourWord> palette_;
    DecodedImage& out_;
    std::uint16_t base_ = 0;
    std::uint64_t x_ = 0;
    std::uint64_t y_ = 0;
};

} // namespace

Result<RleHeader> RleDecoder::readHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize || bytes[0] != kMagic0 || bytes[1] != kMagic1)
        return Error::NotCompressed;
    const ByteReader in(bytes);
    return RleHeader{in.word(4), in.word(6), in.word(8), in.word(10)};
}

Result<DecodedImage> RleDecoder::decode(std::span<const std::uint8_t> bytes) const {
    const auto header = readHeader(bytes);
    if (!header)
        return header.failure();
    const ByteReader in(bytes);

    DecodedImage out;
    out.width = header->width;
    out.height = header->height;
    out.colourCount = header->colourCount;
    out.gapLength = header->gapLength;

    const std::uint64_t pixelCount = std::uint64_t{out.width} * out.height;
    if (pixelCount > limits_.maxPixels)
        return Failure{Error::TooLarge,
                       std::to_string(out.width) + "x" + std::to_string(out.height) + " pixels"};

    // The palette belongs to this decode alone, sized to the stated count;
    // entries cut off by the end of the file read as black.
    std::vector<ColourWord> palette(std::max<std::uint32_t>(out.colourCount, 1));
    for (std::uint32_t i = 0; i < out.colourCount; ++i)
        palette[i] = in.word(kHeaderSize + 2 * std::uint64_t{i});
    palette[0] = kBlackWord;

    out.pixels.assign(static_cast<std::size_t>(pixelCount), kWhiteWord);

    // `mark` is the offset of the last palette byte.
    const std::uint64_t mark = kHeaderSize - 1 + 2 * std::uint64_t{out.colourCount};
    out.streamStart = in.findRunToken(mark + out.gapLength + 1);

    Pass first(in, palette, out);
    first.run(out.streamStart);

    // A pass that ends inside a row (past its second column) most likely
    // started at the wrong token: single-pixel tokens before the first run
    // were skipped by the search. Restart early by the number of pixels the
    // pass did not place, counted back from the first run token after the
    // palette, and paint over the first pass.
    if (first.x() > 1) {
        const std::int64_t missing =
            static_cast<std::int64_t>(std::uint64_t{out.width} * out.height) -
            static_cast<std::int64_t>(first.y() * out.width + first.x());
        const auto found = static_cast<std::int64_t>(in.findRunToken(mark + 1));
        const std::int64_t restart = found - missing;
        // A restart before the start of the file would read bytes that do not
        // exist: the first pass stands.
        if (restart >= 0) {
            out.realigned = true;
            out.restartOffset = static_cast<std::size_t>(restart);
            Pass second(in, palette, out);
            second.run(out.restartOffset);
        }
    }
    return out;
}

Result<DecodedImage> RleDecoder::decodeFile(const std::filesystem::path& path) const {
    auto bytes = readWholeFile(path);
    if (!bytes)
        return Error::NotCompressed;
    return decode(bytes.value());
}

} // namespace tarvo::rle
