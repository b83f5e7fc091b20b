// A stand-in for libmonitor: records its loading and the password change's
// arguments.
#include <cstdarg>
#include <cstdint>

#include "password-provider/tests/fakes/fake_log.h"

namespace {

__attribute__((constructor)) void loaded() {
    fakeLog("load monitor");
}
__attribute__((destructor)) void unloaded() {
    fakeLog("unload monitor");
}

}  // namespace

extern "C" {

#ifndef OSV_FAKE_NO_CHANGE
__attribute__((visibility("default"))) void ChangeHVPassword(uint32_t owner, int32_t flag,
                                                             const char* oldPassword, int32_t reserved) {
    fakeLog("ChangeHVPassword %u %d %s %d", owner, flag, oldPassword ? "text" : "null", reserved);
}
#endif

// Present in both builds, so a missing ChangeHVPassword is not mistaken for
// a library that exports nothing.
__attribute__((visibility("default"))) int32_t GetScreenSaverStatus(void) {
    return 0;
}

}  // extern "C"
