// A second process for the registry tests: works on the store of the machine
// root named by OSTRIVAL_ROOT, as another program of the system would.
//
//   registry_child write <n> <count>   writes its own values and, each time
//                                      in one transaction, adds 1 to the
//                                      shared counter
//   registry_child churn <n> <rounds>  the same with threads that come and go:
//                                      each round three new threads each
//                                      write once and add 1 to the counter
//   registry_child create <path>       creates the key; exit 10 when it was
//                                      new, 11 when it existed
//   registry_child read <path> <name>  prints the string value, or "missing"
//   registry_child set <path> <name> <value>
//                                      writes the string value; prints "ok"
//
// Any mode may be preceded by "as <uid>": the child first becomes that user
// (the tests run as root, who would otherwise ignore every file mode). A
// registry error prints "error <code> <text>" and exits 1.
#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/registry.h"

using osv::win::Registry;
using osv::win::RegistryError;
using osv::win::RegistryTransaction;
using osv::win::RegRoot;

int main(int argc, char** argv) {
    if (argc > 3 && std::string(argv[1]) == "as") {
        auto id = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
            std::perror("registry_child: cannot change user");
            return 2;
        }
        argv += 2;
        argc -= 2;
    }
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "read" && argc == 4) {
            auto key = Registry::open(RegRoot::LocalMachine, argv[2]);
            auto value = key ? key->readString(argv[3]) : std::nullopt;
            std::printf("%s\n", value ? value->c_str() : "missing");
            return 0;
        }
        if (mode == "set" && argc == 5) {
            Registry::create(RegRoot::LocalMachine, argv[2]).writeString(argv[3], argv[4]);
            std::printf("ok\n");
            return 0;
        }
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
        if (mode == "churn" && argc == 4) {
            std::string me = argv[2];
            int rounds = std::atoi(argv[3]);
            std::atomic<bool> failed{false};
            for (int r = 0; r < rounds; ++r) {
                std::vector<std::thread> threads;
                for (int t = 0; t < 3; ++t)
                    threads.emplace_back([&, r, t] {
                        try {
                            Registry own =
                                Registry::create(RegRoot::LocalMachine, "Software\\Stress\\Proc" + me);
                            own.writeDword("N" + std::to_string(r * 3 + t), 1);
                            RegistryTransaction tx;
                            Registry shared = Registry::create(RegRoot::LocalMachine, "Software\\Stress");
                            shared.writeDword("Counter", shared.readDword("Counter").value_or(0) + 1);
                            tx.commit();
                        } catch (const RegistryError& e) {
                            std::printf("error %d %s\n", static_cast<int>(e.code()), e.what());
                            failed = true;
                        }
                    });
                for (auto& t : threads) t.join();
            }
            return failed ? 1 : 0;
        }
        if (mode == "create" && argc == 3) {
            bool created = false;
            Registry::create(RegRoot::LocalMachine, argv[2], &created);
            return created ? 10 : 11;
        }
        std::fprintf(
            stderr,
            "usage: registry_child [as <uid>] write <n> <count> | churn <n> <rounds> | create <path> | "
            "read <path> "
            "<name> | set <path> <name> <value>\n");
        return 2;
    } catch (const RegistryError& e) {
        std::printf("error %d %s\n", static_cast<int>(e.code()), e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "registry_child: %s\n", e.what());
        return 1;
    }
}
