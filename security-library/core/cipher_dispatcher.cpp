// The cipher dispatcher: CryptoInit, CryptoUpdate and CryptoFinal over the
// request record, for every method id 1000-1014.
#include <cstring>

#include "platform/win/secure_memory.h"
#include "security-library/core/blowfish.h"
#include "security-library/core/cipher_methods.h"
#include "security-library/core/kernel_crypto.h"
#include "security-library/core/key_object_lock.h"
#include "security-library/core/status.h"

namespace osv::kvx {
namespace {

// The known first block of method 1013.
constexpr std::uint8_t kPrefixBlock[8] = {'P', 'r', 'o', 'd', 'u', 'c', 't', 0};
constexpr std::size_t kMaskedKeyLength = 8;

bool isCopy(std::uint16_t m) {
    return m == kMethodFileLocking || m == kMethodMorvaline;
}
bool isBlowfish(std::uint16_t m) {
    return m == kMethodBlowfish || m == kMethodBlowfishCbc;
}
bool isToolkit(std::uint16_t m) {
    switch (m) {
        case kMethodDesCbc:
        case kMethodRc4:
        case kMethodRsaPublic:
        case kMethodRsaPrivate:
        case kMethodRc5:
        case kMethodTripleDes:
        case kMethodInternationalRc4:
        case kMethodInternationalDes:
            return true;
        default:
            return false;
    }
}
bool usesIv(std::uint16_t m) {
    return m == kMethodDesCbc || m == kMethodInternationalDes || m == kMethodRc5 || m == kMethodTripleDes ||
           m == kMethodBlowfishCbc;
}

CryptoAlgorithmObject algorithmOf(const tdKVXCRYPT* rq) {
    return static_cast<CryptoAlgorithmObject>(rq->algorithmObject);
}
CryptoKeyObject keyOf(const tdKVXCRYPT* rq) {
    return static_cast<CryptoKeyObject>(rq->keyObject);
}

// Ends a toolkit request: its objects go, and so does a known block still
// pending, so that a record used again starts clean.
void destroyObjects(tdKVXCRYPT* rq) {
    rq->prefixPending = 0;
    CryptoAlgorithmObject algorithm = algorithmOf(rq);
    CryptoDestroyAlgorithmObject(&algorithm);
    rq->algorithmObject = nullptr;
    CryptoKeyObject key = keyOf(rq);
    CryptoDestroyKeyObject(&key);
    rq->keyObject = nullptr;
}

// A toolkit failure in the middle of a request: the request's objects go,
// then status code 3 with the toolkit's code.
void checkOrDrop(tdKVXCRYPT* rq, int rc) {
    if (rc == toolkit::kOk) return;
    destroyObjects(rq);
    raise(kRsa, static_cast<std::int16_t>(rc));
}

std::uint8_t* keyBytes(const tdKVXCRYPT* rq) {
    return static_cast<std::uint8_t*>(rq->key);
}

// Methods 1012 and 1013 keep 40 bits of the first 8 key bytes, in the
// caller's buffer: 3 bits of the even bytes and 7 of the odd ones (for DES,
// the parity bits are the ones cleared).
void maskKey(std::uint8_t* key) {
    for (std::size_t i = 0; i < kMaskedKeyLength; i += 2) {
        key[i] &= 0x0E;
        key[i + 1] &= 0xFE;
    }
}

void requireKeyLength(const tdKVXCRYPT* rq, std::size_t minimum) {
    if (rq->key == nullptr || rq->keyLength < minimum) raise(kRsa, toolkit::kKeyLength);
}

// Reads a DES key back in its own form, as the toolkit keeps it.
int readBack(CryptoKeyObject key, CryptoInfoType form) {
    void* value = nullptr;
    return CryptoGetKeyInfo(&value, key, form);
}

// Sets the request's key object from the caller's RSA key object in the DER
// form of the given kind.
int copyRsaKey(const tdKVXCRYPT* rq, CryptoKeyObject into, CryptoInfoType form) {
    auto* callerHandle = static_cast<CryptoKeyObject*>(rq->key);
    if (callerHandle == nullptr) return toolkit::kBadKeyObject;
    std::lock_guard lock(sharedKeyObjectLock());
    void* value = nullptr;
    int rc = CryptoGetKeyInfo(&value, *callerHandle, form);
    if (rc == toolkit::kOk) rc = CryptoSetKeyInfo(into, form, value);
    return rc;
}

}  // namespace

int KernelCrypto::CryptoInit(tdKVXCRYPT* rq) {
    const std::uint16_t m = rq->method;
    if (isCopy(m)) return 1;
    rq->status = 0;
    rq->algorithmObject = nullptr;
    rq->keyObject = nullptr;
    // Only method 1013 leads with the known block; a record reused after an
    // earlier request (failed or not) must not inherit its flag.
    rq->prefixPending = 0;
    if (!isToolkit(m) && !isBlowfish(m)) raise(kBadMethod);
    if (usesIv(m) && rq->iv == nullptr) raise(kBadArea);

    if (isBlowfish(m)) {
        // A zero-length key cannot be cycled through the subkeys.
        requireKeyLength(rq, 1);
        const int started = m == kMethodBlowfish ? BlowfishEcbStart(rq) : BlowfishCbcStart(rq);
        if (!started) raise(kMemory);
        return 1;
    }

    try {
        CryptoAlgorithmObject algorithm = nullptr;
        CryptoKeyObject key = nullptr;
        int rc = CryptoCreateAlgorithmObject(&algorithm);
        rq->algorithmObject = algorithm;
        if (rc == toolkit::kOk) {
            rc = CryptoCreateKeyObject(&key);
            rq->keyObject = key;
        }
        toolkit::check(rc);

        switch (m) {
            case kMethodDesCbc:
            case kMethodInternationalDes: {
                requireKeyLength(rq, kMaskedKeyLength);
                toolkit::check(CryptoSetAlgorithmInfo(algorithm, InfoDESCBCPad, rq->iv));
                if (m == kMethodInternationalDes) {
                    rq->prefixPending = 1;
                    maskKey(keyBytes(rq));
                }
                toolkit::check(CryptoSetKeyInfo(key, KeyInfoDES, keyBytes(rq)));
                toolkit::check(readBack(key, KeyInfoDES));
                break;
            }
            case kMethodRc4:
            case kMethodInternationalRc4: {
                std::uint16_t length = rq->keyLength;
                if (m == kMethodInternationalRc4) {
                    requireKeyLength(rq, kMaskedKeyLength);
                    maskKey(keyBytes(rq));
                    length = kMaskedKeyLength;
                }
                toolkit::check(CryptoSetAlgorithmInfo(algorithm, InfoRC4, nullptr));
                CryptoByteItem item{keyBytes(rq), length};
                toolkit::check(CryptoSetKeyInfo(key, KeyInfoBytes, &item));
                break;
            }
            case kMethodRsaPublic:
                toolkit::check(CryptoSetAlgorithmInfo(algorithm, InfoRSAPublicPad, nullptr));
                toolkit::check(copyRsaKey(rq, key, KeyInfoPublicBER));
                break;
            case kMethodRsaPrivate:
                toolkit::check(CryptoSetAlgorithmInfo(algorithm, InfoRSAPrivatePad, nullptr));
                toolkit::check(copyRsaKey(rq, key, KeyInfoPrivateBER));
                break;
            case kMethodRc5: {
                const CryptoRC5CBCParams params{16, 16, 32, rq->iv};
                toolkit::check(CryptoSetAlgorithmInfo(algorithm, InfoRC5CBCPad, &params));
                CryptoByteItem item{keyBytes(rq), rq->keyLength};
                toolkit::check(CryptoSetKeyInfo(key, KeyInfoBytes, &item));
                break;
            }
            case kMethodTripleDes: {
                // Two-key triple DES: key bytes 0-15, then 0-7 again.
                requireKeyLength(rq, 16);
                SecureArray<24> key24;
                std::memcpy(key24->data(), keyBytes(rq), 16);
                std::memcpy(key24->data() + 16, keyBytes(rq), 8);
                toolkit::check(CryptoSetAlgorithmInfo(algorithm, InfoTripleDESCBCPad, rq->iv));
                toolkit::check(CryptoSetKeyInfo(key, KeyInfoTripleDES, key24->data()));
                toolkit::check(readBack(key, KeyInfoTripleDES));
                break;
            }
        }

        toolkit::check(rq->direction ? CryptoEncryptInit(algorithm, key, CryptoChooser, nullptr)
                                     : CryptoDecryptInit(algorithm, key, CryptoChooser, nullptr));

        if (m == kMethodRc4) {
            // The first keystream bytes of RC4 are its weakest: they are run
            // through and thrown away.
            Wiped<std::array<std::uint8_t, kRc4DroppedBytes>> scratch;
            struct Restore {
                tdKVXCRYPT* rq;
                const std::uint8_t* input;
                std::uint16_t inputLength;
                std::uint8_t* output;
                std::uint16_t outputRoom;
                ~Restore() {
                    rq->input = input;
                    rq->inputLength = inputLength;
                    rq->output = output;
                    rq->outputRoom = outputRoom;
                    rq->outputProduced = 0;
                }
            } restore{rq, rq->input, rq->inputLength, rq->output, rq->outputRoom};
            rq->input = scratch->data();
            rq->inputLength = kRc4DroppedBytes;
            rq->output = scratch->data();
            rq->outputRoom = kRc4DroppedBytes;
            toolkitUpdate(rq);
        }
    } catch (...) {
        destroyObjects(rq);
        throw;
    }
    return 1;
}

// The toolkit's update for the request, with the first block of method 1013.
void KernelCrypto::toolkitUpdate(tdKVXCRYPT* rq) {
    CryptoAlgorithmObject algorithm = algorithmOf(rq);
    rq->status = 0;
    rq->outputProduced = 0;
    std::uint8_t* out = rq->output;
    unsigned int room = rq->outputRoom;
    unsigned int produced = 0;
    unsigned int n = 0;
    if (rq->direction) {
        if (rq->prefixPending) {
            checkOrDrop(rq, CryptoEncryptUpdate(algorithm, out, &n, room, kPrefixBlock, sizeof kPrefixBlock,
                                                nullptr, nullptr));
            rq->prefixPending = 0;
            out += n;
            room -= n;
            produced += n;
        }
        checkOrDrop(
            rq, CryptoEncryptUpdate(algorithm, out, &n, room, rq->input, rq->inputLength, nullptr, nullptr));
        produced += n;
    } else {
        checkOrDrop(
            rq, CryptoDecryptUpdate(algorithm, out, &n, room, rq->input, rq->inputLength, nullptr, nullptr));
        // The first 8 plaintext bytes are the known block: dropped once they
        // exist (a short first chunk yields none yet, since the last block is
        // always held back).
        if (rq->prefixPending && n >= sizeof kPrefixBlock) {
            std::memmove(out, out + sizeof kPrefixBlock, n - sizeof kPrefixBlock);
            secureWipe(out + n - sizeof kPrefixBlock, sizeof kPrefixBlock);
            n -= sizeof kPrefixBlock;
            rq->prefixPending = 0;
        }
        produced += n;
    }
    rq->outputProduced = static_cast<std::uint16_t>(produced);
}

int KernelCrypto::CryptoUpdate(tdKVXCRYPT* rq) {
    const std::uint16_t m = rq->method;
    if (isCopy(m)) {
        if (rq->inputLength > rq->outputRoom) raise(kRsa, toolkit::kOutputLength);
        if (rq->inputLength > 0) std::memmove(rq->output, rq->input, rq->inputLength);
        rq->outputProduced = rq->inputLength;
        return 1;
    }
    if (isBlowfish(m)) {
        if (rq->algorithmObject == nullptr) raise(kRsa, toolkit::kNotInitialised);
        const int done = m == kMethodBlowfish ? BlowfishEcbUpdate(rq) : BlowfishCbcUpdate(rq);
        if (!done) {
            BlowfishRelease(rq);
            raise(kRsa, toolkit::kOutputLength);
        }
        return 1;
    }
    if (!isToolkit(m)) raise(kBadMethod);
    toolkitUpdate(rq);
    return 1;
}

int KernelCrypto::CryptoFinal(tdKVXCRYPT* rq) {
    const std::uint16_t m = rq->method;
    if (isCopy(m)) {
        rq->outputProduced = 0;
        return 1;
    }
    if (isBlowfish(m)) {
        if (rq->algorithmObject == nullptr) raise(kRsa, toolkit::kNotInitialised);
        const int done = m == kMethodBlowfish ? BlowfishEcbFinal(rq) : BlowfishCbcFinal(rq);
        if (!done) raise(kRsa, toolkit::kOutputLength);
        return 1;
    }
    if (!isToolkit(m)) raise(kBadMethod);

    CryptoAlgorithmObject algorithm = algorithmOf(rq);
    std::uint8_t* out = rq->output;
    unsigned int room = rq->outputRoom;
    unsigned int produced = 0;
    unsigned int n = 0;
    int rc = toolkit::kOk;
    rq->outputProduced = 0;
    if (rq->prefixPending) {
        if (rq->direction) {
            // No update ran: the known block still goes first.
            rc = CryptoEncryptUpdate(algorithm, out, &n, room, kPrefixBlock, sizeof kPrefixBlock, nullptr,
                                     nullptr);
            out += n;
            room -= n;
            produced += n;
        } else {
            // The ciphertext ended before the known block did.
            rc = toolkit::kInputLength;
        }
        rq->prefixPending = 0;
    }
    if (rc == toolkit::kOk) {
        std::lock_guard lock(randomMutex_);
        rc = rq->direction ? CryptoEncryptFinal(algorithm, out, &n, room, randomObject_, nullptr)
                           : CryptoDecryptFinal(algorithm, out, &n, room, randomObject_, nullptr);
        produced += n;
    }
    destroyObjects(rq);
    if (rc != toolkit::kOk) raise(kRsa, static_cast<std::int16_t>(rc));
    rq->outputProduced = static_cast<std::uint16_t>(produced);
    return 1;
}

}  // namespace osv::kvx
