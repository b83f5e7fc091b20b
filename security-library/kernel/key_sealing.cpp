/*
 * Seals a user's keys into the areas stored with the user, each through a one-shot cipher. The
 * password digest covers the own and second keys, the own key covers the private key, and RSA
 * seals add ways in for the kernel user, the user's private key and the one-time-password holder.
 * All clear keys, the digest and the public-key objects used must be in place before SealKeys
 * runs, as it only reads them. The second key's other seals are built separately by
 * BuildSecondKeyAreas.
 */
#include <string>

#include "security-library/core/cipher_methods.h"
#include "security-library/core/library_strings.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/key_ciphers.h"

namespace osv::kvx {
namespace {

// What RSA seals may take: the own key under the kernel key and the second
// key under the public key have room for any key; the two one-time-password
// areas for keys up to 2048 bits.
constexpr std::uint16_t kLargeRsaRoom = 8192;
// 256 bytes are exactly one RSA block of a 2048-bit key (2048 / 8).
constexpr std::uint16_t kOtpAreaRoom = 256;
// The holder copy's RSA work buffer.
constexpr std::uint16_t kHolderWorkRoom = 4096;
// The wrappers below pass this as the key length without looking, so the key pointers given to
// them must have 16 bytes behind them.
constexpr std::uint16_t kKeyLength = CKVXSYMKEY::kKeyLength;

// Both tests are needed: the holder may be loaded yet have no public-key object to seal with.
bool holdsHolderKey(const CKVXKernel& kernel) {
    return kernel.OtpUserLoaded && static_cast<bool>(kernel.OtpUser.PublicKeyObject);
}

CKVXBuffer blowfish(CKVXKernel& kernel, const std::uint8_t* key, const std::uint8_t* in, std::uint16_t n) {
    return SealSymmetric(kernel, kMethodBlowfish, key, kKeyLength, in, n);
}

CKVXBuffer rc4(CKVXKernel& kernel, const std::uint8_t* key, const std::uint8_t* in, std::uint16_t n) {
    return SealSymmetric(kernel, kMethodRc4, key, kKeyLength, in, n);
}

}  // namespace

int SealOwnKeyForHolder(CKVXKernel& kernel, const CKVXUSER& user, CKVXBuffer& area) {
    if (!holdsHolderKey(kernel)) return 0;
    // RSA comes first and the name cipher goes over its whole output, so opening the copy takes
    // the two steps in reverse.
    const CKVXBuffer sealed = SealRsa(kernel, kernel.OtpUser.PublicKeyObject.get(), user.OwnKey.GetBytes(),
                                      kKeyLength, kHolderWorkRoom);
    const std::string& name = user.Name.Get();
    // The key here is as long as the name, not 16 bytes, and a renamed user needs a new holder
    // copy. The result is assigned only once both ciphers are through, so a throw leaves the
    // caller's area as it was.
    area = SealSymmetric(kernel, kMethodBlowfish, reinterpret_cast<const std::uint8_t*>(name.data()),
                         static_cast<std::uint16_t>(name.size()), sealed.GetPointer(), sealed.GetLength());
    return 1;
}

void SealKeys(CKVXKernel& kernel, CKVXUSER& user) {
    // Points into the user's own key, which stays unchanged through all the seals below.
    const std::uint8_t* ownKey = user.OwnKey.GetBytes();
    const std::uint8_t* digest = user.PasswordDigest->data();

    const std::string check = libraryStrings().load(kKeyCheckTextString);
    user.KeyCheckValue = blowfish(kernel, ownKey, reinterpret_cast<const std::uint8_t*>(check.data()),
                                  static_cast<std::uint16_t>(check.size()));
    user.OwnKeyUnderPassword = blowfish(kernel, digest, ownKey, kKeyLength);
    const CKVXBuffer& privateKey = user.PrivateKey.GetBytes();
    user.PrivateKeyUnderOwnKey = rc4(kernel, ownKey, privateKey.GetPointer(), privateKey.GetLength());
    // The result is not needed: 0 means there is no holder key and the old copy stays.
    SealOwnKeyForHolder(kernel, user, user.HolderCopy);
    user.SecondKeyUnderPassword = blowfish(kernel, digest, user.SecondKey.GetBytes(), kKeyLength);
    // The own key under the kernel key is what UnsealOwnKeyByKernel opens without the user's
    // password; for other origins the area is emptied so that no earlier seal stays.
    if (user.Origin.Get() == kLocalUserOrigin)
        user.OwnKeyUnderKernelKey =
            SealRsa(kernel, kernel.KernelUser.PublicKeyObject.get(), ownKey, kKeyLength, kLargeRsaRoom);
    else
        user.OwnKeyUnderKernelKey.Free();
    // The own key is reachable through the one-time-password key, which is itself sealed next for
    // the user and for the holder. All three must come from the same OtpKey.
    user.KeyCopy = rc4(kernel, user.OtpKey.GetBytes(), ownKey, kKeyLength);
    user.OtpKeyUnderPublicKey =
        SealRsa(kernel, user.PublicKeyObject.get(), user.OtpKey.GetBytes(), kKeyLength, kOtpAreaRoom);
    if (holdsHolderKey(kernel))
        user.OtpKeyForHolder = SealRsa(kernel, kernel.OtpUser.PublicKeyObject.get(), user.OtpKey.GetBytes(),
                                       kKeyLength, kOtpAreaRoom);
}

}  // namespace osv::kvx
