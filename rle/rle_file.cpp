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

Result<ByteBuffer> readWholeFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return Failure{Error::ReadFailed, "is a folder"};
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.string().c_str(), "rb"));
    if (!f)
        return Failure{Error::ReadFailed, systemReason()};
    const auto hint = std::filesystem::file_size(path, ec);
    return readWholeFile(f.get(), ec ? 0 : static_cast<std::size_t>(hint));
}

Result<ByteBuffer> readWholeFile(std::FILE* file, std::size_t sizeHint) {
    // The size is a hint only: the file may change while it is read, so read
    // until the end whatever it said. One byte more than the hint lets the
    // first read meet the end; the bytes go straight into the buffer.
    ByteBuffer bytes;
    bytes.reserve(sizeHint + 1);
    for (;;) {
        if (bytes.size() == bytes.capacity())
            bytes.reserve(bytes.size() + 64 * 1024);
        const std::size_t room = bytes.capacity() - bytes.size();
        const std::size_t n = std::fread(bytes.data() + bytes.size(), 1, room, file);
        bytes.resizeForOverwrite(bytes.size() + n);
        if (n < room) {
            if (std::ferror(file))
                return Failure{Error::ReadFailed, systemReason()};
            return bytes;
        }
    }
}

} // namespace tarvo::rle
