#include "audit-log-library/log_protection.h"

namespace osv::trelmark {

// The driver client is not linked in yet: every call behaves as with no
// driver present.
void liftLogProtection(const std::string&) {}
void restoreLogProtection(const std::string&) {}

}  // namespace osv::trelmark
