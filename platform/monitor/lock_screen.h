#pragma once
// The screen lock: one full-screen window in the caller's event loop that
// takes the keyboard and goes only when the current user's password is
// typed. The process has at most one.
#include <string>

namespace osv::monitor {

// Puts the lock up for `user`; nothing when one is up already.
void putUpLock(const std::string& user);
// Whether the lock is up.
bool lockIsUp();

}  // namespace osv::monitor
