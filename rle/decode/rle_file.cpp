// Reading a whole file for the codec, on the C++ standard library alone. The
// codec writes no files: the callers save its bytes (through safe_file/).
#include "rle_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// The name as the system takes it: in wide characters on Windows, where a
// narrow name would go through the code page and lose what it cannot show.
std::FILE* openForReading(const std::filesystem::path& path) {
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

// Offsets of 64 bits on every system: long, which std::fseek takes, has 32
// on Windows.
bool seekTo(std::FILE* file, std::uint64_t offset, int whence) {
#ifdef _WIN32
    return ::_fseeki64(file, static_cast<__int64>(offset), whence) == 0;
#else
    return ::fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

std::optional<std::uint64_t> position(std::FILE* file) {
#ifdef _WIN32
    const __int64 at = ::_ftelli64(file);
#else
    const off_t at = ::ftello(file);
#endif
    if (at < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

} // namespace

std::optional<FileBytes> FileBytes::from(std::FILE* file) {
    const auto start = position(file);
    if (!start || !seekTo(file, 0, SEEK_END))
        return std::nullopt;
    const auto end = position(file);
    if (!end || !seekTo(file, *start, SEEK_SET) || *end < *start)
        return std::nullopt;
    return FileBytes(file, *start, *end - *start);
}

std::size_t FileBytes::readAt(std::uint64_t offset, std::span<std::uint8_t> into) {
    if (!seekTo(file_, start_ + offset, SEEK_SET)) {
        failure_ = systemReason();
        return 0;
    }
    const std::size_t n = std::fread(into.data(), 1, into.size(), file_);
    if (n < into.size())
        failure_ = std::ferror(file_) ? systemReason() : std::string("the file ended early");
    return n;
}

Result<ByteBuffer> readWholeFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return Failure{Error::ReadFailed, "is a folder"};
    std::unique_ptr<std::FILE, FileCloser> f(openForReading(path));
    if (!f)
        return Failure{Error::ReadFailed, systemReason()};
    const auto hint = std::filesystem::file_size(path, ec);
    return readWholeFile(f.get(), ec ? 0 : static_cast<std::size_t>(hint));
}

namespace {

// Reads into `bytes` until the end of the file or until it holds `most`.
Result<ByteBuffer> readUpTo(std::FILE* file, ByteBuffer& bytes, std::size_t sizeHint,
                            std::uint64_t most) {
    // The size is a hint only: the file may change while it is read, so read
    // until the end whatever it said. One byte more than the hint lets the
    // first read meet the end; the bytes go straight into the buffer.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(sizeHint + 1, most)));
    for (;;) {
        if (bytes.size() >= most)
            return std::move(bytes);
        if (bytes.size() == bytes.capacity())
            bytes.reserve(
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() + 64 * 1024, most)));
        const std::size_t room = bytes.capacity() - bytes.size();
        const std::size_t n = std::fread(bytes.data() + bytes.size(), 1, room, file);
        bytes.resizeForOverwrite(bytes.size() + n);
        if (n < room) {
            if (std::ferror(file))
                return Failure{Error::ReadFailed, systemReason()};
            return std::move(bytes);
        }
    }
}

} // namespace

std::uint64_t usableFileSize(const RleHeader& h) {
    return kHeaderSize + 2 * std::uint64_t{h.colourCount} + h.gapLength + 64 * 1024 +
           7 * std::uint64_t{h.width} * h.height;
}

std::span<const std::uint8_t> usableBytes(std::span<const std::uint8_t> bytes) {
    const auto header = RleDecoder::readHeader(bytes);
    if (!header || bytes.size() <= usableFileSize(header.value()))
        return bytes;
    return bytes.first(static_cast<std::size_t>(usableFileSize(header.value())));
}

Result<ByteBuffer> readWholeFile(std::FILE* file, std::size_t sizeHint) {
    ByteBuffer bytes;
    return readUpTo(file, bytes, sizeHint, UINT64_MAX);
}

Result<ByteBuffer> readPictureFile(std::FILE* file, std::size_t sizeHint, DecodeLimits limits) {
    ByteBuffer bytes;
    auto head = readUpTo(file, bytes, kHeaderSize, kHeaderSize);
    if (!head)
        return head;
    bytes = std::move(head.value());
    const auto header = RleDecoder::readHeader(bytes);
    if (!header)
        return readUpTo(file, bytes, sizeHint, UINT64_MAX);
    if (std::uint64_t{header->width} * header->height > limits.maxPixels)
        return bytes;
    return readUpTo(file, bytes, sizeHint, usableFileSize(header.value()));
}

} // namespace tarvo::rle
