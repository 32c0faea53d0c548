// File I/O of the codec on the C++ standard library alone.
#include "rle_decoder.h"
#include "rle_encoder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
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

// A name beside `target` that no other file has: the standard library has no
// mkstemp, so try random suffixes with exclusive creation ("x" mode).
std::unique_ptr<std::FILE, FileCloser> createTemporary(const std::filesystem::path& target,
                                                       std::filesystem::path& tmp,
                                                       std::string& reason) {
    static std::atomic<std::uint64_t> counter{0};
    std::random_device rd;
    std::mt19937_64 rng(rd() ^ static_cast<std::uint64_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 16; ++attempt) {
        tmp = target;
        tmp += "." + std::to_string(rng() % 1000000007ULL) + "-" +
               std::to_string(counter.fetch_add(1)) + ".tmp";
        errno = 0;
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(tmp.string().c_str(), "wbx"));
        if (f)
            return f;
        if (errno != EEXIST)
            break;
    }
    reason = systemReason();
    return nullptr;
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

Result<std::size_t> writeFileAtomically(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return Failure{Error::WriteFailed, "is a folder"};
    // Write through a symbolic link to the file it names, as editors do.
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec)
            target = resolved;
    }

    std::filesystem::path tmp;
    std::string reason;
    auto f = createTemporary(target, tmp, reason);
    if (!f)
        return Failure{Error::WriteFailed, reason};

    auto fail = [&](std::string why) -> Result<std::size_t> {
        f.reset();
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return Failure{Error::WriteFailed, std::move(why)};
    };

    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return fail(systemReason());
    if (std::fflush(f.get()) != 0)
        return fail(systemReason());
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0) {
        const std::string why = systemReason();
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return Failure{Error::WriteFailed, why};
    }

    // Keep the permissions of the file being replaced.
    const auto status = std::filesystem::status(target, ec);
    if (!ec && std::filesystem::exists(status))
        std::filesystem::permissions(tmp, status.permissions(), ec);

    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return Failure{Error::WriteFailed, ec.message()};
    }
    return bytes.size();
}

} // namespace tarvo::rle
