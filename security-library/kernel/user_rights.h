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

}  // namespace osv::kvx
