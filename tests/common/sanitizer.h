// Whether this build runs under AddressSanitizer: GCC says so with
// __SANITIZE_ADDRESS__, clang through __has_feature. Tests that limit the
// address space or compare resident sets skip under it, since it reserves
// shadow memory and keeps freed blocks in quarantine. Standard library only
// (the fuzzers use it too).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TARVO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVO_TEST_ASAN 1
#endif
#endif

namespace tarvo::test {

inline constexpr bool kUnderAddressSanitizer =
#if defined(TARVO_TEST_ASAN)
    true;
#else
    false;
#endif

} // namespace tarvo::test
