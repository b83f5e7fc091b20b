// Child program of the library's cross-process tests: a program of the
// system as it would be built, linked to the shared library libkvx.so and
// using only its exported functions.
//
//   library_child               reads commands, one per line, and answers
//                               each with one line:
//     init                      KVXIntlInit(1): "<result> <code> <reason>"
//     term                      KVXTerm: "<result> <code> <reason>"
//     set-bootsafe <n>          KVXSetBootsafePresent(n): the result
//     get-bootsafe              KVXGetBootsafePresent(): the value
//     audit <code> <text>       KVXAuditAdd: the result
//     flush                     FlushAuditBuffer: the result
//     logon <name> <password>   KVXUserAuthenticate: "<result> <code> <reason>"
//     validate <password>       KVXUserValidate (who is current here):
//                               "<result> <code> <reason>"
//     change <old> <new>        KVXPasswordSet: "<result> <code> <reason>"
//     export <name> <file>      KVXUserExport of the user into the file:
//                               "<result> <code> <reason>"
//     find <name>               KVXUserExport, kept in memory: whether the
//                               user is found, "<result> <code> <reason>"
//     import <file>             KVXUserImport of the file's record as a
//                               key-list user: "<result> <code> <reason>"
//     quit                      ends the program
//   library_child agent <class> an agent's window: registers it for the four
//                               commands (13132, 13133, 13135, 13138), says
//                               "window <handle>", then "command <id>" for
//                               each WM_COMMAND; the uninstall command ends
//                               it
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "audit-log-library/trelmark.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "security-library/kvx.h"

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;
}

std::string statusLine(int result, const tdKVXVALIDATE& status) {
    return std::to_string(result) + " " + std::to_string(status.code) + " " + std::to_string(status.reason);
}

template <std::size_t N>
void fill(char (&field)[N], const std::string& text) {
    std::copy_n(text.begin(), std::min(text.size(), N - 1), field);
}

int exportUser(const std::string& name, std::vector<std::uint8_t>& record, tdKVXVALIDATE& status) {
    tdKVXUSERTRANSFER request;
    std::memset(&request, 0, sizeof request);
    fill(request.name, name);
    record.assign(8192, 0);
    return KVXUserExport(&request, record.data(), static_cast<std::uint32_t>(record.size()), &status);
}

int agent(const std::string& className) {
    namespace win = osv::win;
    win::Window window(className, "",
                       [](win::Hwnd h, win::Msg m, win::WParam wp, win::LParam lp) -> win::LResult {
                           if (m == win::kWmCommand) {
                               say("command " + std::to_string(wp));
                               if (wp == 13138) win::postQuitMessage(0);
                               return 0;
                           }
                           return win::defWindowProc(h, m, wp, lp);
                       });
    const std::uint32_t handle = window.handle();
    PrepareForScreenLockChanges(handle, 13132);
    PrepareForSecureDirChanges(handle, 13133);
    PrepareForAuditChanges(handle, 13135);
    PrepareForUninstall(handle, 13138);
    say("window " + std::to_string(handle));
    return osv::win::runMessageLoop();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "agent") return agent(argv[2]);
    std::string command;
    while (std::cin >> command) {
        tdKVXVALIDATE status{};
        if (command == "init") {
            const int result = KVXIntlInit(1, &status);
            say(statusLine(result, status));
        } else if (command == "term") {
            const int result = KVXTerm(&status);
            say(statusLine(result, status));
        } else if (command == "set-bootsafe") {
            std::uint32_t value = 0;
            std::cin >> value;
            say(std::to_string(KVXSetBootsafePresent(value)));
        } else if (command == "get-bootsafe") {
            say(std::to_string(KVXGetBootsafePresent()));
        } else if (command == "audit") {
            int code = 0;
            std::string text;
            std::cin >> code >> text;
            tagAuditEvent event{};
            event.code = static_cast<std::int16_t>(code);
            event.text1 = text.c_str();
            say(std::to_string(KVXAuditAdd(&event, &status)));
        } else if (command == "flush") {
            say(std::to_string(FlushAuditBuffer()));
        } else if (command == "logon") {
            std::string name, password;
            std::cin >> name >> password;
            tdKVXLOGON request{};
            fill(request.name, name);
            fill(request.password, password);
            const int result = KVXUserAuthenticate(&request, &status);
            say(statusLine(result, status));
        } else if (command == "validate") {
            std::string password;
            std::cin >> password;
            const int result = KVXUserValidate(password.data(), &status);
            say(statusLine(result, status));
        } else if (command == "change") {
            std::string oldPassword, newPassword;
            std::cin >> oldPassword >> newPassword;
            tdKVXPWCHANGE change{};
            fill(change.oldPassword, oldPassword);
            fill(change.newPassword, newPassword);
            const int result = KVXPasswordSet(&change, &status);
            say(statusLine(result, status));
        } else if (command == "export" || command == "find") {
            std::string name, path;
            std::cin >> name;
            if (command == "export") std::cin >> path;
            std::vector<std::uint8_t> record;
            const int result = exportUser(name, record, status);
            if (result == 1 && !path.empty()) {
                std::ofstream out(path, std::ios::binary);
                out.write(reinterpret_cast<const char*>(record.data()),
                          static_cast<std::streamsize>(record.size()));
            }
            say(statusLine(result, status));
        } else if (command == "import") {
            std::string path;
            std::cin >> path;
            std::ifstream in(path, std::ios::binary);
            std::vector<std::uint8_t> record((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            record.resize(8192);
            tdKVXUSERTRANSFER request;
            std::memset(&request, 0, sizeof request);
            request.userClass = 4005;
            const int result = KVXUserImport(&request, record.data(), &status);
            say(statusLine(result, status));
        } else if (command == "quit") {
            return 0;
        } else {
            say("unknown " + command);
        }
    }
    return 0;
}
