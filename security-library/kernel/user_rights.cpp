/*
 * Answers from classes, rights and identifiers alone who may act on which user; the predicates
 * only return a verdict, and requireUserManagement turns a refusal into a raised code.
 */
#include "security-library/kernel/user_rights.h"

#include "security-library/core/status.h"

namespace osv::kvx {

bool mayManageUsers(const CKVXUSER& user) {
    return (user.IsClass(kSuperUserClass) || user.IsClass(kPrimaryUserClass)) &&
           user.HasRight(kRightManageUsers);
}

void requireUserManagement(const CKVXKernel& kernel) {
    // The logon is tested first, so CurrentUser is judged only once somebody is logged on.
    if (!kernel.LoggedOn) raise(kNoIandA);
    if (!mayManageUsers(kernel.CurrentUser)) raise(kNoRights);
}

bool mayManageUser(const CKVXUSER& manager, const CKVXUSER& target) {
    return !target.IsClass(kSuperUserClass) || manager.IsClass(kSuperUserClass);
}

bool mayChangeRights(const CKVXUSER& manager, const CKVXUSER& target) {
    if (!manager.IsClass(kSuperUserClass) || manager.Id == target.Id) return false;
    return target.IsClass(kPrimaryUserClass) || target.IsClass(kSecondaryUserClass) ||
           target.IsClass(kGuestUserClass);
}

}  // namespace osv::kvx
