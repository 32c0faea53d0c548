// Fills every heap block handed out with a chosen byte, so that a result
// which depends on memory nobody wrote changes with the byte: decoding the
// same input under two bytes and comparing catches an undefined pixel.
// glibc's allocator does it itself (M_PERTURB); under AddressSanitizer its
// allocator replaces glibc's, and a malloc hook fills each block instead.
#pragma once

#include "sanitizer.h"

#include <cstddef>
#include <cstring>

#if defined(TARVO_TEST_ASAN)
// The sanitizer runtimes of both GCC and clang export this; GCC installs no
// header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarvo::heapfill {

#if defined(TARVO_TEST_ASAN)
inline volatile int fillByte = -1;

// Only blocks of the sanitizer's primary allocator: calloc clears those after
// the hook runs, while larger blocks are fresh mappings it does not clear
// again (and that hold zeros, the same for both fillings).
inline constexpr std::size_t kLargestFilled = std::size_t{64} * 1024;

inline void fillBlock(const volatile void* block, std::size_t size) {
    const int byte = fillByte;
    if (byte >= 0 && block && size <= kLargestFilled)
        std::memset(const_cast<void*>(block), byte, size);
}

// The runtime installs no malloc hook without a free hook.
inline void ignoreFree(const volatile void*) {
}
#endif

// From now on, fill new heap blocks with `byte` (glibc fills them with its
// complement; either way the two bytes give two fillings). False where this
// build has no way to, and a comparison then proves nothing.
inline bool set(int byte) {
#if defined(TARVO_TEST_ASAN)
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(fillBlock, ignoreFree) != 0;
    fillByte = byte;
    return installed;
#elif defined(__GLIBC__)
    return mallopt(M_PERTURB, byte) == 1;
#else
    (void)byte;
    return false;
#endif
}

} // namespace tarvo::heapfill
