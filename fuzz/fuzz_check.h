// What the fuzz targets share: a check that aborts with a message, so that a
// broken invariant is a crash to libFuzzer and a failure to the replay driver,
// in release builds too (assert would vanish under NDEBUG).
#pragma once

#include <cstdio>
#include <cstdlib>

#define TARVO_FUZZ_CHECK(cond)                                                                     \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
