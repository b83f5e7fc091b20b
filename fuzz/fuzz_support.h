#pragma once
// What the fuzz targets share: a check that stops the run with a message the
// fuzzer keeps beside the input.
#include <cstdio>
#include <cstdlib>

// Stops the run when a property of the code under test does not hold; the
// fuzzer saves the input as a crash.
#define OSV_FUZZ_CHECK(condition)                                                              \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
