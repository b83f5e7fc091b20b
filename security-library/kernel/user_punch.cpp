// KVXUserPunchDosFat: the mini database's rewrite that gives every user of
// it the kernel's workstation key (unsealed in the workstation key area,
// until the user's next password change seals it) and makes each change the
// password. The rewrite is all or nothing; this export adds the check that
// only a user manager starts it, and reads every user first.
#include <span>
#include <string>
#include <vector>

#include "platform/win/secure_memory.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_format.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/user_exports.h"
#include "security-library/kernel/user_rights.h"

namespace osv::kvx {
namespace {

// The names of every live mini record. A walk that stops short of the count
// the index gives (a slot that cannot be read) is a failure: a user passed
// over would keep the old key.
std::vector<std::string> miniUserNames(CKVXDBMini& mini) {
    std::uint16_t live = 0;
    tdKVXVALIDATE status{};
    if (!mini.CountLive(live, &status)) raise(status.code, status.reason);
    std::vector<std::string> names;
    for (int ok = mini.FindFirst(); ok; ok = mini.FindNext())
        names.push_back(mini.RecordName(std::span<const std::uint8_t>(mini.RecordBuffer(), kRecordLimit)));
    if (names.size() != live) raise(kUnknown, kBadArea);
    return names;
}

// The rewrite signs every record again under the current user: a record
// whose signature does not check would come out of it as good as any other.
// So both records of every user must check before anything is written; one
// that does not fails the run as the rewrite's per-user step would (code 1,
// the read's own code as reason).
void requireReadableUsers(CKVXKernel& kernel) {
    for (const std::string& name : miniUserNames(*kernel.MiniDb)) {
        SecureBytes data;
        tdKVXVALIDATE read{};
        if (!kernel.MiniDb->getMiniRecord(name, data, &read, 1) ||
            !kernel.UserDb->GetUserRecord(name, nullptr, data, &read, 1))
            raise(kUnknown, read.code);
    }
}

}  // namespace

int PunchWorkstationKey(CKVXKernel& kernel, tdKVXVALIDATE* status) {
    requireUserManagement(kernel);
    if (!kernel.MiniDb || !kernel.UserDb) raise(kNotOpen);
    requireReadableUsers(kernel);
    return kernel.MiniDb->RewriteMiniFile(status);
}

}  // namespace osv::kvx

extern "C" KVX_API int32_t KVXUserPunchDosFat(tdKVXVALIDATE* status) {
    return osv::kvx::kernelExport(
        status, [&](CKVXKernel& kernel) { return osv::kvx::PunchWorkstationKey(kernel, status); },
        osv::kvx::kGuardFileErrors);
}
