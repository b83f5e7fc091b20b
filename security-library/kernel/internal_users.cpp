// The loaders of the library's internal users.
#include "security-library/core/library_strings.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/logon.h"

namespace osv::kvx {
namespace {

// Reads the named internal user into `member`: 1, or 0 with the member as
// it was when the user is missing or its record does not read or verify.
int loadInternalUser(CKVXKernel& kernel, std::uint32_t nameString, CKVXUSER& member) {
    if (!kernel.UserDb) return 0;
    try {
        CKVXUSER user;
        user.Name.Set(libraryStrings().load(nameString));
        tdKVXVALIDATE status{};
        if (!kernel.UserDb->GetUser(user, &status, 1)) return 0;
        member = user;
        return 1;
    } catch (const CKVXException&) {
        return 0;
    }
}

}  // namespace

void LoadKernelUser(CKVXKernel& kernel) {
    loadInternalUser(kernel, kKernelUserNameString, kernel.KernelUser);
}

void LoadConsoleUser(CKVXKernel& kernel) {
    kernel.ConsoleUserLoaded = 0;
    kernel.ConsoleUserLoaded = loadInternalUser(kernel, kConsoleUserNameString, kernel.ConsoleUser);
}

void LoadOtpUser(CKVXKernel& kernel) {
    kernel.OtpUserLoaded = 0;
    kernel.OtpUserLoaded = loadInternalUser(kernel, kOtpUserNameString, kernel.OtpUser);
}

}  // namespace osv::kvx
