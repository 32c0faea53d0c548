// The native side of bench/web_bench.sh: the median time of RleDecoder's
// decode of each file held in memory, over `rounds` decodes, and of the
// decode followed by the expansion into display colours (red, green, blue,
// alpha bytes, by a table of all 65536 words, as the page's module makes
// them for its canvas), as "name width height decode-ms decode-and-colours-ms"
// lines. The page measures its module the same way (decode of bytes already
// in memory, median of the same count).
#include "colour_words.h"
#include "rle_decoder.h"
#include "rle_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rle_decode_rate ROUNDS FILE...\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    std::vector<std::uint32_t> table(65536);
    for (std::uint32_t w = 0; w < 65536; ++w) {
        const auto c = tarvo::expandColourWord(static_cast<tarvo::ColourWord>(w));
        table[w] = c.red | (c.green << 8) | (c.blue << 16) | 0xFF000000u;
    }
    using Clock = std::chrono::steady_clock;
    for (int i = 2; i < argc; ++i) {
        const auto bytes = tarvo::rle::readWholeFile(argv[i]);
        if (!bytes.ok()) {
            std::fprintf(stderr, "%s: %s\n", argv[i], bytes.failure().message().c_str());
            return 1;
        }
        std::vector<double> alone, withColours;
        // One buffer for the colours of every round, warm after the first, as
        // the module's heap reuses the block it freed.
        std::vector<std::uint8_t> rgba;
        std::uint32_t width = 0, height = 0;
        for (int r = 0; r < rounds; ++r) {
            const auto start = Clock::now();
            const auto decoded = tarvo::rle::RleDecoder().decode(bytes.value());
            const auto end = Clock::now();
            if (!decoded.ok())
                return 1;
            width = decoded->width;
            height = decoded->height;
            alone.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        for (int r = 0; r < rounds; ++r) {
            const auto start = Clock::now();
            const auto decoded = tarvo::rle::RleDecoder().decode(bytes.value());
            if (!decoded.ok())
                return 1;
            const std::size_t n = decoded->pixels.size();
            rgba.resize(4 * n);
            for (std::size_t k = 0; k < n; ++k)
                std::memcpy(rgba.data() + 4 * k, &table[decoded->pixels[k]], 4);
            const auto end = Clock::now();
            withColours.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::printf("%s %u %u %.3f %.3f\n", argv[i], width, height, median(alone),
                    median(withColours));
    }
    return 0;
}
