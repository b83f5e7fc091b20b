#pragma once
// The logon and the password change asked on a terminal, for processes
// without a display.
#include <optional>

#include "platform/monitor/terminal.h"
#include "platform/win/secure_memory.h"

namespace osv::monitor {

// Non-zero once a user is logged on; 0 at the end of the input.
int terminalLogon(Terminal& terminal);
// The password change of the current user; `oldPassword` as the caller gave it.
void terminalChangePassword(Terminal& terminal, int flag,
                            const std::optional<win::SecureString>& oldPassword);

}  // namespace osv::monitor
