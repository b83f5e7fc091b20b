// A program without a display on a workstation of the machine root: starts
// the security library, then
//   terminal_child logon                 Logon(), then "logon <result> <current user or ->"
//   terminal_child change <password> <flag> <old> [<password>...]
//                                        logs ALICE on with the password,
//                                        ChangeHVPassword(0, flag, old or null
//                                        for "-", 0), then "validate
//                                        <password> <result>" for each further
//                                        argument
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/monitor/monitor.h"
#include "security-library/kvx.h"

namespace {

std::string currentUser() {
    tdKVXUSER user;
    std::memset(&user, 0, sizeof user);
    tdKVXVALIDATE status{};
    if (KVXUserGetCurrent(&user, &status) == 0) return "-";
    return std::string(user.name, strnlen(user.name, sizeof user.name));
}

}  // namespace

int main(int argc, char** argv) {
    tdKVXVALIDATE status{};
    KVXIntlInit(1, &status);
    const std::string mode = argc > 1 ? argv[1] : "logon";
    if (mode == "logon") {
        const int result = Logon();
        std::cout << "logon " << result << ' ' << currentUser() << std::endl;
    } else if (mode == "change" && argc >= 5) {
        tdKVXLOGON request;
        std::memset(&request, 0, sizeof request);
        std::strcpy(request.name, "alice");
        std::snprintf(request.password, sizeof request.password, "%s", argv[2]);
        KVXUserAuthenticate(&request, &status);
        const std::string old = argv[4];
        ChangeHVPassword(0, std::atoi(argv[3]), old == "-" ? nullptr : old.c_str(), 0);
        for (int i = 5; i < argc; ++i) {
            std::string password = argv[i];
            tdKVXVALIDATE v{};
            std::cout << "validate " << password << ' ' << KVXUserValidate(password.data(), &v) << std::endl;
        }
    }
    KVXTerm(&status);
    return 0;
}
