#pragma once
// The log file this process writes to.
#include <string>

namespace osv::trelmark {

// The path this process computed for the log ("Root" and "__AUDIT.OLG"),
// never one read from the shared section.
std::string ownLogPath();

}  // namespace osv::trelmark
