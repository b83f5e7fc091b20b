// Lays a workstation out in the machine root (OSTRIVAL_ROOT), as installation
// leaves it, with the users named on the command line:
//   monitor_workstation [--min-length=N] [--min-life=DAYS] [--auditing] name:password[:must] ...
// ":must" makes a user who must change the password at the next logon,
// ":guest" the guest (its class and fixed identifier). The
// rules are set after the users are made: they are what the users' next
// logon and password change meet.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "security-library/kernel/tests/support/logon_workstation.h"
#include "security-library/kernel/user.h"

int main(int argc, char** argv) {
    using namespace osv::kvx::testing;
    std::optional<std::uint16_t> minLength, minLife;
    bool auditing = false;
    std::vector<UserToAdd> users;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--min-length=", 0) == 0) {
            minLength = static_cast<std::uint16_t>(std::stoi(arg.substr(13)));
            continue;
        }
        if (arg == "--auditing") {
            auditing = true;
            continue;
        }
        if (arg.rfind("--min-life=", 0) == 0) {
            minLife = static_cast<std::uint16_t>(std::stoi(arg.substr(11)));
            continue;
        }
        const auto colon = arg.find(':');
        if (colon == std::string::npos) {
            std::cerr << "bad user: " << arg << '\n';
            return 2;
        }
        UserToAdd toAdd{.name = arg.substr(0, colon), .password = arg.substr(colon + 1)};
        if (const auto kind = toAdd.password.find(':'); kind != std::string::npos) {
            const std::string what = toAdd.password.substr(kind + 1);
            toAdd.mustChange = what == "must";
            if (what == "guest") {
                toAdd.userClass = 4004;
                toAdd.id = osv::kvx::guestIdentifier();
            }
            toAdd.password.resize(kind);
        }
        users.push_back(toAdd);
    }
    LogonWorkstation ws;
    int keys = 1;
    for (UserToAdd& toAdd : users) {
        toAdd.keys = keys++;
        ws.addUser(toAdd);
    }
    if (minLength || minLife || auditing) {
        if (minLength) ws.kernel().Config.MinLength.Set(*minLength);
        if (minLife) ws.kernel().Config.MinLife.Set(*minLife);
        if (auditing) ws.kernel().Config.Auditing.Set(1);
        ws.storeConfig();
    }
    std::cout << "ready" << std::endl;
    return 0;
}
