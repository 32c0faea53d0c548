// Reading picture files for the codec, on the C++ standard library alone:
// whole into memory, or a window at a time through FileBytes. The codec
// writes no files: the callers save its bytes.
#pragma once

#include "rle_decoder.h"
#include "rle_error.h"
#include "rle_memory.h"
#include "rle_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tarvo::rle {

// A picture file, read from where it stands: a compressed file only up to
// its usableFileSize, and only its 12 header bytes when it has more pixels
// than `limits` allow (its header tells so); every other file to its end.
// ReadFailed carries the system's reason.
Result<ByteBuffer> readPictureFile(std::FILE* file, std::size_t sizeHint, DecodeLimits limits);

// Reads a whole file into memory. ReadFailed carries the system's reason.
Result<ByteBuffer> readWholeFile(const std::filesystem::path& path);
// The same from an open file, from where it stands to its end; `sizeHint`,
// the size it is expected to have, sizes the buffer before the first read.
Result<ByteBuffer> readWholeFile(std::FILE* file, std::size_t sizeHint);

// An open file's bytes from where it stands to its end, read where a
// reader asks for them (detail::ByteReader reads a window at a time), so
// that a pass over a file of any size holds one window of it. Only for a
// file that can seek (a regular file); not for a pipe. The file stays the
// caller's and must stay open while this is used.
class FileBytes final : public detail::ByteSource {
public:
    // Nothing when the file cannot seek.
    static std::optional<FileBytes> from(std::FILE* file);

    // The bytes from the start to the end, as the file stood when this was
    // made. A file that shrinks afterwards reads as 0 where it lost bytes,
    // and the pass that read them says so (ReadFailed).
    std::uint64_t size() const { return size_; }

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> into) override;

    // Why the last read came short: the system's reason, or that the file
    // ended early.
    std::string failureReason() const override { return failure_; }

private:
    FileBytes(std::FILE* file, std::uint64_t start, std::uint64_t size)
        : file_(file), start_(start), size_(size) {}

    std::FILE* file_;
    std::uint64_t start_;
    std::uint64_t size_;
    std::string failure_;
};

} // namespace tarvo::rle
