#pragma once
// What the fuzz targets share: a check that stops the run with a message the
// fuzzer keeps beside the input, and the switch for faults that are known and
// being mended elsewhere.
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

namespace osv::fuzz {

// True when OSV_FUZZ_SKIP_KNOWN is set to anything but 0 (scripts/fuzz-all
// sets it, for the short runs in CI): a
// target then steps around the faults it already found and that are being
// mended, so that the run still looks for new ones. Each such place in a
// target names its fault and goes when the fault is mended.
inline bool skipKnownFaults() {
    static const bool skip = [] {
        const char* v = std::getenv("OSV_FUZZ_SKIP_KNOWN");
        return v && *v && *v != '0';
    }();
    return skip;
}

}  // namespace osv::fuzz
