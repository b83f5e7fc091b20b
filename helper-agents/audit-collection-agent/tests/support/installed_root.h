#pragma once
// A machine root installed as a workstation: a primary user ("Owner" unless
// told otherwise), auditing on, the enterprise databases in the given folder.
#include <string>

namespace osv::helpers::testing {

struct WorkstationOptions {
    std::string primaryName = "Owner";
    // When set, a workstation the enterprise console manages: this
    // libhvadb32.so goes into the product folder, "Directory" names that
    // folder and the enterprise key's "ConsoleDB" names `consoleDb`, so the
    // library can report the primary user there.
    std::string enterpriseLibrary;
    std::string consoleDb;
};

// Installs the workstation of the current machine root in this process, with
// a kernel of its own that is gone afterwards. Throws std::runtime_error when
// the installation fails.
void installWorkstation(const std::string& consoleDirectory, const WorkstationOptions& options = {});

}  // namespace osv::helpers::testing
