// The RLE encoders on pictures generated from the fuzz input, with the round
// trip checked: decoding what each wrote gives back every colour word (packed
// from 24-bit pixels with arbitrary low bits and row padding), and the
// palette holds exactly the distinct words (black always among them). The
// smallest-file encoder's file must also be read in one pass by the fast
// loop and the checked pass alike, and be no larger than the default one's
// where every colour has a one-byte index.
//
// Input layout (missing bytes read as 0):
//   0-1  width, modulo 301        2  height, modulo 17
//   3    mode: 255 is mode 3, anything else modulo 3:
//        0  runs of words: (run length byte, word low, word high) repeated
//        1  a generated palette: count (2 bytes), seed (2 bytes), then
//           (run length byte, index step low, index step high) repeated
//        2  24-bit pixels as blue, green, red bytes, low bits included
//        3  every word distinct: width 256, height 200 to 455 (byte 2 added),
//           word i = i * odd + seed, so the palette can overflow 65535; the
//           costly mode, so one byte value only
//   4    extra bytes per row in the 24-bit buffer (stride padding, modulo 8)
//   5... the mode's data (from 9 on in mode 1), read cyclically once it runs out
#include "fuzz_check.h"
#include "rle_decoder.h"
#include "rle_encoder.h"
#include "smallest_encoder.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using tarvo::ColourWord;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Where next() begins and to where it returns once it reaches the end.
    void startCycleAt(std::size_t from) {
        from_ = from;
        pos_ = 0;
    }

    std::uint8_t at(std::size_t i) const { return i < size_ ? data_[i] : 0; }
    std::uint16_t wordAt(std::size_t i) const {
        return static_cast<std::uint16_t>(at(i) | (at(i + 1) << 8));
    }

    // The bytes from the cycle's start on, again and again; zeros when there
    // are none.
    std::uint8_t next() {
        if (size_ <= from_)
            return 0;
        const std::uint8_t b = data_[from_ + pos_];
        pos_ = (pos_ + 1) % (size_ - from_);
        return b;
    }
    std::uint16_t nextWord() {
        const std::uint8_t lo = next();
        return static_cast<std::uint16_t>(lo | (next() << 8));
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t from_ = 0;
    std::size_t pos_ = 0;
};

constexpr std::size_t kData = 5;

struct Generated {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<ColourWord> words;
    std::vector<std::uint8_t> bgr; // rows of `stride` bytes
    std::size_t stride = 0;
};

Generated generate(Input& in) {
    Generated g;
    const unsigned mode = in.at(3) == 0xFF ? 3 : in.at(3) % 3;
    g.width = in.wordAt(0) % 301;
    g.height = in.at(2) % 17;
    if (mode == 3) {
        g.width = 256;
        g.height = 200 + in.at(2);
    }
    const std::size_t total = std::size_t{g.width} * g.height;
    g.words.reserve(total);
    in.startCycleAt(kData);
    g.stride = std::size_t{g.width} * 3 + in.at(4) % 8;
    g.bgr.assign(g.stride * g.height, 0xA5); // padding must not matter

    auto fillRuns = [&](auto pick) {
        while (g.words.size() < total) {
            const std::size_t run = 1 + in.next();
            const ColourWord w = pick();
            for (std::size_t i = 0; i < run && g.words.size() < total; ++i)
                g.words.push_back(w);
        }
    };

    switch (mode) {
    case 0:
        fillRuns([&] { return in.nextWord(); });
        break;
    case 1: {
        const std::uint32_t count = 1 + in.wordAt(kData);
        std::uint32_t state = in.wordAt(kData + 2) * 2654435761u + 1;
        std::vector<ColourWord> palette(count);
        for (auto& w : palette) {
            state = state * 1664525u + 1013904223u;
            w = static_cast<ColourWord>(state >> 16);
        }
        in.startCycleAt(kData + 4);
        // Indices step by the input's words, so a short input still walks
        // a large palette.
        std::uint32_t index = 0;
        fillRuns([&] {
            index = (index + in.nextWord()) % count;
            return palette[index];
        });
        break;
    }
    case 2:
        for (std::size_t i = 0; i < total; ++i) {
            const std::uint8_t b = in.next(), gr = in.next(), r = in.next();
            g.words.push_back(tarvo::packColourWord(r, gr, b));
            std::uint8_t* px = g.bgr.data() + (i / g.width) * g.stride + (i % g.width) * 3;
            px[0] = b;
            px[1] = gr;
            px[2] = r;
        }
        return g;
    default: {
        const std::uint32_t odd = (in.wordAt(kData) | 1u);
        const std::uint32_t seed = in.wordAt(kData + 2);
        for (std::size_t i = 0; i < total; ++i)
            g.words.push_back(static_cast<ColourWord>(i * odd + seed));
        break;
    }
    }
    // The 24-bit form of the words, with arbitrary low bits that packing drops.
    for (std::size_t i = 0; i < total; ++i) {
        const tarvo::Rgb c = tarvo::expandColourWord(g.words[i]);
        const std::uint8_t noise = in.next();
        std::uint8_t* px = g.bgr.data() + (i / g.width) * g.stride + (i % g.width) * 3;
        px[0] = static_cast<std::uint8_t>(c.blue | (noise & 0x07));
        px[1] = static_cast<std::uint8_t>(c.green | ((noise >> 3) & 0x03));
        px[2] = static_cast<std::uint8_t>(c.red | ((noise >> 5) & 0x07));
    }
    return g;
}

} // namespace

