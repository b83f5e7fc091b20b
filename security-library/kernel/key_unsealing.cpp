/*
 * Opens a user's sealed areas and puts the keys back into the user, or into the kernel for the
 * kernel user's private key and the workstation key. The keys form a chain: the password digest
 * opens a symmetric key, that opens the private key, and the private key opens the RSA areas, so
 * each function relies on the one before it having run. Symmetric keys are taken as they come out;
 * a private key must decode before it is stored, and that is where a wrong password shows.
 */
#include <algorithm>

#include "security-library/core/cipher_methods.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/key_areas.h"
#include "security-library/kernel/key_ciphers.h"

namespace osv::kvx {
namespace {

constexpr std::uint16_t kKeyLength = CKVXSYMKEY::kKeyLength;

// Without this an empty area would open to nothing and setKey would make an all-zero key of it.
void requireArea(const CKVXBuffer& area) {
    if (area.IsEmpty()) raise(kNoPrivate);
}

// The first 16 bytes of what was opened (zeros where it is shorter); what is
// beyond them is no part of the key.
void setKey(CKVXSYMKEY& target, const SecureBytes& plain) {
    // If a wrong key makes 23 bytes come out, the first 16 are kept; if 5 come out, 11 zeros
    // follow them.
    SecureArray<kKeyLength> key;
    std::copy_n(plain.begin(), std::min<std::size_t>(plain.size(), kKeyLength), key->begin());
    target.Set(key->data());
}

SecureBytes openBlowfish(CKVXKernel& kernel, const std::uint8_t* key, const CKVXBuffer& area) {
    return OpenSymmetric(kernel, kMethodBlowfish, key, kKeyLength, area);
}

SecureBytes openRc4(CKVXKernel& kernel, const std::uint8_t* key, const CKVXBuffer& area) {
    return OpenSymmetric(kernel, kMethodRc4, key, kKeyLength, area);
}

// A private key only replaces the user's when it decodes as one: a wrong
// key fails here, with the toolkit's number, and leaves none behind.
void setPrivateKey(CKVXUSER& user, const SecureBytes& der) {
    // Key and object are dropped together before anything can throw, so the user never holds new
    // bytes beside an old object.
    user.PrivateKey.Clear();
    user.PrivateKeyObject.reset();
    // The buffer's length is 16 bits wide; a longer input would be cut by the cast below.
    if (der.size() > 0xFFFF) raise(kBadArea);
    CKVXBuffer bytes;
    bytes.Set(der.data(), static_cast<std::uint16_t>(der.size()));
    CKVXPrivateKey key;
    key.SetBytes(bytes);
    toolkit::KeyObject object;
    // Decoding is done on a local key, and the user's fields are set only after it succeeds.
    key.GetKeyObject(object.slot());
    user.PrivateKey.SetBytes(bytes);
    user.PrivateKeyObject = std::move(object);
}

}  // namespace

void UnsealOwnKeyByPassword(CKVXKernel& kernel, CKVXUSER& user) {
    // Cleared before the area is checked, so a failure leaves zeros and not the key of an earlier
    // unsealing.
    user.OwnKey.Clear();
    requireArea(user.OwnKeyUnderPassword);
    setKey(user.OwnKey, openBlowfish(kernel, user.PasswordDigest->data(), user.OwnKeyUnderPassword));
}

void UnsealOwnKeyByKernel(CKVXKernel& kernel, CKVXUSER& user) {
    user.OwnKey.Clear();
    // Needs the kernel user's private-key object, which UnsealKernelPrivateKey puts in place. The
    // area is not checked for being empty, as it is for imported users; what happens then is up to
    // the RSA call.
    setKey(user.OwnKey, OpenRsa(kernel, kernel.KernelUser.PrivateKeyObject.get(), user.OwnKeyUnderKernelKey));
}

void UnsealSecondKeyByPassword(CKVXKernel& kernel, CKVXUSER& user) {
    user.SecondKey.Clear();
    requireArea(user.SecondKeyUnderPassword);
    setKey(user.SecondKey, openBlowfish(kernel, user.PasswordDigest->data(), user.SecondKeyUnderPassword));
}

void UnsealSecondKeyByPrivateKey(CKVXKernel& kernel, CKVXUSER& user) {
    user.SecondKey.Clear();
    requireArea(user.SecondKeyUnderPublicKey);
    // The user's private key must have been unsealed already.
    setKey(user.SecondKey, OpenRsa(kernel, user.PrivateKeyObject.get(), user.SecondKeyUnderPublicKey));
}

void UnsealKernelPrivateKey(CKVXKernel& kernel, CKVXUSER& user) {
    // The check comes before anything is cleared: an empty area leaves the kernel user's key as it
    // was, while one that does not decode removes it.
    requireArea(user.KernelKeyArea);
    setPrivateKey(kernel.KernelUser, openRc4(kernel, user.SecondKey.GetBytes(), user.KernelKeyArea));
}

void UnsealPrivateKey(CKVXKernel& kernel, CKVXUSER& user) {
    requireArea(user.PrivateKeyUnderOwnKey);
    setPrivateKey(user, openRc4(kernel, user.OwnKey.GetBytes(), user.PrivateKeyUnderOwnKey));
}

void UnsealOtpKey(CKVXKernel& kernel, CKVXUSER& user) {
    user.OtpKey.Clear();
    setKey(user.OtpKey, OpenRsa(kernel, user.PrivateKeyObject.get(), user.OtpKeyUnderPublicKey));
}

void UnsealWorkstationKey(CKVXKernel& kernel, CKVXUSER& user) {
    user.WorkstationKey.Clear();
    const CKVXBuffer& area = user.WorkstationKeyArea;
    // Must match the choice BuildSecondKeyAreas made when it filled the area. An empty area is not
    // refused: both branches then give a key of zeros.
    if (user.MustChange.IsSet())
        setKey(user.WorkstationKey, SecureBytes(area.GetPointer(), area.GetPointer() + area.GetLength()));
    else
        setKey(user.WorkstationKey, openBlowfish(kernel, user.SecondKey.GetBytes(), area));
    // Reached only when the opening did not throw, so a failure leaves the kernel's workstation
    // key unchanged.
    kernel.WorkstationKey = user.WorkstationKey;
}

void UnsealByPassword(CKVXKernel& kernel, CKVXUSER& user) {
    if (!user.MustChange.IsSet()) {
        UnsealSecondKeyByPassword(kernel, user);
        // Holds only if the private key was sealed under the same 16 bytes as the second key,
        // which a user without must change has to satisfy.
        user.OwnKey = user.SecondKey;
        UnsealPrivateKey(kernel, user);
    } else {
        // Here the two keys may differ, so the order is fixed: the own key opens the private key,
        // and that opens the second key's RSA area.
        UnsealOwnKeyByPassword(kernel, user);
        UnsealPrivateKey(kernel, user);
        UnsealSecondKeyByPrivateKey(kernel, user);
    }
}

}  // namespace osv::kvx
