/*
 * Decides for one file whether it should be queued for encryption. The questions are functions in
 * a FileChecks, filled here with the real driver and library calls, and queueWhenUnprotected asks
 * them in turn and stops at the first that rules the file out.
 */
#include "agent/verify_pass_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/secure_file.h"

namespace osv::korvid {

FileChecks realFileChecks() {
    FileChecks checks;
    checks.onNeverEncryptList = [](const std::string& path) {
        return KORVID_FileOnNeverEncryptList(path.c_str()) == 1;
    };
    checks.driverStatus = [](const std::string& path) {
        std::uint32_t status = 0;
        // A failed query counts as no state, so the file goes on to the remaining checks.
        if (SKGetFileStatus(path.c_str(), &status) != 0) return std::uint32_t{0};
        return status;
    };
    checks.isProtected = [](const std::string& path) {
        CKVXSecureFile file;
        tdKVXVALIDATE status{};
        return file.IsFileSecure(path.c_str(), &status) != 0;
    };
    checks.isAnotherAccounts = [](const std::string& path) {
        struct stat st {};
        // lstat looks at a symbolic link itself, not its target. When it fails, the file counts as
        // the user's own.
        return ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid();
    };
    checks.queue = [](const std::string& path) { SKAddFileObject(path.c_str()); };
    return checks;
}

bool queueWhenUnprotected(const FileChecks& checks, const std::string& path, bool* inUse) {
    if (inUse) *inUse = false;
    // A listed file leaves here before the driver is asked, so inUse stays false for it.
    if (checks.onNeverEncryptList(path)) return false;
    if (checks.driverStatus(path) != 0) {
        if (inUse) *inUse = true;
        return false;
    }
    if (checks.isAnotherAccounts && checks.isAnotherAccounts(path)) return false;
    if (checks.isProtected(path)) return false;
    checks.queue(path);
    return true;
}

}  // namespace osv::korvid
