#pragma once
// Changing passwords: the current user's own change (KVXPasswordSet) and an
// administrator's setting of another user's password (KVXPasswordUserSet).
// Both seal the user's keys anew under the new digest and store the user and
// mini records; nothing is stored before every check has passed.
#include <cstdint>

#include "security-library/core/value_classes.h"
#include "security-library/kvx.h"

class CKVXKernel;
class CKVXUSER;

namespace osv::kvx {

// Audit events of the two changes.
constexpr std::uint16_t kEventPasswordChange = 5;
constexpr std::uint16_t kEventChangeUserPassword = 21;

// The new password of the change block set into the user: the rule check of
// the workstation (without case sensitivity the password is folded to lower
// case in the caller's block too), the digest with the configuration's case
// setting in place of the user's (written at offset 514 of the block), the
// history check against the old digest. Afterwards the user holds the new
// digest and its 8-bit-password flag.
void NewPasswordSet(CKVXKernel& kernel, tdKVXPWCHANGE& block, CKVXUSER& user, const CKVXPASSHASH& oldDigest);

// The bodies of the two exports (they throw CKVXException). PasswordSet
// stores the history first, then the user and mini records (the user's
// key-provider record kept), and names the user with the new digest in the
// shared block only after both; the current user changes only when all of
// that succeeded. PasswordUserSet refuses an imported target (code 31): its
// own key cannot be recovered on this workstation.
int PasswordSet(CKVXKernel& kernel, tdKVXPWCHANGE& block);
int PasswordUserSet(CKVXKernel& kernel, const tdKVXUSER& target, tdKVXPWCHANGE& block);

}  // namespace osv::kvx
