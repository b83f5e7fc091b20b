// A second process for the registry tests: works on the store of the machine
// root named by OSTRIVAL_ROOT, as another program of the system would.
//
//   registry_child write <n> <count>   writes its own values and, each time
//                                      in one transaction, adds 1 to the
//                                      shared counter
//   registry_child create <path>       creates the key; exit 10 when it was
//                                      new, 11 when it existed
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/win/registry.h"

using osv::win::Registry;
using osv::win::RegistryTransaction;
using osv::win::RegRoot;

int main(int argc, char** argv) {
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "write" && argc == 4) {
            std::string me = argv[2];
            int count = std::atoi(argv[3]);
            Registry own = Registry::create(RegRoot::LocalMachine, "Software\\Stress\\Proc" + me);
            for (int i = 0; i < count; ++i) {
                own.writeDword("N" + std::to_string(i), static_cast<std::uint32_t>(i));
                RegistryTransaction tx;
                Registry shared = Registry::create(RegRoot::LocalMachine, "Software\\Stress");
                std::uint32_t n = shared.readDword("Counter").value_or(0);
                shared.writeDword("Counter", n + 1);
                tx.commit();
            }
            return 0;
        }
        if (mode == "create" && argc == 3) {
            bool created = false;
            Registry::create(RegRoot::LocalMachine, argv[2], &created);
            return created ? 10 : 11;
        }
        std::fprintf(stderr, "usage: registry_child write <n> <count> | create <path>\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "registry_child: %s\n", e.what());
        return 1;
    }
}
