// The library's exported functions: each picks where to ask and runs the
// dialog, the terminal form or nothing.
#include <QApplication>
#include <QWidget>
#include <cstring>
#include <optional>
#include <string>

#include "platform/monitor/form_parts.h"
#include "platform/monitor/lock_screen.h"
#include "platform/monitor/logon_dialog.h"
#include "platform/monitor/monitor.h"
#include "platform/monitor/password_change_dialog.h"
#include "platform/monitor/prompt_place.h"
#include "platform/monitor/security_calls.h"
#include "platform/monitor/suspend_dialog.h"
#include "platform/monitor/terminal_flows.h"
#include "platform/monitor/x_screen_saver.h"
#include "platform/win/message_box.h"

namespace osv::monitor {
namespace {

// An empty `oldPassword` means that the form has to ask for it; a value means that it was handed
// over by the caller or typed at the logon just before.
void runPasswordChange(int flag, std::optional<win::SecureString> oldPassword) {
    switch (currentPromptPlace()) {
        case PromptPlace::Dialog: {
            // The dialog needs a name to work for, so with nobody logged on the user gets a
            // message instead of a form.
            const std::optional<std::string> user = currentUserName();
            if (!user) {
                tellUser(text(kNobodyLoggedOn), kChangeCaption);
                return;
            }
            PasswordChangeDialog dialog(*user, flag, std::move(oldPassword));
            dialog.runModal();
            return;
        }
        case PromptPlace::Terminal:
            // When no terminal can be opened, the call ends without asking anything.
            if (auto terminal = Terminal::open()) terminalChangePassword(*terminal, flag, oldPassword);
            return;
        case PromptPlace::Nowhere:
            return;
    }
}

int runLogon() {
    switch (currentPromptPlace()) {
        case PromptPlace::Dialog: {
            // The current user, if there is one, decides whether the dialog asks for a name or
            // just for that user's password.
            LogonDialog dialog(currentUserName());
            if (dialog.runModal() != win::kIdOk) return 0;
            // The typed password goes along so that it need not be typed twice. How the change
            // ends is not looked at: the logon stands and 1 is returned even if the password stays
            // the same.
            if (dialog.changeDue()) runPasswordChange(dialog.changeFlag(), dialog.typedPassword());
            return 1;
        }
        case PromptPlace::Terminal:
            if (auto terminal = Terminal::open()) return terminalLogon(*terminal);
            return 0;
        case PromptPlace::Nowhere:
            return 0;
    }
    // Reached only if the place is none of the three values handled above.
    return 0;
}

}  // namespace
}  // namespace osv::monitor

namespace monitor = osv::monitor;

extern "C" {

MONITOR_API int32_t Logon(void) {
    return monitor::runLogon();
}

MONITOR_API void LockScreen(void) {
    // Without a display there is no screen to lock.
    if (monitor::currentPromptPlace() != monitor::PromptPlace::Dialog) return;
    // A second call ends here, before the user is looked up; with no current user the next line
    // puts up nothing.
    if (monitor::lockIsUp()) return;
    if (const std::optional<std::string> user = monitor::currentUserName()) monitor::putUpLock(*user);
}

MONITOR_API void ChangeHVPassword(uint32_t /*owner*/, int32_t flag, const char* oldPassword,
                                  int32_t /*reserved*/) {
    std::optional<osv::win::SecureString> old;
    // Null leaves `old` empty, so the form asks; an empty string still makes a value. At most 256
    // bytes are read: of a 300-byte string the first 256 are passed on.
    if (oldPassword) old.emplace(oldPassword, strnlen(oldPassword, 256));
    monitor::runPasswordChange(flag, std::move(old));
}

MONITOR_API int32_t GetScreenSaverStatus(void) {
    // Asks for a held lock, not merely one put up: until the holder reports that it has the screen
    // this gives 0, though LockScreen already treats the lock as up.
    return monitor::lockHeld() ? 1 : 0;
}

MONITOR_API void TurnOffWinScrnSaver(void) {
    // Only where this process's own lock takes the saver's place.
    if (monitor::currentPromptPlace() != monitor::PromptPlace::Dialog) return;
    monitor::turnOffXScreenSaver();
}

MONITOR_API void ValidateFromSuspend(uint32_t /*window*/) {
    if (monitor::currentPromptPlace() != monitor::PromptPlace::Dialog) return;
    const std::optional<std::string> user = monitor::currentUserName();
    // Nobody could prove anything: there is nothing to wait for.
    if (!user) return;
    // One dialog object is run again each time it closes without a right password, so closing it
    // does not let the caller go on.
    monitor::SuspendDialog dialog(*user);
    while (!dialog.validated()) dialog.runModal();
}

}  // extern "C"
