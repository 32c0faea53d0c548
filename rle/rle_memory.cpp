// Large blocks on their own mappings with transparent huge pages. The
// standard library has no way to ask for huge pages, hence mmap and madvise
// where the system has them.
#include "rle_memory.h"

#include <algorithm>
#include <cstdlib>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#endif
// WebAssembly (emscripten) has one linear memory and no pages to map or
// huge pages to ask for: its mmap hands out heap memory and zeroes it, and
// with the 2 MiB alignment asked for here the memory grew by a raster at
// every decode (36 MB for each 4096 x 4096 picture, measured under Node),
// each growth touching fresh memory. There the heap serves every block.
#if defined(MAP_ANONYMOUS) && !defined(__APPLE__) && !defined(__EMSCRIPTEN__)
#define TARVO_MAPPED_MEMORY 1
#endif

namespace tarvo::rle {

namespace detail {

void* PlainMemory::allocate(std::size_t bytes) {
    return ::operator new(std::max<std::size_t>(bytes, 1));
}

void PlainMemory::free(void* block, std::size_t) noexcept {
    ::operator delete(block);
}

void* PlainMemory::grow(void* block, std::size_t, std::size_t keep, std::size_t newBytes) {
    void* grown = allocate(newBytes);
    if (keep > 0)
        std::memcpy(grown, block, keep);
    free(block, 0);
    return grown;
}

#ifdef TARVO_MAPPED_MEMORY

namespace {

std::size_t pageSize() {
    static const std::size_t size = [] {
        const long s = ::sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
    }();
    return size;
}

// A mapping's length: whole small pages. The last, partial huge page of a
// block is then in small pages and costs only what it uses.
std::size_t mappedLength(std::size_t bytes) {
    const std::size_t page = pageSize();
    if (bytes > SIZE_MAX - page)
        throw std::bad_alloc();
    return (bytes + page - 1) / page * page;
}

// Huge pages for the whole huge pages of [block, block + length). A kernel
// without them (or with them switched off) answers EINVAL: the memory stays
// in small pages, which is no failure.
void adviseHugePages(void* block, std::size_t length) {
#ifdef MADV_HUGEPAGE
    ::madvise(block, length, MADV_HUGEPAGE);
#else
    (void)block;
    (void)length;
#endif
}

// `length` bytes of fresh address space starting at a multiple of
// kHugePage: a mapping larger by one huge page, cut down at both ends.
void* mapAligned(std::size_t length) {
    if (length > SIZE_MAX - kHugePage)
        throw std::bad_alloc();
    const std::size_t reserved = length + kHugePage;
    void* raw =
        ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = reserved - head - length;
    if (head > 0)
        ::munmap(raw, head);
    if (tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    return reinterpret_cast<void*>(aligned);
}

} // namespace

bool MappedMemory::available() {
    return true;
}

void* MappedMemory::allocate(std::size_t bytes) {
    const std::size_t length = mappedLength(std::max<std::size_t>(bytes, 1));
    void* block = mapAligned(length);
    adviseHugePages(block, length);
    return block;
}

void MappedMemory::free(void* block, std::size_t bytes) noexcept {
    if (block != nullptr)
        ::munmap(block, mappedLength(std::max<std::size_t>(bytes, 1)));
}

void* MappedMemory::grow(void* block, std::size_t oldBytes, std::size_t keep,
                         std::size_t newBytes) {
    const std::size_t oldLength = mappedLength(std::max<std::size_t>(oldBytes, 1));
    const std::size_t newLength = mappedLength(newBytes);
    if (newLength <= oldLength)
        return block;
#if defined(__linux__) && defined(MREMAP_MAYMOVE) && defined(MREMAP_FIXED)
    (void)keep;
    // In place, when the addresses after the block are free.
    if (::mremap(block, oldLength, newLength, 0) != MAP_FAILED) {
        adviseHugePages(block, newLength);
        return block;
    }
    // Elsewhere: the pages move to a new aligned range as they are, huge
    // ones included, without a copy.
    void* target = mapAligned(newLength);
    if (::mremap(block, oldLength, oldLength, MREMAP_MAYMOVE | MREMAP_FIXED, target) ==
        MAP_FAILED) {
        ::munmap(target, newLength);
        throw std::bad_alloc();
    }
    adviseHugePages(target, newLength);
    return target;
#else
    void* grown = allocate(newBytes);
    if (keep > 0)
        std::memcpy(grown, block, keep);
    free(block, oldBytes);
    return grown;
#endif
}

#else // no mmap: the plain heap for every block

bool MappedMemory::available() {
    return false;
}

void* MappedMemory::allocate(std::size_t bytes) {
    return PlainMemory::allocate(bytes);
}

void MappedMemory::free(void* block, std::size_t bytes) noexcept {
    PlainMemory::free(block, bytes);
}

void* MappedMemory::grow(void* block, std::size_t oldBytes, std::size_t keep,
                         std::size_t newBytes) {
    return PlainMemory::grow(block, oldBytes, keep, newBytes);
}

#endif

bool MappedMemory::usedForLargeBlocks() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return available();
#endif
#else
    return available();
#endif
}

} // namespace detail

using detail::MappedMemory;
using detail::PlainMemory;

namespace {

bool mapped(std::size_t bytes) {
    static const bool used = MappedMemory::usedForLargeBlocks();
    return used && bytes >= kLargeBlock;
}

} // namespace

void* allocateBytes(std::size_t bytes) {
    return mapped(bytes) ? MappedMemory::allocate(bytes) : PlainMemory::allocate(bytes);
}

void freeBytes(void* block, std::size_t bytes) noexcept {
    if (mapped(bytes))
        MappedMemory::free(block, bytes);
    else
        PlainMemory::free(block, bytes);
}

void* growBytes(void* block, std::size_t oldBytes, std::size_t keep, std::size_t newBytes) {
    keep = std::min(keep, oldBytes);
    if (mapped(oldBytes))
        return MappedMemory::grow(block, oldBytes, keep, newBytes);
    if (!mapped(newBytes))
        return PlainMemory::grow(block, oldBytes, keep, newBytes);
    // From the heap to a mapping.
    void* grown = MappedMemory::allocate(newBytes);
    if (keep > 0)
        std::memcpy(grown, block, keep);
    PlainMemory::free(block, oldBytes);
    return grown;
}

} // namespace tarvo::rle
