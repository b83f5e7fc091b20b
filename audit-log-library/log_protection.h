#pragma once
// The driver keeps other programs away from the audit log; the library lifts
// that guard around its own opening of the file and restores it afterwards.
// Without a driver these calls fail quietly and the log is used all the same.
#include <string>

namespace osv::trelmark {

void liftLogProtection(const std::string& path);
void restoreLogProtection(const std::string& path);

// From now on the two calls above do nothing. Used while the process exits:
// by then the driver client's per-thread state is gone, so the last writes of
// the log go without lifting the guard (the driver drops a process's lifts
// when it ends anyway).
void forgoLogProtection();

}  // namespace osv::trelmark
