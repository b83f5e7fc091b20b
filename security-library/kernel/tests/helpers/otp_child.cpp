// Child program of the one-time-password tests: one process of the
// workstation whose machine root its parent made (OSTRIVAL_ROOT). Commands
// come one a line on standard input, each answered with one line; texts
// travel with their blanks written as "_".
//
//   start                      a kernel over the existing databases, with the
//                              start-up logon: "start <current user or -> <logged on>"
//   challenge <name> <area>    KVXOTPChallengeWrite: "challenge <result> <code> <text>"
//   respond <name> <text>      KVXOTPResponseRead: "respond <result> <code> <reason> <current user or ->"
//   quit                       ends the process
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "security-library/kernel/logon.h"
#include "security-library/kernel/tests/support/test_workstation.h"

using osv::kvx::testing::TestWorkstation;

namespace {

std::string blanksAs(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

std::string currentName(CKVXKernel& k) {
    return k.CurrentUser.Name.IsEmpty() ? "-" : k.CurrentUser.Name.Get();
}

}  // namespace

int main() {
    std::unique_ptr<TestWorkstation> ws;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        tdKVXVALIDATE status{};
        if (command == "start") {
            ws = osv::kvx::testing::openExistingWorkstation();
            CKVXKernel& k = ws->kernel();
            osv::kvx::StartupLogon(k, nullptr);
            std::cout << "start " << currentName(k) << " " << k.LoggedOn << std::endl;
        } else if (command == "challenge") {
            std::string name;
            std::uint16_t area = 0;
            in >> name >> area;
            char text[KVX_OTP_CHALLENGE_TEXT_SIZE] = {};
            const int result = KVXOTPChallengeWrite(name.c_str(), text, nullptr, area, &status);
            std::cout << "challenge " << result << " " << status.code << " " << blanksAs(text, ' ', '_')
                      << std::endl;
        } else if (command == "respond") {
            std::string name, text;
            in >> name >> text;
            const int result =
                KVXOTPResponseRead(name.c_str(), blanksAs(text, '_', ' ').c_str(), 40, &status);
            std::cout << "respond " << result << " " << status.code << " " << status.reason << " "
                      << currentName(ws->kernel()) << std::endl;
        } else if (command == "quit") {
            break;
        } else {
            std::cout << "unknown " << command << std::endl;
        }
    }
    return 0;
}
