#pragma once
// The key areas of a user that carry the second key's seals, which the
// boot lock reads from the mini record: the kernel key area (the kernel
// user's private key under RC4 with the second key; super and primary users
// only), the workstation key area (the workstation key under Blowfish with
// the second key, or its 16 bytes as they are while the user must change
// the password) and the second key under the user's own public key.
#include <cstdint>

class CKVXBuffer;
class CKVXKernel;
class CKVXUSER;

namespace osv::kvx {

// ---- sealing -------------------------------------------------------------------
//
// A user's thirteen key areas, and what is sealed in them:
//   reserved area                      always empty
//   key check value                    the check text, Blowfish under the own key
//   own key under password             Blowfish under the password digest
//   holder copy                        the own key sealed for the one-time-
//                                      password holder (below)
//   workstation key area               Blowfish under the second key (the 16
//                                      bytes as they are while the user must
//                                      change the password)
//   kernel key area                    the kernel user's private key, RC4 under
//                                      the second key (super and primary users)
//   second key under password          Blowfish under the password digest
//   second key under public key        RSA under the user's own public key
//   private key under own key          the user's private key, RC4 under the own key
//   own key under kernel key           RSA under the kernel user's public key
//                                      (local users only)
//   key copy                           the own key, RC4 under the one-time-password key
//   one-time-password key under public key   RSA under the user's public key
//   one-time-password key for the holder     RSA under the holder's public key
// Blowfish is ECB with its padding block (16 bytes seal to 24); RC4 keeps
// the length.

// The check text sealed into the key check value: string 1500 of the
// library, without its terminator.
constexpr std::uint32_t kKeyCheckTextString = 1500;

// Seals the user's keys, in this order: key check value, own key under
// password, private key under own key, holder copy, second key under
// password, own key under kernel key (emptied for an imported user), key
// copy, one-time-password key under public key and for the holder. Without
// a holder key in the kernel the two holder areas are left as they were.
// Toolkit errors: code 3. Every creation and password change seals, then
// builds the second-key areas.
void SealKeys(CKVXKernel& kernel, CKVXUSER& user);

// The own key sealed for the one-time-password holder: RSA under the
// holder's public key, then Blowfish keyed with the bytes of the user's
// (upper-case) name. 1 with the result in `area`; 0, `area` untouched, when
// the kernel holds no holder key.
int SealOwnKeyForHolder(CKVXKernel& kernel, const CKVXUSER& user, CKVXBuffer& area);

// Builds the three areas of the user from its second key, its workstation
// key copy, its public-key object and the kernel's internal kernel user, in
// that order. Toolkit errors: code 3.
void BuildSecondKeyAreas(CKVXKernel& kernel, CKVXUSER& user);

// ---- unsealing -------------------------------------------------------------------
//
// Each zeroes its 16-byte target first and writes at most its 16 bytes (a
// wrong key deciphers garbage whose padding may claim more); a key it
// unseals is at most its area's length. An area that must not be empty
// gives code 26. A wrong key shows when the private key it leads to does not
// decode (code 3 with the toolkit's number).

// Own key from the own key under password (Blowfish, password digest; 26).
void UnsealOwnKeyByPassword(CKVXKernel& kernel, CKVXUSER& user);
// Own key from the own key under kernel key (RSA, the kernel user's private key).
void UnsealOwnKeyByKernel(CKVXKernel& kernel, CKVXUSER& user);
// Second key from the second key under password (Blowfish, digest; 26).
void UnsealSecondKeyByPassword(CKVXKernel& kernel, CKVXUSER& user);
// Second key from the second key under public key (RSA, the user's private key; 26).
void UnsealSecondKeyByPrivateKey(CKVXKernel& kernel, CKVXUSER& user);
// The kernel user's private key and key object, from the kernel key area
// (RC4, second key; 26).
void UnsealKernelPrivateKey(CKVXKernel& kernel, CKVXUSER& user);
// The user's private key and key object, from the private key under own key
// (RC4, own key; 26).
void UnsealPrivateKey(CKVXKernel& kernel, CKVXUSER& user);
// One-time-password key from its area under the public key (RSA, the
// user's private key).
void UnsealOtpKey(CKVXKernel& kernel, CKVXUSER& user);
// Workstation key from its area: its bytes as they are while the user must
// change the password, else Blowfish with the second key. It becomes the
// kernel's workstation key too.
void UnsealWorkstationKey(CKVXKernel& kernel, CKVXUSER& user);

// The unsealing of a logon: with must change 0, the second key by password,
// the own key := the second key, the private key; with must change 1, the
// own key by password, the private key, the second key by private key.
void UnsealByPassword(CKVXKernel& kernel, CKVXUSER& user);

// The modulus size in bits of the user's public-key object; 0 without one.
std::uint32_t PublicKeyBits(const CKVXUSER& user);

}  // namespace osv::kvx
