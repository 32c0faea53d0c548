// The native side of bench/web_bench.sh: the median time of RleDecoder's
// decode of each file held in memory, over `rounds` decodes, as
// "name width height milliseconds" lines. The page measures its module the
// same way (decode of bytes already in memory, median of the same count).
#include "rle_decoder.h"
#include "rle_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rle_decode_rate ROUNDS FILE...\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const auto bytes = tarvo::rle::readWholeFile(argv[i]);
        if (!bytes.ok()) {
            std::fprintf(stderr, "%s: %s\n", argv[i], bytes.failure().message().c_str());
            return 1;
        }
        std::vector<double> ms;
        std::uint32_t width = 0, height = 0;
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const auto decoded = tarvo::rle::RleDecoder().decode(bytes.value());
            const auto end = std::chrono::steady_clock::now();
            if (!decoded.ok())
                return 1;
            width = decoded->width;
            height = decoded->height;
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%s %u %u %.3f\n", argv[i], width, height, ms[ms.size() / 2]);
    }
    return 0;
}
