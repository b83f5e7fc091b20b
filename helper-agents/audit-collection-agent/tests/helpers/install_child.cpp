// Installs the workstation of the machine root named by OSTRIVAL_ROOT, with
// its enterprise databases in the folder given: for tests that set up several
// roots at once.
//
//   zelligan_install_child <console folder> [<primary name> [<libhvadb32.so> <console database>]]
//
// With the library and the database, the root is a workstation the console
// manages (see WorkstationOptions).
#include <cstdio>
#include <exception>

#include "helper-agents/audit-collection-agent/tests/support/installed_root.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3 && argc != 5) return 2;
    osv::helpers::testing::WorkstationOptions options;
    if (argc >= 3) options.primaryName = argv[2];
    if (argc == 5) {
        options.enterpriseLibrary = argv[3];
        options.consoleDb = argv[4];
    }
    try {
        osv::helpers::testing::installWorkstation(argv[1], options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
