#pragma once
// The key areas of a user that carry the second key's seals, which the
// boot lock reads from the mini record: the kernel key area (the kernel
// user's private key under RC4 with the second key; super and primary users
// only), the workstation key area (the workstation key under Blowfish with
// the second key, or its 16 bytes as they are while the user must change
// the password) and the second key under the user's own public key.
#include <cstdint>

class CKVXKernel;
class CKVXUSER;

namespace osv::kvx {

// Builds the three areas of the user from its second key, its workstation
// key copy, its public-key object and the kernel's internal kernel user, in
// that order. Toolkit errors: code 3.
void BuildSecondKeyAreas(CKVXKernel& kernel, CKVXUSER& user);

// The modulus size in bits of the user's public-key object; 0 without one.
std::uint32_t PublicKeyBits(const CKVXUSER& user);

}  // namespace osv::kvx
