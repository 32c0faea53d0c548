// Memory for large buffers (rasters, whole files, encoded files): blocks of
// kLargeBlock bytes or more are mapped on their own, 2 MiB-aligned, and the
// kernel is asked to back them with transparent huge pages. A program that
// opens one picture touches its buffers for the first time: with 4 KiB pages
// that is one page fault every 4 KiB (measured: 170 ms for 32 MiB on a
// virtual machine), with 2 MiB pages one every 2 MiB (3 ms). A block given
// back is kept for the next request it fits (up to kKeptBytes, and at most
// twice the most in use at once within the last kKeptWindow): a batch, the
// viewer's next picture or a long-lived host program's next file then finds
// its memory mapped and touched already, as glibc's heap does for smaller
// blocks, where a fresh mapping would have its pages faulted in and cleared
// by the kernel again. Smaller blocks, and every block where
// there is no mmap (Windows, or any system without the POSIX calls), come
// from operator new. A kernel without huge pages, or with them
// switched off, still gives the mapped memory in small pages: asking is not
// an error.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace tarvo::rle {

// The size of a transparent huge page on x86-64 and most arm64 kernels.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
// The smallest block that is mapped. A block smaller than a huge page can
// hold none of one, and a mapping costs two system calls, which pay for
// themselves only where they spare hundreds of faults. Below this the C++
// heap reuses memory that is already touched.
inline constexpr std::size_t kLargeBlock = kHugePage;
// The most that given-back mappings may hold together, and how many of them
// are kept: enough for the buffers of eight batch workers on pictures of
// 1920 x 1080.
inline constexpr std::size_t kKeptBytes = std::size_t{128} << 20;
inline constexpr std::size_t kKeptBlocks = 32;
inline constexpr std::chrono::milliseconds kKeptWindow{10000};

// Uninitialised memory for `bytes` bytes, aligned for any type (and to
// kHugePage when it is mapped); std::bad_alloc when there is none. 0 bytes
// give a pointer that freeBytes takes back.
void* allocateBytes(std::size_t bytes);
// Frees a block of allocateBytes or growBytes; `bytes` is the size it was
// allocated with.
void freeBytes(void* block, std::size_t bytes) noexcept;
// A block of `newBytes` (at least `oldBytes`) whose first `keep` bytes (at
// most `oldBytes`) are those of `block`, which it replaces. A mapped block
// grows in place where the addresses after it are free, and otherwise
// moves by remapping its pages (Linux), so its contents are not copied. On
// failure std::bad_alloc, and `block` stays as it was.
void* growBytes(void* block, std::size_t oldBytes, std::size_t keep, std::size_t newBytes);

namespace detail {

// The two ways of getting memory, for tests to reach each directly. Mapped
// exists where the system has mmap; the functions above use it there for
// large blocks, Plain everywhere else.
struct PlainMemory {
    static void* allocate(std::size_t bytes);
    static void free(void* block, std::size_t bytes) noexcept;
    static void* grow(void* block, std::size_t oldBytes, std::size_t keep, std::size_t newBytes);
};

struct MappedMemory {
    static bool available();
    // True when allocateBytes maps large blocks: where available(), except
    // under AddressSanitizer, which watches the heap's blocks to their last
    // byte but a mapping only to the end of its page.
    static bool usedForLargeBlocks();
    static void* allocate(std::size_t bytes);
    static void free(void* block, std::size_t bytes) noexcept;
    static void* grow(void* block, std::size_t oldBytes, std::size_t keep, std::size_t newBytes);
    // Whether blocks given back are kept for reuse (the default) or unmapped
    // at once; false also unmaps those kept now.
    static void keepGivenBack(bool keep);
    // What the blocks kept for reuse hold together now.
    static std::size_t keptBytes();
    // The window of kKeptWindow's bound, for tests that cannot wait for it.
    static void setKeptWindow(std::chrono::milliseconds window);
};

} // namespace detail

// An allocator on allocateBytes whose containers leave new elements
// uninitialised when no value is given: the decoder paints its raster
// without whitening it first and writing every pixel twice, and gives every
// pixel a value itself.
template <class T> struct UninitialisedAllocator {
    using value_type = T;
    UninitialisedAllocator() = default;
    template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(allocateBytes(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { freeBytes(p, n * sizeof(T)); }

    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U> bool operator==(const UninitialisedAllocator<U>&) const noexcept {
        return true;
    }
};

// A growable run of bytes on allocateBytes: std::vector's few calls that
// the codec needs, without zeroing what it adds (resizeForOverwrite) and
// growing without a copy (growBytes). Bytes can also be dropped from the
// front without moving the rest (dropFront): the encoder writes its stream
// first and the header and palette in front of it at the end.
class ByteBuffer {
public:
    using value_type = std::uint8_t;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer& other) : ByteBuffer() { assign(other.begin(), other.end()); }
    ByteBuffer(ByteBuffer&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)), front_(std::exchange(other.front_, 0)),
          size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}
    ByteBuffer& operator=(ByteBuffer other) noexcept {
        swap(other);
        return *this;
    }
    ~ByteBuffer() { freeBytes(block_, capacity_); }

    void swap(ByteBuffer& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(front_, other.front_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    std::uint8_t* data() { return block_ + front_; }
    const std::uint8_t* data() const { return block_ + front_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Bytes the buffer holds without growing, from data() on.
    std::size_t capacity() const { return capacity_ - front_; }

    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    std::uint8_t& operator[](std::size_t i) { return data()[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return data()[i]; }

    // A copy as a plain vector, for callers that keep one.
    operator std::vector<std::uint8_t>() const { return {begin(), end()}; }

    // Room for `bytes` bytes from data() on; the contents stay.
    void reserve(std::size_t bytes) {
        if (bytes > capacity())
            regrow(bytes);
    }
    // The size becomes `bytes`; bytes added are uninitialised.
    void resizeForOverwrite(std::size_t bytes) {
        reserve(bytes);
        size_ = bytes;
    }
    void clear() { size_ = 0; }
    // Forgets the first `bytes` bytes without moving the others.
    void dropFront(std::size_t bytes) {
        front_ += bytes;
        size_ -= bytes;
    }

    void assign(const std::uint8_t* first, const std::uint8_t* last) {
        const auto n = static_cast<std::size_t>(last - first);
        clear();
        resizeForOverwrite(n);
        if (n > 0)
            std::memcpy(data(), first, n);
    }

    friend bool operator==(const ByteBuffer& a, std::span<const std::uint8_t> b) {
        return a.size() == b.size() &&
               (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
    }
    friend bool operator==(const ByteBuffer& a, const std::vector<std::uint8_t>& b) {
        return a == std::span<const std::uint8_t>(b);
    }
    friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
        return a == std::span<const std::uint8_t>(b);
    }

private:
    // At least `bytes` from data() on, and at least half as much again as
    // now, so that a buffer grown a little at a time is grown a few times.
    void regrow(std::size_t bytes) {
        const std::size_t wanted = front_ + std::max(bytes, capacity() + capacity() / 2);
        if (block_ == nullptr) {
            block_ = static_cast<std::uint8_t*>(allocateBytes(wanted));
            capacity_ = wanted;
            return;
        }
        block_ = static_cast<std::uint8_t*>(growBytes(block_, capacity_, front_ + size_, wanted));
        capacity_ = wanted;
    }

    std::uint8_t* block_ = nullptr;
    std::size_t front_ = 0; // bytes dropped from the front
    std::size_t size_ = 0;
    std::size_t capacity_ = 0; // of the block, from its start
};

} // namespace tarvo::rle
