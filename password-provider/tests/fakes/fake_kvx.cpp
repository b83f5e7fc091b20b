// A stand-in for the security library: records its loading, its start and
// its stop, and whether the stop got the block the start did.
#include <cstdarg>
#include <cstdint>

#include "password-provider/tests/fakes/fake_log.h"
#include "security-library/kvx.h"

namespace {

const tdKVXVALIDATE* startBlock = nullptr;

__attribute__((constructor)) void loaded() {
    fakeLog("load kvx");
}
__attribute__((destructor)) void unloaded() {
    fakeLog("unload kvx");
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t KVXIntlInit(int16_t mode, tdKVXVALIDATE* status) {
    startBlock = status;
    fakeLog("KVXIntlInit %d %s", mode, status ? "block" : "null");
    return 1;
}

#ifndef OSV_FAKE_NO_TERM
__attribute__((visibility("default"))) int32_t KVXTerm(tdKVXVALIDATE* status) {
    fakeLog("KVXTerm %s", status && status == startBlock ? "same-block" : "other-block");
    return 1;
}
#endif

}  // extern "C"
