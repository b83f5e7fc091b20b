#pragma once
// The logon and screen-lock library libmonitor: the logon, screen-lock,
// validation and password-change dialogs, and the screen-saver calls. Every
// function works on the security library started in the calling process
// (KVXIntlInit before, KVXTerm after) and is called on the thread that runs
// the process's Qt event loop.
//
// Where it asks: in dialogs when the process shows windows on a display; with
// no display, the logon and the password change ask on the controlling
// terminal (the password not echoed) while the process is in its foreground,
// and nothing is asked otherwise.
#include <stdint.h>

#define MONITOR_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Asks for a user name and password until a user is logged on (non-zero) or
// the user cancels (0). A logon that needs a new password is logged on all
// the same and goes on to the password change. When this process's library
// already has a user, only that user's password is asked for.
MONITOR_API int32_t Logon(void);

// Puts up the screen lock and returns at once; the lock lives in the caller's
// event loop until the current user types the password. A call while the
// lock is up does nothing; so does a call with nobody logged on (nobody could
// unlock it).
MONITOR_API void LockScreen(void);

// The current user's password change. `owner` is the window the dialog
// belongs to (0 for none). Flag 0 offers to change later; flag 1 does not.
// With `oldPassword` given (zero-terminated) it is the old password and is not
// asked for. `reserved` is 0.
MONITOR_API void ChangeHVPassword(uint32_t owner, int32_t flag, const char* oldPassword, int32_t reserved);

// Non-zero while the screen lock is up.
MONITOR_API int32_t GetScreenSaverStatus(void);

// Switches the display server's own screen saver off, so that only the
// system's idle lock blanks the screen. Nothing without an X display.
MONITOR_API void TurnOffWinScrnSaver(void);

// After a resume: asks the current user to prove identity and returns only
// once the password was right. `window` is the caller's blank window that
// covers the desktop meanwhile. Returns at once with nobody logged on.
MONITOR_API void ValidateFromSuspend(uint32_t window);

#ifdef __cplusplus
}
#endif
