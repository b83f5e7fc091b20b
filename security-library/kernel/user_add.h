#pragma once
// Adding users: a user added with a password (the control center's user
// management), the first primary user taken from the enterprise database
// when it knows him, and the library's own users made at installation (the
// internal kernel user and the built-in guest).
#include <cstdint>
#include <string>

#include "security-library/core/value_classes.h"
#include "security-library/kvx.h"

class CKVXKernel;
class CKVXUSER;

namespace osv::kvx {

// The largest modulus a user's key gets, whatever the configuration asks:
// the fixed fields of the records hold no larger key.
constexpr std::uint16_t kLargestUserKeyBits = 512;
// The guest's key size.
constexpr std::uint16_t kGuestKeyBits = 400;
// The registry value (under the library's key) of the guest's initial
// password, and its default.
inline constexpr std::string_view kGuestPasswordValue = "GuestPassword";
inline constexpr std::string_view kDefaultGuestPassword = "pomek";

// Replaces the user's key pair by a new one of `bits` (at most 512) with
// public exponent 3, dated now. Toolkit errors: code 3 with its number.
void GenerateUserKeyPair(CKVXKernel& kernel, CKVXUSER& user, std::uint16_t bits);

// Asks the enterprise database about the user by name, the answer into the
// 8192-byte buffer. 1 with the status {34, reason} when the library answered
// 0, 65 or 71; 0 otherwise (a missing library or function leaves {0, 0}).
int EnterpriseLookup(CKVXKernel& kernel, const CKVXUSER& user, std::uint8_t* buffer, tdKVXVALIDATE* status);

// Adds the user (filled from the caller's record) with the password: 1, or
// throws CKVXException: 22 a user of that name, 23 a second super user, 24 a
// second primary user, 34/65 the enterprise database refuses the primary
// user, 35 the first primary user was imported from the enterprise database
// instead (stored all the same), 26 its record has no private key, 3 key
// generation, 2 bad values. Nothing is stored before the last step.
int AddUser(CKVXKernel& kernel, CKVXUSER& user, CKVXPASSWORD& password);

// The internal kernel user "KVX_KERNEL", sealed under the password, made the
// kernel's current user and stored.
void CreateKernelUser(CKVXKernel& kernel, CKVXUSER& user, CKVXPASSWORD& password);
// The built-in guest "GUEST", disabled, with the initial password of the
// setting; stored with its mini record.
void CreateGuestUser(CKVXKernel& kernel, CKVXUSER& user);
// The guest's initial password from the registry (the default when unset).
std::string GuestInitialPassword();

// The class's display name as the audit log's field takes it.
std::string AuditClassName(const CKVXUSER& user);

}  // namespace osv::kvx
