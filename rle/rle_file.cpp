// Reading a whole file for the codec, on the C++ standard library alone. The
// codec writes no files: the callers save its bytes (imageio through QSaveFile).
#include "rle_decoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace tarvo::rle {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f)
            std::fclose(f);
    }
};

std::string systemReason() {
    return std::strerror(errno);
}

} // namespace

Result<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return Failure{Error::ReadFailed, "is a folder"};
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.string().c_str(), "rb"));
    if (!f)
        return Failure{Error::ReadFailed, systemReason()};
    std::vector<std::uint8_t> bytes;
    // The size is a hint only: the file may change while it is read, so read
    // until the end whatever it said.
    const auto hint = std::filesystem::file_size(path, ec);
    if (!ec)
        bytes.reserve(static_cast<std::size_t>(hint));
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk) {
            if (std::ferror(f.get()))
                return Failure{Error::ReadFailed, systemReason()};
            break;
        }
    }
    return bytes;
}

} // namespace tarvo::rle
