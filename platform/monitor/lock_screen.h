#pragma once
// The screen lock as the calling process keeps it: the screen itself is held
// by a small program of its own, osvlock (beside this library), which this
// process starts and, in its event loop, starts again at once whenever it
// dies before the right password was typed. The lock is marked in the
// machine root from the moment it is put up until it is unlocked; a killed
// caller leaves the holder up, and the caller's next start finds the mark.
// The process keeps at most one lock.
#include <string>

namespace osv::monitor {

// Puts up the lock for `user` (audited as a lock); nothing when one is up
// already.
void putUpLock(const std::string& user);
// Whether a lock is up (put up and not unlocked), held yet or not.
bool lockIsUp();
// Whether the screen is locked: a lock is up and its holder has taken
// keyboard and pointer.
bool lockHeld();

}  // namespace osv::monitor
