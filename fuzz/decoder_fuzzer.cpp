// The RLE decoder on arbitrary bytes. Beyond "no crash", every answer must be
// one the decoder promises: NotCompressed only for a short file or a wrong
// magic, TooLarge only over the limit, otherwise a raster of exactly
// width x height words. And the decoder's answer, fast loop first, must be
// the one its checked token-by-token pass gives alone, field for field and
// pixel for pixel. (The round trip through the encoder has its own target,
// which reaches every colour word far faster.)
#include "fuzz_check.h"
#include "rle_decoder.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace {

// Over the limit is answered TooLarge before any allocation, whatever the
// limit, so a small one (64 Ki pixels, a 128 KiB raster) reaches every path
// and keeps the fuzzer fast.
constexpr std::uint64_t kFuzzMaxPixels = std::uint64_t{1} << 16;

} // namespace

// Nothing to set up; defined so that every target has the same entry points.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    const std::span<const std::uint8_t> bytes(data, size);
    const rle::DecodeLimits limits{kFuzzMaxPixels};
    const auto result = rle::RleDecoder(limits).decode(bytes);
    const auto checked = rle::detail::decodeCheckedOnly(bytes, limits);
    TARVO_FUZZ_CHECK(result.ok() == checked.ok());

    const bool hasMagic = size >= rle::kHeaderSize && data[0] == 0x52 && data[1] == 0x4C;
    if (!result) {
        TARVO_FUZZ_CHECK(result.error() == checked.error());
        if (result.error() == rle::Error::NotCompressed) {
            TARVO_FUZZ_CHECK(!hasMagic);
        } else {
            TARVO_FUZZ_CHECK(result.error() == rle::Error::TooLarge);
            const auto header = rle::RleDecoder::readHeader(bytes);
            TARVO_FUZZ_CHECK(header.ok());
            TARVO_FUZZ_CHECK(std::uint64_t{header->width} * header->height > kFuzzMaxPixels);
        }
        return 0;
    }
    TARVO_FUZZ_CHECK(hasMagic);
    const rle::DecodedImage& img = result.value();
    const std::uint64_t pixels = std::uint64_t{img.width} * img.height;
    TARVO_FUZZ_CHECK(img.pixels.size() == pixels);
    TARVO_FUZZ_CHECK(img.streamStart <= size);
    const rle::DecodedImage& slow = checked.value();
    TARVO_FUZZ_CHECK(img.width == slow.width && img.height == slow.height);
    TARVO_FUZZ_CHECK(img.colourCount == slow.colourCount && img.gapLength == slow.gapLength);
    TARVO_FUZZ_CHECK(img.streamStart == slow.streamStart);
    TARVO_FUZZ_CHECK(img.realigned == slow.realigned && img.restartOffset == slow.restartOffset);
    TARVO_FUZZ_CHECK(img.pixels.size() == slow.pixels.size());
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        if (img.pixels[i] != slow.pixels[i]) {
            std::fprintf(stderr, "pixel %zu (column %zu, row %zu): 0x%04x, checked pass 0x%04x\n",
                         i, i % img.width, i / img.width, unsigned{img.pixels[i]},
                         unsigned{slow.pixels[i]});
            TARVO_FUZZ_CHECK(img.pixels[i] == slow.pixels[i]);
        }
    }
    // The restart offset is not bounded: a pass that placed too many pixels
    // restarts after the run token, even past the end, and places nothing.

    // Every pixel is unpainted white, black (index 0 and indices past the
    // palette) or a word the file's palette holds; entries cut off by the
    // end of the file read as 0.
    std::bitset<65536> allowed;
    allowed.set(rle::kWhiteWord);
    allowed.set(rle::kBlackWord);
    for (std::uint64_t i = 1; i < img.colourCount; ++i) {
        const std::uint64_t at = rle::kHeaderSize + 2 * i;
        const std::uint8_t lo = at < size ? data[at] : 0;
        const std::uint8_t hi = at + 1 < size ? data[at + 1] : 0;
        allowed.set(static_cast<std::size_t>(lo | (hi << 8)));
    }
    for (tarvo::ColourWord w : img.pixels)
        TARVO_FUZZ_CHECK(allowed.test(w));
    return 0;
}