// Nothing to set up; defined so that every target has the same entry points.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    Input in(data, size);
    const Generated g = generate(in);

    auto seen = std::make_unique<std::bitset<65536>>();
    seen->set(rle::kBlackWord);
    for (ColourWord w : g.words)
        seen->set(w);
    const std::size_t distinct = seen->count();

    // The 24-bit entry point packs each pixel and then takes the colour-word
    // path, so one encode covers both.
    const auto encoded =
        rle::RleEncoder::encode(rle::Bgr24View{g.width, g.height, g.bgr.data(), g.stride});
    if (distinct > rle::kMaxColourCount) {
        TARVO_FUZZ_CHECK(!encoded.ok() && encoded.error() == rle::Error::TooManyColours);
        return 0;
    }
    TARVO_FUZZ_CHECK(encoded.ok());
    TARVO_FUZZ_CHECK(encoded->colourCount == distinct);

    const auto decoded = rle::RleDecoder().decode(encoded->bytes);
    TARVO_FUZZ_CHECK(decoded.ok());
    TARVO_FUZZ_CHECK(decoded->width == g.width);
    TARVO_FUZZ_CHECK(decoded->height == g.height);
    TARVO_FUZZ_CHECK(decoded->colourCount == distinct);
    // The stream starts right after the gap, so no search or second pass.
    TARVO_FUZZ_CHECK(g.words.empty() || decoded->streamStart == rle::kHeaderSize + 2 * distinct +
                                                                    rle::kEncoderGapLength);
    TARVO_FUZZ_CHECK(!decoded->realigned);
    TARVO_FUZZ_CHECK(decoded->pixels == g.words);

    const auto smallest =
        rle::SmallestEncoder::encode(rle::WordView{g.width, g.height, g.words.data(), g.width});
    TARVO_FUZZ_CHECK(smallest.ok());
    TARVO_FUZZ_CHECK(smallest->colourCount == distinct);
    const std::size_t start = rle::kHeaderSize + 2 * distinct + rle::kEncoderGapLength;
    TARVO_FUZZ_CHECK(g.words.empty() || smallest->bytes[start] >= rle::kOpRun);
    for (const bool checkedOnly : {false, true}) {
        const auto again = checkedOnly ? rle::detail::decodeCheckedOnly(smallest->bytes)
                                       : rle::RleDecoder().decode(smallest->bytes);
        TARVO_FUZZ_CHECK(again.ok());
        TARVO_FUZZ_CHECK(g.words.empty() || again->streamStart == start);
        TARVO_FUZZ_CHECK(!again->realigned);
        TARVO_FUZZ_CHECK(again->pixels == g.words);
    }
    if (distinct <= rle::kOpLiteralLast + 1)
        TARVO_FUZZ_CHECK(smallest->bytes.size() <= encoded->bytes.size());
    return 0;
}
