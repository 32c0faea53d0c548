// The codec's memory for large buffers: sizes on both sides of the mapping
// threshold, each way of getting memory on its own, growth that keeps the
// contents, the reuse of blocks given back and its bound, and the buffer and
// allocator built on them.
#include "rle_decoder.h"
#include "rle_encoder.h"
#include "rle_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

#if defined(__linux__)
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
#endif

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
    // A new mapping of just that size, not a larger kept one.
    MappedMemory::keepGivenBack(false);
    MappedMemory::keepGivenBack(true);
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

// Starts from no kept blocks, and keeps given-back ones again at the end.
class KeptMappings : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MappedMemory::usedForLargeBlocks())
            GTEST_SKIP() << "large blocks come from the heap in this build";
        MappedMemory::keepGivenBack(false);
        MappedMemory::keepGivenBack(true);
    }
    void TearDown() override {
        MappedMemory::keepGivenBack(true);
        MappedMemory::setKeptWindow(kKeptWindow);
    }
};

// A block given back serves the next request it fits, and only one it
// fits without holding much more than is asked for.
TEST_F(KeptMappings, AGivenBackBlockServesTheNextRequestItFits) {
    struct Case {
        const char* what;
        std::size_t given, asked;
        bool reused;
    };
    constexpr std::size_t raster1080 = std::size_t{1920} * 1080 * 2; // 1.98 huge pages
    const Case cases[] = {
        {"the same size again", 6 * kMiB, 6 * kMiB, true},
        {"a little less", 6 * kMiB, 5 * kMiB, true},
        // Its tail is rounded up to a whole huge page, so it holds two.
        {"a 1920 x 1080 raster, then two huge pages", raster1080, 2 * kHugePage, true},
        {"more than it holds", 4 * kMiB, 4 * kMiB + 1, false},
        {"a quarter of it", 16 * kMiB, 4 * kMiB, true},
        {"less than a quarter of it", 16 * kMiB, 5 * kMiB / 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MappedMemory::keepGivenBack(false);
        MappedMemory::keepGivenBack(true);
        void* first = allocateBytes(c.given);
        fill(first, c.given, 1);
        freeBytes(first, c.given);
        void* second = allocateBytes(c.asked);
        EXPECT_EQ(second == first, c.reused);
        fill(second, c.asked, 2); // all of what was asked for is there
        EXPECT_EQ(firstDifference(second, c.asked, 2), c.asked);
        freeBytes(second, c.asked);
    }
    // Not kept when keeping is off: the next block is a new mapping.
    MappedMemory::keepGivenBack(false);
    void* first = allocateBytes(6 * kMiB);
    freeBytes(first, 6 * kMiB);
    EXPECT_EQ(MappedMemory::keptBytes(), 0u);
}

#if defined(__linux__)
// The process's mapped address space (VmSize), in bytes.
std::int64_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoll(line.substr(7)) * 1024;
    return 0;
}

