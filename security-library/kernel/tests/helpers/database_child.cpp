// Child program of the kernel's cross-process tests. It opens the databases
// of the machine root its parent made (OSTRIVAL_ROOT), logs on as the signer
// the parent installed ("KVX_KERNEL", key pair 0), and then obeys one
// command from its arguments:
//
//   append <prefix> <count>     adds history blocks <prefix>-0 ... and says
//                               "ok <i>" after each one is stored
//   add-user <name>             adds a user record (key pair 1), says "ok"
//   find-user <name>            says "found" or "missing" (index lookup)
//   config-min-length <n>       as a logged-on user with every right, reads
//                               the workstation configuration and sets its
//                               minimum password length; says "ok <events>"
//   churn <seed> <ids> <base>   until killed: stores the next version (from
//                               base on) of one of <ids> history blocks
//                               "H<i>" with a random length (added, replaced
//                               in place or moved), or deletes one, or stores
//                               user "U<i>" with a random record size; says
//                               "ack <i> <version>", "del <i>" or "user <i>"
//                               once the change is stored
//   rewrite-loop                until killed: rewrites all five databases
//                               (signed again by "KVX_KERNEL"); says
//                               "rewritten <n>" after each round
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "security-library/core/status.h"
#include "security-library/kernel/database_rewrite.h"
#include "security-library/kernel/tests/support/test_workstation.h"

using osv::kvx::testing::TestWorkstation;

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;
}

int churn(TestWorkstation& ws, std::uint32_t seed, int ids, std::uint32_t base) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> version(static_cast<std::size_t>(ids), base);
    for (;;) {
        const int i = static_cast<int>(rng() % static_cast<unsigned>(ids));
        const unsigned pick = rng() % 10;
        if (pick == 0) {
            const auto id = osv::kvx::testing::idOf("H" + std::to_string(i));
            ws.history().DeleteById(id.data());
            say("del " + std::to_string(i));
        } else if (pick <= 2) {
            ws.addUser("U" + std::to_string(i), 1, 4003, rng() % 3000);
            say("user " + std::to_string(i));
        } else {
            const std::uint32_t v = ++version[static_cast<std::size_t>(i)];
            ws.history().Put(osv::kvx::testing::historyBlock("H" + std::to_string(i), v, 30 + rng() % 3000));
            say("ack " + std::to_string(i) + " " + std::to_string(v));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    try {
        TestWorkstation ws(false);
        ws.becomeUser("KVX_KERNEL");
        if (command == "append" && argc == 4) {
            const std::string prefix = argv[2];
            const int count = std::stoi(argv[3]);
            for (int i = 0; i < count; ++i) {
                const std::string name = prefix + "-" + std::to_string(i);
                ws.history().Put(osv::kvx::testing::historyBlock(name, 1, 60 + std::uint32_t(i % 50)));
                say("ok " + std::to_string(i));
            }
            return 0;
        }
        if (command == "add-user" && argc == 3) {
            ws.addUser(argv[2], 1);
            say("ok");
            return 0;
        }
        if (command == "find-user" && argc == 3) {
            std::uint32_t offset = 0;
            say(ws.users().FindByName(argv[2], offset) ? "found" : "missing");
            return 0;
        }
        if (command == "config-min-length" && argc == 3) {
            ws.logOn("KVX_KERNEL", 0, 4001, 0xFF);
            tdKVXWSCONFIG cfg{};
            tdKVXVALIDATE status{};
            KVXWSConfigGet(&cfg, &status);
            cfg.minPasswordLength = static_cast<std::uint16_t>(std::stoi(argv[2]));
            status = {};
            if (!KVXWSConfigSet(&cfg, &status)) throw CKVXException(status.code, status.reason);
            say("ok " + std::to_string(ws.audit().size()));
            return 0;
        }
        if (command == "rewrite-loop" && argc == 2) {
            for (int n = 0;; ++n) {
                tdKVXVALIDATE status{};
                if (!osv::kvx::RewriteDatabases(ws.kernel(), &status))
                    throw CKVXException(status.code, status.reason);
                say("rewritten " + std::to_string(n));
            }
        }
        if (command == "churn" && argc == 5)
            return churn(ws, static_cast<std::uint32_t>(std::stoul(argv[2])), std::stoi(argv[3]),
                         static_cast<std::uint32_t>(std::stoul(argv[4])));
    } catch (const CKVXException& e) {
        say("error " + std::to_string(e.code) + " " + std::to_string(e.reason));
        return 1;
    } catch (const std::exception& e) {
        say(std::string("error ") + e.what());
        return 1;
    }
    return 2;
}
