#include "rle_encoder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace tarvo::rle {

namespace {

constexpr std::uint32_t kNoSlot = 0xFFFFFFFF;
constexpr std::uint32_t kMaxSide = 0xFFFF;

// Writes the token stream of one picture. Each colour word's palette slot is
// found through a table indexed by the word itself, which gives the same slot
// numbers as searching the palette from slot 0, in constant time.
class Writer {
public:
    Writer() { slotOf_.fill(kNoSlot); }

    // Collects the palette in scan order. Black owns slot 0 from the start.
    bool collect(const WordView& p) {
        palette_.clear();
        palette_.push_back(kBlackWord);
        slotOf_[kBlackWord] = 0;
        for (std::uint32_t y = 0; y < p.height; ++y) {
            const ColourWord* row = p.data + y * p.stride;
            ColourWord last = kBlackWord;
            for (std::uint32_t x = 0; x < p.width; ++x) {
                const ColourWord w = row[x];
                if (w == last)
                    continue; // the common case inside a run
                last = w;
                if (slotOf_[w] == kNoSlot) {
                    if (palette_.size() == kMaxColourCount)
                        return false;
                    slotOf_[w] = static_cast<std::uint32_t>(palette_.size());
                    palette_.push_back(w);
                }
            }
        }
        return true;
    }

    std::vector<std::uint8_t> write(const WordView& p) {
        out_.clear();
        // Header, then palette, gap and one run per equal stretch of a row:
        // rows of one run are the common case, so reserve for a few per row.
        out_.reserve(kHeaderSize + 2 * palette_.size() + kEncoderGapLength +
                     std::size_t{p.height} * 8);
        put(kMagic0);
        put(kMagic1);
        put(0);
        put(0);
        putWord(static_cast<std::uint16_t>(p.width));
        putWord(static_cast<std::uint16_t>(p.height));
        putWord(static_cast<std::uint16_t>(palette_.size()));
        putWord(kEncoderGapLength);
        putWord(kEntryZeroWord);
        for (std::size_t i = 1; i < palette_.size(); ++i)
            putWord(palette_[i]);
        out_.insert(out_.end(), kEncoderGapLength, 0);

        for (std::uint32_t y = 0; y < p.height && p.width > 0; ++y) {
            const ColourWord* row = p.data + y * p.stride;
            base_ = 0; // the decoder resets it after each completed row
            ColourWord prev = row[0];
            std::uint32_t n = 1;
            for (std::uint32_t x = 1; x < p.width; ++x) {
                if (row[x] == prev) {
                    ++n;
                    continue;
                }
                putRun(prev, n, false);
                prev = row[x];
                n = 1;
            }
            putRun(prev, n, true);
        }
        return std::move(out_);
    }

    std::uint32_t colourCount() const { return static_cast<std::uint32_t>(palette_.size()); }

private:
    void put(std::uint8_t b) { out_.push_back(b); }
    void putWord(std::uint16_t w) {
        out_.push_back(static_cast<std::uint8_t>(w & 0xFF));
        out_.push_back(static_cast<std::uint8_t>(w >> 8));
    }

    // A middle run of black is FF n; every other run, and a row's last run
    // even when black, is FE i n. Runs over 255 are split; only the final
    // piece of a row's last run takes the last-run form.
    void putRun(ColourWord w, std::uint32_t n, bool lastOfRow) {
        const std::uint32_t slot = slotOf_[w];
        while (n > 0) {
            const std::uint32_t piece = std::min(n, kMaxRunLength);
            n -= piece;
            const bool last = lastOfRow && n == 0;
            if (slot == 0 && !last) {
                put(kOpBlackRun);
                put(static_cast<std::uint8_t>(piece));
                continue;
            }
            // Index = byte + base: move the base when the slot is out of reach.
            if (slot < base_ || slot - base_ > 0xFF) {
                base_ = slot <= 0xFF ? 0 : (slot & 0xFF00);
                put(kOpBaseOffset);
                putWord(static_cast<std::uint16_t>(base_));
            }
            put(kOpRun);
            put(static_cast<std::uint8_t>(slot - base_));
            put(static_cast<std::uint8_t>(piece));
        }
    }

    std::array<std::uint32_t, 65536> slotOf_;
    std::vector<ColourWord> palette_;
    std::vector<std::uint8_t> out_;
    std::uint32_t base_ = 0;
};

Failure sideTooLarge(std::uint32_t width, std::uint32_t height) {
    return Failure{Error::SideTooLarge, std::to_string(width) + "x" + std::to_string(height)};
}

Result<EncodedImage> encodeWords(const WordView& p) {
    if (p.width > kMaxSide || p.height > kMaxSide)
        return sideTooLarge(p.width, p.height);
    if ((p.data == nullptr && p.width > 0 && p.height > 0) || p.stride < p.width)
        return Error::BadPicture;
    auto writer = std::make_unique<Writer>();
    if (!writer->collect(p))
        return Failure{Error::TooManyColours, "more than 65535 colours"};
    EncodedImage out;
    out.colourCount = writer->colourCount();
    out.bytes = writer->write(p);
    return out;
}

} // namespace

Result<EncodedImage> RleEncoder::encode(const WordView& picture) {
    return encodeWords(picture);
}

Result<EncodedImage> RleEncoder::encode(const Bgr24View& picture) {
    if ((picture.data == nullptr && picture.width > 0 && picture.height > 0) ||
        picture.stride < std::size_t{picture.width} * 3)
        return Error::BadPicture;
    if (picture.width > kMaxSide || picture.height > kMaxSide)
        return sideTooLarge(picture.width, picture.height);
    std::vector<ColourWord> words(std::size_t{picture.width} * picture.height);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* src = picture.data + y * picture.stride;
        ColourWord* dst = words.data() + std::size_t{y} * picture.width;
        for (std::uint32_t x = 0; x < picture.width; ++x, src += 3)
            dst[x] = packColourWord(src[2], src[1], src[0]);
    }
    return encodeWords(WordView{picture.width, picture.height, words.data(), picture.width});
}

Result<EncodedImage> RleEncoder::encodeToFile(const Bgr24View& picture,
                                              const std::filesystem::path& path) {
    auto encoded = encode(picture);
    if (!encoded)
        return encoded;
    const auto written = writeFileAtomically(path, encoded->bytes);
    if (!written)
        return written.failure();
    return encoded;
}

} // namespace tarvo::rle
