// How much memory decoding a compressed file from disk takes at its peak.
//
//   rle_decode_memory make FILE KIND SIDE   writes a test picture's file
//   rle_decode_memory FILE KIND SIDE        decodes FILE and reports
//
// The peak is the growth of the process's resident set (VmHWM in
// /proc/self/status, reset just before the decode through clear_refs), so it
// counts every page the decode touches, whatever allocates it. The target is
// the file's size plus the raster's plus 1 MiB. The decoded picture is then
// compared with the source picture.
#include "pictures.h"
#include "rle_decoder.h"
#include "rle_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using namespace tarvo;

std::optional<bench::PictureKind> kindNamed(const std::string& name) {
    for (bench::PictureKind k : bench::kAllKinds)
        if (name == bench::kindName(k))
            return k;
    return std::nullopt;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::uint64_t statusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
    return 0;
}

// Makes VmHWM start again from the present resident set (Linux 4.0 on).
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

int usage() {
    std::fprintf(stderr,
                 "usage: rle_decode_memory [make] FILE flat|pixelart|gradient|noise SIDE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const bool make = argc == 5 && std::strcmp(argv[1], "make") == 0;
    if (argc != 4 && !make)
        return usage();
    const int first = make ? 2 : 1;
    const std::filesystem::path path = argv[first];
    const auto kind = kindNamed(argv[first + 1]);
    const auto side = static_cast<std::uint32_t>(std::strtoul(argv[first + 2], nullptr, 10));
    if (!kind || side == 0 || side > 65535)
        return usage();

    if (make) {
        const bench::Picture p = bench::makePicture(*kind, side);
        const auto encoded = rle::RleEncoder::encode(
            rle::Bgr24View{p.width, p.height, p.bgr.data(), std::size_t{p.width} * 3});
        if (!encoded) {
            std::fprintf(stderr, "%s\n", encoded.failure().message().c_str());
            return 1;
        }
        // A plain write: the file is the benchmark's own, nothing to keep safe.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(encoded->bytes.data()),
                  static_cast<std::streamsize>(encoded->bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot write\n", path.string().c_str());
            return 1;
        }
        return 0;
    }

    std::error_code ec;
    const std::uint64_t fileBytes = std::filesystem::file_size(path, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", path.string().c_str(), ec.message().c_str());
        return 1;
    }
    const bool reset = resetPeak();
    const std::uint64_t before = statusBytes("VmRSS");
    auto decoded = rle::RleDecoder().decodeFile(path);
    const std::uint64_t peak = statusBytes("VmHWM");
    if (!decoded) {
        std::fprintf(stderr, "%s: %s\n", path.string().c_str(),
                     decoded.failure().message().c_str());
        return 1;
    }
    const std::uint64_t raster = decoded->pixels.size() * sizeof(ColourWord);
    const std::uint64_t growth = peak > before ? peak - before : 0;
    const std::uint64_t limit = fileBytes + raster + (std::uint64_t{1} << 20);
    const bool same = decoded->pixels == bench::makePicture(*kind, side).words;
    std::printf("| %s %u | %.2f | %.2f | %.2f | %.2f | %s%s%s |\n", bench::kindName(*kind), side,
                mib(fileBytes), mib(raster), mib(growth), mib(limit),
                growth <= limit ? "within" : "OVER", same ? "" : ", PICTURE DIFFERS",
                reset ? "" : ", peak not reset");
    return growth <= limit && same ? 0 : 1;
}
