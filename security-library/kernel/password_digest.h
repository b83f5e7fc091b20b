#pragma once
// The password digest: MD5 over the whole 256-byte password buffer, after
// folding the text to lower case for a user whose passwords are not
// case-sensitive. There is no salt: the same password and case setting give
// the same digest for every user. The digest seals the own key and the
// second key, so a logon proves the password by unsealing with it.
#include "security-library/core/value_classes.h"

class CKVXUSER;
class CKVXWSConfig;

namespace osv::kvx {

// The digest of the password for the user: folds the password in its buffer
// when the user's case-sensitive flag is 0 (a fold past 255 bytes: code 2,
// reason 78), sets the user's 8-bit-password flag from the (folded) text and
// puts MD5 of the 256 bytes into digest.
void PasswordDigest(CKVXPASSWORD& password, CKVXUSER& user, CKVXPASSHASH& digest);

// Whether two digests are equal, in time that does not depend on where they
// differ.
bool SameDigest(const std::uint8_t* a, const std::uint8_t* b);
inline bool SameDigest(const CKVXPASSHASH& a, const CKVXPASSHASH& b) {
    return SameDigest(a->data(), b->data());
}

// The configuration's password rules.
PasswordRules ConfigRules(const CKVXWSConfig& config);

// The policy-change test of a logon: 1 when the rules the user's password was
// set under still hold. 0 when the configuration's case sensitivity differs
// from the user's copy; when its mixed case, letters and digits or minimum
// length differs, the typed password (a copy) is checked against the
// configuration's rules: 1 when it passes, else 0 with code 2 reason 78 in
// the status block.
int PolicyStillHolds(const CKVXWSConfig& config, const CKVXUSER& user, const CKVXPASSWORD& typed,
                     tdKVXVALIDATE* status);

}  // namespace osv::kvx
