// A workstation writing into the enterprise store until it is killed: users
// and audit records numbered from 0, one line "ok <n>" on standard output
// after each write has returned (that is, was committed).
#include <cstdio>
#include <string>

#include "platform/enterprise/backend.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto db = osv::enterprise::openBackend(argv[1], osv::enterprise::OpenMode::Existing);
    for (int n = 0;; ++n) {
        const std::string name = "U" + std::to_string(n);
        db->putUser(
            {name, osv::enterprise::UserKind::Public, osv::enterprise::Bytes(318, n & 0xFF), std::nullopt});
        osv::enterprise::AuditRow row;
        row.userName = name;
        row.line1 = std::to_string(n);
        db->appendAudit(row);
        std::printf("ok %d\n", n);
        std::fflush(stdout);
    }
}
