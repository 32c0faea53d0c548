// Large blocks on their own mappings with transparent huge pages. The
// standard library has no way to ask for huge pages, hence mmap and madvise
// where the system has them.
#include "rle_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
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

// A mapping's length: whole small pages, and a whole huge page at the end
// where the last one would be half full or more. A tail of less than half a
// huge page stays in small pages and costs only what it uses; a longer one
// (a 1920 x 1080 raster is 1.98 huge pages) would cost hundreds of small-page
// faults at every first touch, where one huge page costs one.
std::size_t mappedLength(std::size_t bytes) {
    const std::size_t page = pageSize();
    if (bytes > SIZE_MAX - kHugePage)
        throw std::bad_alloc();
    std::size_t length = (bytes + page - 1) / page * page;
    const std::size_t tail = length % kHugePage;
    if (tail >= kHugePage / 2)
        length += kHugePage - tail;
    return length;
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

// The mappings in use and a few given back, kept for the next request they
// fit. Making a mapping costs its first touches: a fault per page and the
// kernel clearing every page, about as long as decoding into it. A batch,
// the viewer's next picture or a host program's next thumbnail asks for
// blocks of the sizes it gave back a moment ago; reusing them is what glibc's
// heap does for smaller blocks. The cache is bounded (kKeptBytes, at most
// twice the most in use at once within the last kKeptWindow, kKeptBlocks
// mappings) so that a long-lived program keeps at most about twice what its
// recent pictures needed. One lock for the process: it is taken a few times
// per large block, each time for a look at a short list and a hash table.
class MappingCache {
public:
    static MappingCache& instance() {
        // Never destroyed: blocks may come back from threads (a host
        // program's) that outlive the static destructors.
        static MappingCache* const cache = [] {
            auto* c = new MappingCache;
            // A host program that forks while another thread holds the lock
            // would leave its child a lock no one releases: held across the
            // fork, as glibc does with its heap's, and released on both sides.
#ifndef __EMSCRIPTEN__
            ::pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                             [] { instance().mutex_.unlock(); });
#endif
            return c;
        }();
        return *cache;
    }

    // A block of at least `length` bytes (a mappedLength), given back
    // earlier or mapped now.
    void* take(std::size_t length) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // The smallest that fits, unless it is more than four times as
            // large: a small request would keep a large block from the
            // requests it suits. Up to that its pages cost nothing more
            // (they are touched already), and a buffer that grows as it is
            // written (an encoder's output) finds the size it reached the
            // last time.
            std::size_t best = cached_.size();
            for (std::size_t i = 0; i < cached_.size(); ++i) {
                const std::size_t have = cached_[i].length;
                if (have >= length && have / 4 <= length &&
                    (best == cached_.size() || have < cached_[best].length))
                    best = i;
            }
            if (best < cached_.size()) {
                const Mapping m = cached_[best];
                cached_.erase(cached_.begin() + static_cast<std::ptrdiff_t>(best));
                cachedBytes_ -= m.length;
                live_.emplace(m.block, m.length);
                liveBytes_ += m.length;
                notePeak();
                return m.block;
            }
        }
        void* block = mapFresh(length);
        adviseHugePages(block, length);
        record(block, length);
        return block;
    }

    // New address space; where there is none (a limit on the address space,
    // or the system out of memory), the kept blocks are given back to the
    // system first and the mapping is tried again.
    void* mapFresh(std::size_t length) {
        try {
            return mapAligned(length);
        } catch (const std::bad_alloc&) {
            if (!releaseKept())
                throw;
        }
        return mapAligned(length);
    }

    // The length of a block in use; `fallback` for one not made here.
    std::size_t lengthOf(void* block, std::size_t fallback) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = live_.find(block);
        return it == live_.end() ? fallback : it->second;
    }

    // A block in use now has another address or length (it grew).
    void moved(void* from, void* to, std::size_t length) {
        const std::lock_guard<std::mutex> lock(mutex_);
        forget(from);
        live_.emplace(to, length);
        liveBytes_ += length;
        notePeak();
    }

    void record(void* block, std::size_t length) {
        const std::lock_guard<std::mutex> lock(mutex_);
        live_.emplace(block, length);
        liveBytes_ += length;
        notePeak();
    }

    // Keeps the block for a later request, giving back the oldest kept ones
    // where the bound would be passed, or the block itself where it alone
    // passes it.
    void give(void* block, std::size_t fallback) {
        std::vector<Mapping> release;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            notePeak();
            const std::size_t length = forget(block, fallback);
            const std::size_t limit =
                reuse_ ? std::min(kKeptBytes, 2 * std::max(peak_, length)) : 0;
            if (length > limit) {
                release.push_back({block, length});
            } else {
                while (!cached_.empty() &&
                       (cachedBytes_ + length > limit || cached_.size() >= kKeptBlocks)) {
                    release.push_back(cached_.front());
                    cachedBytes_ -= cached_.front().length;
                    cached_.erase(cached_.begin());
                }
                cached_.push_back({block, length});
                cachedBytes_ += length;
            }
        }
        // Outside the lock: unmapping a large block takes a while.
        for (const Mapping& m : release)
            ::munmap(m.block, m.length);
    }

    // Whether given-back blocks are kept (the default) or unmapped at once.
    void setReuse(bool reuse) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            reuse_ = reuse;
        }
        if (!reuse)
            releaseKept();
    }

    // Unmaps every kept block; whether there was any.
    bool releaseKept() {
        std::vector<Mapping> release;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            release.swap(cached_);
            cachedBytes_ = 0;
        }
        for (const Mapping& m : release)
            ::munmap(m.block, m.length);
        return !release.empty();
    }

    void setWindow(std::chrono::milliseconds window) {
        const std::lock_guard<std::mutex> lock(mutex_);
        window_ = window;
        peak_ = liveBytes_;
        peakAt_ = std::chrono::steady_clock::now();
    }

    std::size_t cachedBytes() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return cachedBytes_;
    }