// A batch of 1,000 pictures of mixed sizes, decoded one after the other
// with the one before still held (as the viewer holds the shown picture
// while it reads the next): the address space beyond the pictures held
// stays within what may be kept, and once all are gone, after the window of
// the bound (shortened here), within twice the last one. Kept without a
// bound, the blocks of the six sizes would hold some 70 MiB at the end.
TEST_F(KeptMappings, ABatchOfMixedSizesKeepsTheMappedMemoryBounded) {
    struct Size {
        std::uint16_t width, height;
    };
    // Each about 1.6 times the one before: none fits another's block.
    const Size sizes[] = {{1366, 1000}, {1920, 1080}, {2560, 1400},
                          {3000, 1900}, {3840, 2300}, {4096, 3500}};
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<std::vector<ColourWord>> expected;
    for (const Size& s : sizes) {
        // Bands of a few colours, a new one every 37 rows.
        std::vector<ColourWord> words(std::size_t{s.width} * s.height);
        for (std::size_t y = 0; y < s.height; ++y)
            std::fill_n(words.begin() + static_cast<std::ptrdiff_t>(y * s.width), s.width,
                        static_cast<ColourWord>(0x0841 * (y / 37 % 7 + 1)));
        auto encoded = RleEncoder::encode(WordView{s.width, s.height, words.data(), s.width});
        ASSERT_TRUE(encoded.ok());
        files.emplace_back(encoded->bytes.begin(), encoded->bytes.end());
        expected.push_back(std::move(words));
    }
    // Mostly the smaller sizes, as in a folder of screenshots; the last
    // picture is one of the smallest.
    const int order[] = {0, 1, 1, 2, 0, 1, 3, 1, 2, 4, 1, 0, 5};
    const auto window = std::chrono::milliseconds(200);
    MappedMemory::setKeptWindow(window);
    const std::int64_t before = mappedBytes();
    ASSERT_GT(before, 0) << "no /proc/self/status";
    const RleDecoder decoder;
    DecodedImage held;
    std::int64_t worstBeyond = 0;
    for (int i = 0; i < 1000; ++i) {
        const int k = order[static_cast<std::size_t>(i) % std::size(order)];
        auto decoded = decoder.decode(files[static_cast<std::size_t>(k)]);
        ASSERT_TRUE(decoded.ok()) << i;
        if (i % 97 == 0) {
            ASSERT_TRUE(decoded->pixels == expected[static_cast<std::size_t>(k)]) << i;
        }
        const auto inUse =
            static_cast<std::int64_t>((decoded->pixels.size() + held.pixels.size()) * 2);
        worstBeyond = std::max(worstBeyond, mappedBytes() - before - inUse);
        held = std::move(decoded).value();
    }
    const auto last = static_cast<std::int64_t>(held.pixels.size() * 2);
    std::this_thread::sleep_for(window + window);
    held = DecodedImage{};
    const std::int64_t after = mappedBytes() - before;
    // Slack for the heap and the rounding of each block to huge pages.
    const std::int64_t slack = 16 * kMiB;
    EXPECT_LE(worstBeyond, static_cast<std::int64_t>(kKeptBytes) + slack);
    EXPECT_LE(after, 2 * last + slack);
}

// Near a limit on the address space, blocks kept for reuse make way for a
// new one that none of them fits: in a child process, whose limit is set just
// above what it has mapped with a 24 MiB block kept.
TEST_F(KeptMappings, KeptBlocksMakeWayWhereTheAddressSpaceRunsOut) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        freeBytes(allocateBytes(24 * kMiB), 24 * kMiB);
        const rlimit limit{static_cast<rlim_t>(mappedBytes()) + 12 * kMiB,
                           static_cast<rlim_t>(mappedBytes()) + 12 * kMiB};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(2);
        try {
            void* block = allocateBytes(12 * kMiB);
            fill(block, 12 * kMiB, 8);
            ::_exit(0);
        } catch (const std::bad_alloc&) {
            ::_exit(1);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no memory for the new block, 2: no limit set";
}
#endif

// Threads taking and giving back blocks at once never share one: each marks
// every page of its block and finds its own marks there afterwards.
TEST_F(KeptMappings, ThreadsNeverShareABlock) {
    constexpr int kThreads = 4;
    std::vector<std::size_t> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 300; ++i) {
                const std::size_t bytes = (2 + static_cast<std::size_t>((i * 5 + t) % 7)) * kMiB;
                auto* block = static_cast<std::uint64_t*>(allocateBytes(bytes));
                const std::uint64_t mark = std::uint64_t{static_cast<std::uint32_t>(t)} << 32 |
                                           static_cast<std::uint32_t>(i);
                const std::size_t step = 4096 / sizeof(std::uint64_t);
                const std::size_t words = bytes / sizeof(std::uint64_t);
                for (std::size_t w = 0; w < words; w += step)
                    block[w] = mark;
                std::this_thread::yield();
                for (std::size_t w = 0; w < words; w += step)
                    wrong[static_cast<std::size_t>(t)] += block[w] != mark;
                freeBytes(block, bytes);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0u) << "thread " << t;
}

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
