#pragma once
// The driver keeps other programs away from the audit log; the library lifts
// that guard around its own opening of the file and restores it afterwards.
// Without a driver these calls fail quietly and the log is used all the same.
#include <string>

namespace osv::trelmark {

void liftLogProtection(const std::string& path);
void restoreLogProtection(const std::string& path);

}  // namespace osv::trelmark
