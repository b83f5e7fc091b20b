// Installs the workstation of the machine root named by OSTRIVAL_ROOT, with
// its enterprise databases in the folder given: for tests that set up several
// roots at once.
#include <cstdio>
#include <exception>

#include "helper-agents/audit-collection-agent/tests/support/installed_root.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        osv::helpers::testing::installWorkstation(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
