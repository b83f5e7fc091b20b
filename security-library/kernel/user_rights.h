#pragma once

#include "security-library/kernel/kernel.h"
#include "security-library/kernel/user.h"

namespace osv::kvx {

// Managing users (adding, deleting, changing, importing them, setting
// another user's password) belongs to the super and primary users who hold
// the user-management right.
bool mayManageUsers(const CKVXUSER& user);

// The check at an export's boundary: nobody logged on raises code 19, a
// current user who may not manage users raises code 31.
void requireUserManagement(const CKVXKernel& kernel);

// The super user's record is the super user's own: a manager of another
// class changes, deletes or sets the password of no class-4001 user.
bool mayManageUser(const CKVXUSER& manager, const CKVXUSER& target);

// Rights are handed out by the super user alone, to a primary, secondary or
// guest user, and never by anyone to the own record: whoever could raise
// them could take every right there is (the workstation key among them).
bool mayChangeRights(const CKVXUSER& manager, const CKVXUSER& target);

}  // namespace osv::kvx
