// A plug-in for the library loader's tests: a few plain C exports.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) int32_t FixtureAdd(int32_t a, int32_t b) {
    return a + b;
}

__attribute__((visibility("default"))) int32_t _FixtureUnderscored(void) {
    return 7;
}

__attribute__((visibility("default"))) int32_t fixtureValue = 42;
}
