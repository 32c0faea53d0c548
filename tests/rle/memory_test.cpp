// The codec's memory for large buffers: sizes on both sides of the mapping
// threshold, each way of getting memory on its own, growth that keeps the
// contents, and the buffer and allocator built on them.
#include "rle_decoder.h"
#include "rle_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tarvo::rle {
namespace {

using detail::MappedMemory;
using detail::PlainMemory;

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool alignedTo(const void* p, std::size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// Writes a pattern that differs from byte to byte and from block to block.
void fill(void* block, std::size_t bytes, std::uint8_t seed) {
    auto* p = static_cast<std::uint8_t*>(block);
    for (std::size_t i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 12));
}

// The first byte at which `block` departs from fill's pattern, or `bytes`.
std::size_t firstDifference(const void* block, std::size_t bytes, std::uint8_t seed) {
    const auto* p = static_cast<const std::uint8_t*>(block);
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != static_cast<std::uint8_t>(seed + i * 7 + (i >> 12)))
            return i;
    return bytes;
}

// The VmFlags line of the mapping holding `p`, from /proc/self/smaps; empty
// where there is none.
std::string mappingFlags(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

TEST(LargeMemory, EverySizeIsUsableAndAlignedOnBothSidesOfTheThreshold) {
    const std::size_t sizes[] = {
        0, 1, 4095, 4097, kLargeBlock - 1, kLargeBlock, kLargeBlock + 1, 3 * kHugePage + 123};
    for (const std::size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        void* block = allocateBytes(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(alignedTo(block, alignof(std::max_align_t)));
        if (bytes >= kLargeBlock && MappedMemory::usedForLargeBlocks()) {
            EXPECT_TRUE(alignedTo(block, kHugePage));
        }
        fill(block, bytes, static_cast<std::uint8_t>(bytes));
        EXPECT_EQ(firstDifference(block, bytes, static_cast<std::uint8_t>(bytes)), bytes);
        freeBytes(block, bytes);
    }
}

TEST(LargeMemory, GrowthKeepsTheContentsAcrossTheThreshold) {
    struct Case {
        std::size_t from, keep, to;
    };
    const Case cases[] = {
        {100, 100, 5000},                           // heap to heap
        {kLargeBlock - 16, 1000, kLargeBlock + 16}, // heap to a mapping, part kept
        {kLargeBlock, kLargeBlock, 5 * kMiB},       // mapping to a larger one
        {5 * kMiB, 5 * kMiB, 5 * kMiB + 1},         // by one byte
        {3 * kMiB, 3 * kMiB, 3 * kMiB},             // no growth at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        void* block = allocateBytes(c.from);
        fill(block, c.from, 3);
        block = growBytes(block, c.from, c.keep, c.to);
        EXPECT_EQ(firstDifference(block, c.keep, 3), c.keep);
        if (c.to >= kLargeBlock && MappedMemory::usedForLargeBlocks()) {
            EXPECT_TRUE(alignedTo(block, kHugePage));
        }
        fill(block, c.to, 4); // all of the grown block is writable
        freeBytes(block, c.to);
    }
}

// The fallback of systems without mmap, taken on its own: every size on the
// heap, growth by copying what is kept.
TEST(LargeMemory, PlainMemoryServesLargeBlocksToo) {
    void* block = PlainMemory::allocate(3 * kMiB);
    ASSERT_NE(block, nullptr);
    fill(block, 3 * kMiB, 9);
    block = PlainMemory::grow(block, 3 * kMiB, 2 * kMiB, 7 * kMiB);
    EXPECT_EQ(firstDifference(block, 2 * kMiB, 9), 2 * kMiB);
    fill(block, 7 * kMiB, 1);
    PlainMemory::free(block, 7 * kMiB);
    void* none = PlainMemory::allocate(0);
    EXPECT_NE(none, nullptr);
    PlainMemory::free(none, 0);
}

#if defined(__linux__)
TEST(LargeMemory, MappedBlocksAskForHugePages) {
    if (!MappedMemory::available() || ::access("/sys/kernel/mm/transparent_hugepage", F_OK) != 0)
        GTEST_SKIP() << "no mappings or no transparent huge pages here";
    void* block = MappedMemory::allocate(4 * kMiB);
    const std::string flags = mappingFlags(block);
    if (flags.empty()) {
        MappedMemory::free(block, 4 * kMiB);
        GTEST_SKIP() << "no /proc/self/smaps";
    }
    // "hg": the mapping is advised for huge pages.
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
    block = MappedMemory::grow(block, 4 * kMiB, 4 * kMiB, 12 * kMiB);
    const char* grownEnd = static_cast<const char*>(block) + 12 * kMiB - 1;
    EXPECT_NE(mappingFlags(grownEnd).find(" hg"), std::string::npos);
    MappedMemory::free(block, 12 * kMiB);
}
#endif

#if defined(__linux__) && defined(MAP_FIXED_NOREPLACE)
// A block whose next addresses are taken cannot grow in place: it moves,
// and its pages go with it.
TEST(LargeMemory, AMappedBlockThatCannotGrowInPlaceMovesWithItsContents) {
    const std::size_t bytes = 4 * kMiB;
    void* block = MappedMemory::allocate(bytes);
    fill(block, bytes, 5);
    const long page = ::sysconf(_SC_PAGESIZE);
    void* next = static_cast<char*>(block) + bytes;
    void* blocker = ::mmap(next, static_cast<std::size_t>(page), PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // Taken already by something else: the block cannot grow in place either.
    const bool placed = blocker == next;
    void* grown = MappedMemory::grow(block, bytes, bytes, 3 * bytes);
    EXPECT_NE(grown, block);
    EXPECT_TRUE(alignedTo(grown, kHugePage));
    EXPECT_EQ(firstDifference(grown, bytes, 5), bytes);
    fill(grown, 3 * bytes, 6);
    MappedMemory::free(grown, 3 * bytes);
    if (placed)
        ::munmap(blocker, static_cast<std::size_t>(page));
}
#endif

TEST(ByteBuffer, GrowsKeepingItsBytesAndDropsFromTheFrontInPlace) {
    ByteBuffer b;
    EXPECT_TRUE(b.empty());
    std::vector<std::uint8_t> expected;
    // Many small growths, through the threshold and past it.
    for (std::size_t step = 0; b.size() < 3 * kLargeBlock; ++step) {
        const std::size_t at = b.size();
        const std::size_t more = 4096 + step * 1531;
        b.resizeForOverwrite(at + more);
        for (std::size_t i = 0; i < more; ++i) {
            b[at + i] = static_cast<std::uint8_t>(at + i * 13);
            expected.push_back(b[at + i]);
        }
    }
    EXPECT_TRUE(b == expected);
    const std::uint8_t* const before = b.data();
    b.dropFront(1000);
    EXPECT_EQ(b.data(), before + 1000);
    EXPECT_TRUE(b == std::vector<std::uint8_t>(expected.begin() + 1000, expected.end()));
    // Growing after a drop keeps what is left.
    const std::size_t left = b.size();
    b.resizeForOverwrite(left + 5 * kMiB);
    EXPECT_EQ(0, std::memcmp(b.data(), expected.data() + 1000, left));

    const ByteBuffer copy = b;
    EXPECT_TRUE(copy == b);
    EXPECT_NE(copy.data(), b.data());
    const std::vector<std::uint8_t> plain = copy;
    EXPECT_EQ(plain.size(), b.size());
}

TEST(ByteBuffer, MovesWithoutCopying) {
    ByteBuffer a;
    a.resizeForOverwrite(kLargeBlock);
    fill(a.data(), a.size(), 2);
    const std::uint8_t* const data = a.data();
    ByteBuffer b = std::move(a);
    EXPECT_EQ(b.data(), data);
    EXPECT_EQ(firstDifference(b.data(), b.size(), 2), b.size());
    EXPECT_TRUE(a.empty());
    a = std::move(b);
    EXPECT_EQ(a.data(), data);
}

TEST(UninitialisedAllocator, ARasterLiesOnItsOwnMappingAndKeepsPixelsAsItGrows) {
    Raster raster;
    raster.resize(1000);
    for (std::size_t i = 0; i < raster.size(); ++i)
        raster[i] = static_cast<ColourWord>(i * 3);
    raster.resize(4096 * 1024); // 8 MiB: mapped
    if (MappedMemory::usedForLargeBlocks()) {
        EXPECT_TRUE(alignedTo(raster.data(), kHugePage));
    }
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(raster[i], static_cast<ColourWord>(i * 3)) << i;
    // A value given is a value kept.
    Raster white(kLargeBlock, kWhiteWord);
    EXPECT_EQ(std::count(white.begin(), white.end(), kWhiteWord),
              static_cast<std::ptrdiff_t>(kLargeBlock));
}

} // namespace
} // namespace tarvo::rle
