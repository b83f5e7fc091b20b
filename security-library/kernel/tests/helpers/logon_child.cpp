// Child program of the logon tests: one process of the workstation whose
// machine root its parent made (OSTRIVAL_ROOT). It obeys commands from its
// standard input, one a line, and answers each with one line:
//
//   start                  starts a kernel over the existing databases and
//                          runs the start-up logon of the user the shared
//                          block names: "start <result> <code> <reason>
//                          <current user or -> <logged on>"
//   logon <name> <pw>      KVXUserAuthenticate: "logon <result> <code> <reason>"
//   change <old> <new>     KVXPasswordSet: "change <result> <code> <reason>"
//   verify                 checks the signature of every live record of the
//                          five databases: "verify <records> <failures>"
//   quit                   ends the process
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "security-library/core/status.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/logon.h"
#include "security-library/kernel/tests/support/test_workstation.h"

using osv::kvx::testing::TestWorkstation;

namespace {

std::string statusText(int result, const tdKVXVALIDATE& status) {
    return std::to_string(result) + " " + std::to_string(status.code) + " " + std::to_string(status.reason);
}

template <std::size_t N>
void fill(char (&field)[N], const std::string& text) {
    std::copy_n(text.begin(), std::min(text.size(), N - 1), field);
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
            const int result = osv::kvx::StartupLogon(k, &status);
            const std::string name = k.CurrentUser.Name.IsEmpty() ? "-" : k.CurrentUser.Name.Get();
            std::cout << "start " << statusText(result, status) << " " << name << " " << k.LoggedOn
                      << std::endl;
        } else if (command == "logon") {
            std::string name, password;
            in >> name >> password;
            tdKVXLOGON request{};
            fill(request.name, name);
            fill(request.password, password);
            const int result = KVXUserAuthenticate(&request, &status);
            std::cout << "logon " << statusText(result, status) << std::endl;
        } else if (command == "change") {
            std::string from, to;
            in >> from >> to;
            tdKVXPWCHANGE block{};
            fill(block.oldPassword, from);
            fill(block.newPassword, to);
            const int result = KVXPasswordSet(&block, &status);
            std::cout << "change " << statusText(result, status) << std::endl;
        } else if (command == "verify" && ws) {
            CKVXKernel& k = ws->kernel();
            int records = 0, failures = 0;
            for (CKVXDatabase* db :
                 {static_cast<CKVXDatabase*>(k.UserDb.get()), static_cast<CKVXDatabase*>(k.MiniDb.get()),
                  static_cast<CKVXDatabase*>(k.HistoryDb.get()), static_cast<CKVXDatabase*>(k.ConfigDb.get()),
                  static_cast<CKVXDatabase*>(k.DeleteListDb.get())}) {
                for (int ok = db->FindFirst(); ok; ok = db->FindNext()) {
                    ++records;
                    if (!db->VerifyRecord({db->RecordBuffer(), osv::kvx::kRecordLimit}, 0, nullptr))
                        ++failures;
                }
            }
            std::cout << "verify " << records << " " << failures << std::endl;
        } else if (command == "quit") {
            return 0;
        } else {
            std::cout << "unknown " << command << std::endl;
        }
    }
    return 0;
}
