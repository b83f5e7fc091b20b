#pragma once
// A machine root installed as a workstation: the primary user "Owner",
// auditing on, the enterprise databases in the given folder.
#include <string>

namespace osv::helpers::testing {

// Installs the workstation of the current machine root in this process, with
// a kernel of its own that is gone afterwards. Throws std::runtime_error when
// the installation fails.
void installWorkstation(const std::string& consoleDirectory);

}  // namespace osv::helpers::testing
