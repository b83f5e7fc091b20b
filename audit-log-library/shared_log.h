#pragma once
// The log file every process of the machine writes to.
#include <string>

namespace osv::trelmark {

// The log path kept in the shared section.
std::string sharedLogPath();

}  // namespace osv::trelmark
