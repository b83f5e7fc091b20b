#pragma once
// What the screen lock leaves in the machine root's private run/ folder, so
// that it outlives the processes that hold it:
// - "screen.locked", the mark: made when a lock is put up, removed only when
//   the right password was typed. An agent that starts and finds it locks
//   again.
// - "screen-lock.holder": a record lock on it is held by the process that
//   holds the screen, so that a new holder waits for one still up (and
//   finds whether it was unlocked meanwhile) instead of fighting it for
//   the grabs.
#include <filesystem>

#include "platform/monitor/monitor.h"

namespace osv::monitor {

MONITOR_API std::filesystem::path lockMarkPath();
MONITOR_API std::filesystem::path holderLockPath();

// Makes or removes the mark; false when it could not be made.
bool setLockMark(bool locked);

// Whether a lock was put up and not yet unlocked.
MONITOR_API bool screenLockMarked();

}  // namespace osv::monitor
