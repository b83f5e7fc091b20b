// The cipher dispatcher: CryptoInit, CryptoUpdate and CryptoFinal over the
// request record, for every method id 1000-1014.
#include <cstring>

#include "platform/win/secure_memory.h"
#include "security-library/core/blowfish.h"
#include "security-library/core/cipher_methods.h"
#include "security-library/core/key_object_lock.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel_crypto.h"

namespace osv::kvx {
namespace {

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

// A method with a minimum refuses a request without a key or with fewer key
// bytes.
void requireKeyLength(const tdKVXCRYPT* rq, const CipherMethodInfo& method) {
    if (method.minimumKeyLength == 0) return;
    if (rq->key == nullptr || rq->keyLength < method.minimumKeyLength) raise(kRsa, toolkit::kKeyLength);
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

// Gives the request's toolkit objects the method's algorithm and key.
void setUpToolkitObjects(const tdKVXCRYPT* rq, const CipherMethodInfo& method,
                         CryptoAlgorithmObject algorithm, CryptoKeyObject key) {
    const ToolkitCalls& calls = method.toolkit;
    const CryptoRC5CBCParams rc5{16, 16, 32, rq->iv};
    const void* parameter = nullptr;
    switch (calls.parameter) {
        case ToolkitParameter::kNone:
            break;
        case ToolkitParameter::kIv:
            parameter = rq->iv;
            break;
        case ToolkitParameter::kRc5Parameters:
            parameter = &rc5;
            break;
    }
    toolkit::check(CryptoSetAlgorithmInfo(algorithm, calls.algorithmInfo, parameter));

    switch (calls.key) {
        case ToolkitKey::kRawBytes:
            toolkit::check(CryptoSetKeyInfo(key, calls.keyInfo, keyBytes(rq)));
            toolkit::check(readBack(key, calls.keyInfo));
            break;
        case ToolkitKey::kByteItem: {
            // A 40-bit key is its first 8 bytes, however many the caller gave.
            const std::uint16_t length = method.fortyBitKey ? kFortyBitKeyLength : rq->keyLength;
            CryptoByteItem item{keyBytes(rq), length};
            toolkit::check(CryptoSetKeyInfo(key, calls.keyInfo, &item));
            break;
        }
        case ToolkitKey::kTwoKeyTripleDes: {
            SecureArray<24> key24;
            std::memcpy(key24->data(), keyBytes(rq), 16);
            std::memcpy(key24->data() + 16, keyBytes(rq), 8);
            toolkit::check(CryptoSetKeyInfo(key, calls.keyInfo, key24->data()));
            toolkit::check(readBack(key, calls.keyInfo));
            break;
        }
        case ToolkitKey::kCallerKeyObject:
            toolkit::check(copyRsaKey(rq, key, calls.keyInfo));
            break;
    }
}

}  // namespace

int KernelCrypto::CryptoInit(tdKVXCRYPT* rq) {
    const CipherMethodInfo* method = cipherMethod(rq->method);
    const CipherFamily family = cipherFamily(rq->method);
    if (family == CipherFamily::kCopy) return 1;
    rq->status = 0;
    rq->algorithmObject = nullptr;
    rq->keyObject = nullptr;
    // Only a method with a known prefix leads with the block; a record reused
    // after an earlier request (failed or not) must not inherit its flag.
    rq->prefixPending = 0;
    if (family == CipherFamily::kRefused) raise(kBadMethod);
    if (method->needsIv && rq->iv == nullptr) raise(kBadArea);

    if (family == CipherFamily::kBlowfish) {
        // A zero-length key cannot be cycled through the subkeys.
        requireKeyLength(rq, *method);
        if (!method->blowfish.start(rq)) raise(kMemory);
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

        requireKeyLength(rq, *method);
        if (method->fortyBitKey) maskKeyToFortyBits(keyBytes(rq));
        setUpToolkitObjects(rq, *method, algorithm, key);
        if (method->knownPrefix) rq->prefixPending = 1;

        toolkit::check(rq->direction ? CryptoEncryptInit(algorithm, key, CryptoChooser, nullptr)
                                     : CryptoDecryptInit(algorithm, key, CryptoChooser, nullptr));

        if (method->droppedKeystream > 0) {
            // The first keystream bytes of RC4 are its weakest: they are run
            // through and thrown away.
            SecureBytes scratch(method->droppedKeystream);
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
            rq->input = scratch.data();
            rq->inputLength = method->droppedKeystream;
            rq->output = scratch.data();
            rq->outputRoom = method->droppedKeystream;
            toolkitUpdate(rq);
        }
    } catch (...) {
        destroyObjects(rq);
        throw;
    }
    return 1;
}

// The toolkit's update for the request, with the known prefix of its method.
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
            checkOrDrop(rq, CryptoEncryptUpdate(algorithm, out, &n, room, kKnownPrefixBlock.data(),
                                                kKnownPrefixBlock.size(), nullptr, nullptr));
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
        constexpr std::size_t kPrefixLength = kKnownPrefixBlock.size();
        if (rq->prefixPending && n >= kPrefixLength) {
            std::memmove(out, out + kPrefixLength, n - kPrefixLength);
            secureWipe(out + n - kPrefixLength, kPrefixLength);
            n -= kPrefixLength;
            rq->prefixPending = 0;
        }
        produced += n;
    }
    rq->outputProduced = static_cast<std::uint16_t>(produced);
}

int KernelCrypto::CryptoUpdate(tdKVXCRYPT* rq) {
    switch (cipherFamily(rq->method)) {
        case CipherFamily::kCopy:
            if (rq->inputLength > rq->outputRoom) raise(kRsa, toolkit::kOutputLength);
            if (rq->inputLength > 0) std::memmove(rq->output, rq->input, rq->inputLength);
            rq->outputProduced = rq->inputLength;
            return 1;
        case CipherFamily::kBlowfish:
            if (rq->algorithmObject == nullptr) raise(kRsa, toolkit::kNotInitialised);
            if (!cipherMethod(rq->method)->blowfish.update(rq)) {
                BlowfishRelease(rq);
                raise(kRsa, toolkit::kOutputLength);
            }
            return 1;
        case CipherFamily::kToolkit:
            toolkitUpdate(rq);
            return 1;
        case CipherFamily::kRefused:
            break;
    }
    raise(kBadMethod);
}

int KernelCrypto::CryptoFinal(tdKVXCRYPT* rq) {
    switch (cipherFamily(rq->method)) {
        case CipherFamily::kCopy:
            rq->outputProduced = 0;
            return 1;
        case CipherFamily::kBlowfish:
            if (rq->algorithmObject == nullptr) raise(kRsa, toolkit::kNotInitialised);
            if (!cipherMethod(rq->method)->blowfish.final(rq)) raise(kRsa, toolkit::kOutputLength);
            return 1;
        case CipherFamily::kToolkit:
            break;
        case CipherFamily::kRefused:
            raise(kBadMethod);
    }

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
            rc = CryptoEncryptUpdate(algorithm, out, &n, room, kKnownPrefixBlock.data(),
                                     kKnownPrefixBlock.size(), nullptr, nullptr);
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
