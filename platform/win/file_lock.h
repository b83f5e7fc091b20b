#pragma once
// The exclusive advisory lock (flock) of an open file, waited for a bounded
// time: a file that several processes append to or rewrite (the audit log,
// the boot audit file) is held by one of them at a time, and an opener that
// finds it held waits for the holder to let go rather than fail at once, yet
// never hangs behind a holder that does not.
#include <chrono>

#include "platform/win/export.h"

namespace osv::win {

// Takes the lock of the file open as `fd`, trying again after a pause that
// grows from 0.2 ms to 10 ms, for at most `wait`. False when the wait runs
// out or the lock cannot be had at all (a bad descriptor). The lock goes with
// the last descriptor of the open file.
OSV_WIN_API bool lockExclusive(int fd, std::chrono::milliseconds wait);

}  // namespace osv::win