private:
    struct Mapping {
        void* block;
        std::size_t length;
    };

    // The most in use at once within the last window_ (or since the window
    // before it began): what the kept blocks may hold twice. A window, not
    // the moment, so that a picture of another size between two of the same
    // does not give back what the next one needs, as in a folder of mixed
    // sizes; a program whose pictures got smaller keeps less from the next
    // block it gives back once the window has passed.
    void notePeak() {
        const auto now = std::chrono::steady_clock::now();
        if (liveBytes_ >= peak_ || now - peakAt_ > window_) {
            peak_ = liveBytes_;
            peakAt_ = now;
        }
    }

    // Drops a block from those in use; its length.
    std::size_t forget(void* block, std::size_t fallback = 0) {
        const auto it = live_.find(block);
        if (it == live_.end())
            return fallback;
        const std::size_t length = it->second;
        liveBytes_ -= length;
        live_.erase(it);
        return length;
    }

    std::mutex mutex_;
    std::unordered_map<void*, std::size_t> live_;
    std::size_t liveBytes_ = 0;
    std::vector<Mapping> cached_; // oldest first
    std::size_t cachedBytes_ = 0;
    bool reuse_ = true;
    std::size_t peak_ = 0;
    std::chrono::steady_clock::time_point peakAt_{};
    std::chrono::milliseconds window_ = kKeptWindow;
};

} // namespace

bool MappedMemory::available() {
    return true;
}

void* MappedMemory::allocate(std::size_t bytes) {
    return MappingCache::instance().take(mappedLength(std::max<std::size_t>(bytes, 1)));
}

void MappedMemory::free(void* block, std::size_t bytes) noexcept {
    if (block != nullptr)
        MappingCache::instance().give(block, mappedLength(std::max<std::size_t>(bytes, 1)));
}

