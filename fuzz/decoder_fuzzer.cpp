// The RLE decoder on arbitrary bytes. Beyond "no crash", every answer must be
// one the decoder promises: NotCompressed only for a short file or a wrong
// magic, TooLarge only over the limit, otherwise a raster of exactly
// width x height words. A decoded picture small enough is then encoded and
// decoded again, which must give back every word.
#include "fuzz_check.h"
#include "rle_decoder.h"
#include "rle_encoder.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

// Over the limit is answered TooLarge before any allocation, whatever the
// limit, so a small one (64 Ki pixels, a 128 KiB raster) reaches every path
// and keeps the fuzzer fast.
constexpr std::uint64_t kFuzzMaxPixels = std::uint64_t{1} << 16;
// Re-encoding costs more than decoding; keep it to small pictures.
constexpr std::uint64_t kReencodeMaxPixels = std::uint64_t{1} << 14;

} // namespace

// Nothing to set up; defined so that every target has the same entry points.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    const std::span<const std::uint8_t> bytes(data, size);
    const rle::RleDecoder decoder(rle::DecodeLimits{kFuzzMaxPixels});
    const auto result = decoder.decode(bytes);

    const bool hasMagic = size >= rle::kHeaderSize && data[0] == 0x52 && data[1] == 0x4C;
    if (!result) {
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
    // The restart offset is not bounded: a pass that placed too many pixels
    // restarts after the run token, even past the end, and places nothing.

    if (pixels == 0 || pixels > kReencodeMaxPixels)
        return 0;
    const auto encoded =
        rle::RleEncoder::encode(rle::WordView{img.width, img.height, img.pixels.data(), img.width});
    TARVO_FUZZ_CHECK(encoded.ok());
    const auto again = decoder.decode(encoded->bytes);
    TARVO_FUZZ_CHECK(again.ok());
    TARVO_FUZZ_CHECK(!again->realigned);
    TARVO_FUZZ_CHECK(again->pixels == img.pixels);
    return 0;
}
