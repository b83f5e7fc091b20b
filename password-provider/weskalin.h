#pragma once
// The password-provider plug-in libweskalin.so: lets the user change the
// system's password from the Passwords panel (platform/panel). Every call
// loads the security library and libmonitor from the product folder, uses
// them and frees them again, so nothing of the system stays in the host.
//
// The host finds the exports by name; ordinals are kept here for the record
// only: 1 PPChangePasswordHwnd, 2 PPGetPasswordStatus.
#include <stdint.h>

#define WESKALIN_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Shows libmonitor's password-change dialog for the current user, owned by
// `window` (the host's window handle). Always 0; nothing happens for window 0
// or when the product folder, a library or a function is missing or not to
// be trusted.
WESKALIN_API int32_t PPChangePasswordHwnd(uint32_t window);

// The host's status question: 1 for codes 1, 2 and 4, 2 for code 3, 0 for
// any other code.
WESKALIN_API int32_t PPGetPasswordStatus(int32_t code);

#ifdef __cplusplus
}
#endif