void* MappedMemory::grow(void* block, std::size_t oldBytes, std::size_t keep,
                         std::size_t newBytes) {
    MappingCache& cache = MappingCache::instance();
    const std::size_t oldLength =
        cache.lengthOf(block, mappedLength(std::max<std::size_t>(oldBytes, 1)));
    const std::size_t newLength = mappedLength(newBytes);
    if (newLength <= oldLength)
        return block;
#if defined(__linux__) && defined(MREMAP_MAYMOVE) && defined(MREMAP_FIXED)
    (void)keep;
    // In place, when the addresses after the block are free.
    if (::mremap(block, oldLength, newLength, 0) != MAP_FAILED) {
        adviseHugePages(block, newLength);
        cache.moved(block, block, newLength);
        return block;
    }
    // Elsewhere: the pages move to a new aligned range as they are, huge
    // ones included, without a copy.
    void* target = cache.mapFresh(newLength);
    if (::mremap(block, oldLength, oldLength, MREMAP_MAYMOVE | MREMAP_FIXED, target) ==
        MAP_FAILED) {
        ::munmap(target, newLength);
        throw std::bad_alloc();
    }
    adviseHugePages(target, newLength);
    cache.moved(block, target, newLength);
    return target;
#else
    void* grown = allocate(newBytes);
    if (keep > 0)
        std::memcpy(grown, block, keep);
    free(block, oldBytes);
    return grown;
#endif
}

void MappedMemory::keepGivenBack(bool keep) {
    MappingCache::instance().setReuse(keep);
}

std::size_t MappedMemory::keptBytes() {
    return MappingCache::instance().cachedBytes();
}

void MappedMemory::setKeptWindow(std::chrono::milliseconds window) {
    MappingCache::instance().setWindow(window);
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

void MappedMemory::keepGivenBack(bool) {
}

std::size_t MappedMemory::keptBytes() {
    return 0;
}

void MappedMemory::setKeptWindow(std::chrono::milliseconds) {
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

// TARVO_LARGE_BLOCKS picks where large blocks come from, for comparisons
// (the benchmarks run the same program each way): "heap", operator new like
// every other block; "fresh", a mapping of their own each, unmapped when
// given back; anything else, mappings kept for reuse. MALLOC_PERTURB_, which
// has glibc fill its blocks as they are handed out, has every mapped block
// filled the same way (with the byte's complement): a test that converts
// the same files with two such bytes then sees any pixel left unwritten,
// whether its memory was new or held another picture before.
struct LargeBlocks {
    bool mapped = false;
    int fill = -1; // the byte every mapped block is filled with, or none
};

const LargeBlocks& largeBlocks() {
    static const LargeBlocks settings = [] {
        LargeBlocks s;
        const char* source = std::getenv("TARVO_LARGE_BLOCKS");
        const std::string_view how = source ? source : "";
        s.mapped = MappedMemory::usedForLargeBlocks() && how != "heap";
        if (s.mapped && how == "fresh")
            MappedMemory::keepGivenBack(false);
        if (const char* perturb = std::getenv("MALLOC_PERTURB_")) {
            const int byte = std::atoi(perturb) & 0xFF;
            if (byte != 0)
                s.fill = byte ^ 0xFF;
        }
        return s;
    }();
    return settings;
}

bool mapped(std::size_t bytes) {
    return bytes >= kLargeBlock && largeBlocks().mapped;
}

void* allocateMapped(std::size_t bytes) {
    void* block = MappedMemory::allocate(bytes);
    if (largeBlocks().fill >= 0)
        std::memset(block, largeBlocks().fill, bytes);
    return block;
}

} // namespace

void* allocateBytes(std::size_t bytes) {
    return mapped(bytes) ? allocateMapped(bytes) : PlainMemory::allocate(bytes);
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
    void* grown = allocateMapped(newBytes);
    if (keep > 0)
        std::memcpy(grown, block, keep);
    PlainMemory::free(block, oldBytes);
    return grown;
}

} // namespace tarvo::rle
