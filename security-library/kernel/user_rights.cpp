#include "security-library/kernel/user_rights.h"

#include "security-library/core/status.h"

namespace osv::kvx {

bool mayManageUsers(const CKVXUSER& user) {
    return (user.IsClass(kSuperUserClass) || user.IsClass(kPrimaryUserClass)) &&
           user.HasRight(kRightManageUsers);
}

void requireUserManagement(const CKVXKernel& kernel) {
    if (!kernel.LoggedOn) raise(kNoIandA);
    if (!mayManageUsers(kernel.CurrentUser)) raise(kNoRights);
}

}  // namespace osv::kvx
