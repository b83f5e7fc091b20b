/*
 * Turns a key and a run of bytes into one cipher request to the kernel and returns the result in a
 * buffer cut to the length produced. The symmetric pair shares one dispatcher that picks the
 * kernel call from method and direction; the RSA pair passes a key object and turns a failed call
 * into an exception carrying the status block's code and reason. No state is kept between calls,
 * so what is sealed with one method and key must be opened with the same two.
 */
#include "security-library/kernel/key_ciphers.h"

#include "security-library/core/cipher_methods.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"

namespace osv::kvx {
namespace {

// Room RSA output may take when the area's own length does not say.
constexpr std::uint16_t kRsaRoom = 8192;
// Must cover the largest padding Blowfish adds: a full block of 8 when the input is already a
// multiple of 8, so 16 bytes become 24.
constexpr std::uint16_t kBlowfishPadding = 8;

// A method other than the two raises kBadMethod, so a new cipher needs both its directions added
// here and, if it lengthens its input, its extra room in SealSymmetric.
void runSymmetric(CKVXKernel& kernel, std::uint16_t method, bool encrypt, tdKVXCRYPT& rq) {
    if (method == kMethodRc4 && encrypt) {
        kernel.EncryptRC4(&rq);
    } else if (method == kMethodRc4) {
        kernel.DecryptRC4(&rq);
    } else if (method == kMethodBlowfish && encrypt) {
        kernel.EncryptBlowfish(&rq);
    } else if (method == kMethodBlowfish) {
        kernel.DecryptBlowfish(&rq);
    } else {
        raise(kBadMethod);
    }
}

}  // namespace

CKVXBuffer SealSymmetric(CKVXKernel& kernel, std::uint16_t method, const std::uint8_t* key,
                         std::uint16_t keyLength, const std::uint8_t* in, std::uint16_t n) {
    CKVXBuffer area;
    // Empty input returns before the method is looked at, so even an unknown method gives an empty
    // area here.
    if (n == 0) return area;
    // The dispatcher takes the key by a writable pointer; it gets a copy.
    SecureBytes keyCopy(key, key + keyLength);
    // The sum is kept in 32 bits so that the check below can see it pass the 16-bit limit: 65530
    // bytes under Blowfish need 65538, which a 16-bit cast would turn into 2.
    const std::uint32_t room = n + (method == kMethodBlowfish ? kBlowfishPadding : 0);
    if (room > 0xFFFF) raise(kBadArea);
    tdKVXCRYPT rq{};
    rq.key = keyCopy.data();
    rq.keyLength = keyLength;
    rq.input = in;
    rq.inputLength = n;
    rq.output = area.Allocate(static_cast<std::uint16_t>(room));
    rq.outputRoom = static_cast<std::uint16_t>(room);
    runSymmetric(kernel, method, true, rq);
    area.SetLength(rq.outputProduced);
    return area;
}

SecureBytes OpenSymmetric(CKVXKernel& kernel, std::uint16_t method, const std::uint8_t* key,
                          std::uint16_t keyLength, const CKVXBuffer& area) {
    SecureBytes plain(area.GetLength(), 0);
    if (area.IsEmpty()) return plain;
    SecureBytes keyCopy(key, key + keyLength);
    tdKVXCRYPT rq{};
    rq.key = keyCopy.data();
    rq.keyLength = keyLength;
    rq.input = area.GetPointer();
    rq.inputLength = area.GetLength();
    rq.output = plain.data();
    // Deciphering needs no more room than the area itself, since padding is only taken away.
    rq.outputRoom = area.GetLength();
    runSymmetric(kernel, method, false, rq);
    // Drops what lies past the plaintext, such as the padding: a 24-byte Blowfish area of a key
    // comes back as 16 bytes.
    plain.resize(rq.outputProduced);
    return plain;
}

CKVXBuffer SealRsa(CKVXKernel& kernel, CryptoKeyObject publicKey, const std::uint8_t* in, std::uint16_t n,
                   std::uint16_t room) {
    CKVXBuffer area;
    tdKVXCRYPT rq{};
    rq.input = in;
    rq.inputLength = n;
    rq.output = area.Allocate(room);
    rq.outputRoom = room;
    tdKVXVALIDATE status{};
    if (!kernel.EncryptPublic(&rq, &publicKey, &status)) raise(status.code, status.reason);
    area.SetLength(rq.outputProduced);
    return area;
}

// Unlike OpenSymmetric, this has no shortcut for an empty area: it goes to the toolkit as it is,
// so callers that want their own code for it check first.
SecureBytes OpenRsa(CKVXKernel& kernel, CryptoKeyObject privateKey, const CKVXBuffer& area) {
    SecureBytes plain(kRsaRoom, 0);
    tdKVXCRYPT rq{};
    rq.input = area.GetPointer();
    rq.inputLength = area.GetLength();
    rq.output = plain.data();
    rq.outputRoom = kRsaRoom;
    tdKVXVALIDATE status{};
    if (!kernel.DecryptPrivate(&rq, &privateKey, &status)) raise(status.code, status.reason);
    plain.resize(rq.outputProduced);
    return plain;
}

}  // namespace osv::kvx
