// The exported crypto and utility functions: thin wrappers over the
// kernel's crypto services for programs outside the system. Each takes the
// caller's status block last (but KVXRandom and KVXGenerateHash) and reports
// a null record as code 7.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win/secure_memory.h"
#include "security-library/core/status.h"
#include "security-library/core/uuid.h"
#include "security-library/core/value_classes.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/new_identifiers.h"

namespace kvx = osv::kvx;

namespace {

// Width of the name buffer that KVXGetUserName fills; callerName derives its read limit from it.
constexpr std::size_t kNameField = 100;
// An MD5 digest is 16 bytes, the least room KVXGenerateHash accepts.
constexpr std::size_t kDigestSize = 16;

// Call this inside the lambda given to kernelExport: the exception for a null record then becomes
// a status and does not cross the C boundary.
template <class Record>
Record& need(Record* record) {
    if (!record) kvx::raise(kvx::kBadArea);
    return *record;
}

// The key bytes of a request as a toolkit item (the toolkit takes them
// without changing them).
CryptoByteItem keyItem(const tdKVXCRYPT& rq) {
    return CryptoByteItem{static_cast<unsigned char*>(rq.key), rq.keyLength};
}

// Runs `work` with the request's key field pointing at a key object made
// from the BER bytes the caller put there; the caller's key fields are given
// back whatever happens.
template <class Work>
int withBerKey(CKVXKernel& kernel, tdKVXCRYPT& rq, bool privateKey, Work&& work) {
    // The key object and the handle below are locals of this call, so `work` must finish the whole
    // operation before it returns; no later step could use them.
    kvx::toolkit::KeyObject key;
    // The BER bytes are parsed while rq.key still points at them; the field is redirected only
    // afterwards.
    if (privateKey)
        kernel.PrivateKeyFromBER(keyItem(rq), key.slot());
    else
        kernel.PublicKeyFromBER(keyItem(rq), key.slot());
    void* const callerKey = rq.key;
    const std::uint16_t callerLength = rq.keyLength;
    CryptoKeyObject handle = key.get();
    // The field receives the address of the handle, not the handle itself, because the kernel
    // dereferences it once, as copyRsaKey in the cipher dispatcher does.
    rq.key = &handle;
    try {
        const int result = work(&handle);
        rq.key = callerKey;
        rq.keyLength = callerLength;
        return result;
    } catch (...) {
        rq.key = callerKey;
        rq.keyLength = callerLength;
        throw;
    }
}

// Signs the request's input in one pass. The steps' results are not looked at, so a step can
// report failure only by throwing, and 1 means that none did.
int signWhole(CKVXKernel& kernel, tdKVXCRYPT& rq) {
    kernel.SignInit(&rq);
    kernel.SignUpdate(&rq);
    kernel.SignFinal(&rq);
    return 1;
}

// Checks a signature in one pass. As in signWhole, a mismatch must arrive as an exception from one
// of the steps to keep the result from being 1.
int verifyWhole(CKVXKernel& kernel, tdKVXCRYPT& rq) {
    kernel.VerifyInit(&rq);
    kernel.VerifyUpdate(&rq);
    kernel.VerifyFinal(&rq);
    return 1;
}

// Key-object handles the step-wise signature functions point requests at:
// the current user's keys, valid while that user stays current.
thread_local CryptoKeyObject currentPrivateKey = nullptr;
// Thread-local storage outlives the Init call, so the pointer left in the request stays valid for
// later steps on that thread. Each further Init on the same thread rewrites the same slot, also
// for requests already pointing at it.
thread_local CryptoKeyObject currentPublicKey = nullptr;

// Reads at most 101 bytes, so an unterminated buffer is not followed without end. A name of 100
// bytes comes out whole, and a longer one comes out as 101 bytes, still distinguishable from one
// that just fits.
std::string callerName(const char* name) {
    return std::string(name, strnlen(name, kNameField + 1));
}

}  // namespace

extern "C" {

// ---- the cipher dispatcher ------------------------------------------------------

KVX_API int32_t KVXCryptoInit(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    // For toolkit methods Init puts the algorithm and key objects into the record, so Update and
    // Final must be given that same record. If Init fails it has already destroyed them.
    return kvx::kernelExport(status, [&](CKVXKernel& k) { return k.CryptoInit(&need(rq)); });
}

// Toolkit output starts at the beginning of rq->output on every call and outputProduced counts
// that call alone, so the caller must take each piece away before the next. A toolkit failure ends
// the request: its objects are gone and a new Init is needed.
KVX_API int32_t KVXCryptoUpdate(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) { return k.CryptoUpdate(&need(rq)); });
}

// Can still produce output, since decryption holds the last block back until here. A toolkit
// request loses its objects whether this succeeds or fails.
KVX_API int32_t KVXCryptoFinal(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) { return k.CryptoFinal(&need(rq)); });
}

// ---- signatures -------------------------------------------------------------------

KVX_API int32_t KVXSignatureCreateBER(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        // need(rq) is evaluated before the lambda runs, so *rq is valid inside it. The lambda
        // ignores its handle because rq->key already points there.
        return withBerKey(k, need(rq), true, [&](CryptoKeyObject*) { return signWhole(k, *rq); });
    });
}

KVX_API int32_t KVXSignatureVerifyBER(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        return withBerKey(k, need(rq), false, [&](CryptoKeyObject*) { return verifyWhole(k, *rq); });
    });
}

KVX_API int32_t KVXSignatureCreate(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    // The caller's key field reaches SignInit unchanged, whereas the BER form and KVXSignatureInit
    // first replace it with a pointer to a key handle.
    return kvx::kernelExport(status, [&](CKVXKernel& k) { return signWhole(k, need(rq)); });
}

KVX_API int32_t KVXSignatureVerify(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) { return verifyWhole(k, need(rq)); });
}

KVX_API int32_t KVXSignatureInit(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        need(rq);
        // Being logged on is not enough: the user may hold no private key object, and the handle
        // taken below would then be null.
        if (!k.LoggedOn || !k.CurrentUser.PrivateKeyObject) kvx::raise(kvx::kNoIandA);
        currentPrivateKey = k.CurrentUser.PrivateKeyObject.get();
        // Unlike withBerKey, this does not put the caller's key field back, so a caller who still
        // needs it must keep a copy.
        rq->key = &currentPrivateKey;
        k.SignInit(rq);
        return 1;
    });
}

KVX_API int32_t KVXSignatureUpdate(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        k.SignUpdate(&need(rq));
        return 1;
    });
}

KVX_API int32_t KVXSignatureFinal(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        k.SignFinal(&need(rq));
        return 1;
    });
}

KVX_API int32_t KVXVerifyInit(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        need(rq);
        // The check runs against the current user's own public key. For a signature made by
        // someone else, KVXSignatureVerifyBER takes the signer's key from the request.
        if (!k.LoggedOn || !k.CurrentUser.PublicKeyObject) kvx::raise(kvx::kNoIandA);
        currentPublicKey = k.CurrentUser.PublicKeyObject.get();
        rq->key = &currentPublicKey;
        k.VerifyInit(rq);
        return 1;
    });
}

KVX_API int32_t KVXVerifyUpdate(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        k.VerifyUpdate(&need(rq));
        return 1;
    });
}

KVX_API int32_t KVXVerifyFinal(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    // The kernel's return value is not passed on, so 1 says only that VerifyFinal did not throw.
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        k.VerifyFinal(&need(rq));
        return 1;
    });
}

// ---- MD5 ----------------------------------------------------------------------------

KVX_API int32_t KVXHashInit(tdKVXHASH* record, tdKVXVALIDATE* status) {
    // The kernel object is not used; the hash steps share nothing but the record, so the same one
    // must go through Init, Update and Final.
    return kvx::kernelExport(status, [&](CKVXKernel&) {
        ::HashRecordInit(&need(record));
        return 1;
    });
}

KVX_API int32_t KVXHashUpdate(tdKVXHASH* record, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel&) {
        ::HashRecordUpdate(&need(record));
        return 1;
    });
}

KVX_API int32_t KVXHashFinal(tdKVXHASH* record, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel&) {
        // HashRecordFinal reports by return code, so a nonzero code is raised here as the reason
        // beside kRsa.
        if (const int rc = ::HashRecordFinal(&need(record)); rc != 0)
            kvx::raise(kvx::kRsa, static_cast<std::int16_t>(rc));
        return 1;
    });
}

KVX_API int32_t KVXGenerateHash(tdKVXHASH* record) {
    return kvx::kernelCall(0, [&](CKVXKernel&) {
        // The cast keeps the comparison signed: against a size_t, a negative room would turn into
        // a huge number and pass. A room of 15 is refused, 16 is accepted.
        if (!record || !record->digest || record->digestRoom < static_cast<int16_t>(kDigestSize)) return 0;
        ::HashRecordInit(record);
        ::HashRecordUpdate(record);
        return ::HashRecordFinal(record) == 0 ? 1 : 0;
    });
}

// ---- keys, random numbers, identifiers ----------------------------------------

KVX_API int32_t KVXGetPublicBER(const char* userName, uint8_t* out, uint16_t room, uint16_t* length,
                                tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        if (!userName || !out || !length) kvx::raise(kvx::kBadArea);
        *length = room;
        CKVXUSERNAME name;
        name.Set(callerName(userName));
        // *length holds the room by now, the only limit GetPublicBER gets for `out`. Because it is
        // set before the lookup, a failed call can leave the room there, so the value counts only
        // when the result is 1.
        k.GetPublicBER(name.Get(), out, *length);
        return 1;
    });
}

KVX_API int32_t KVXGetUserName(const tdKVXUUID* identifier, char* name, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        if (!identifier || !name) kvx::raise(kvx::kBadArea);
        if (!k.UserDb) kvx::raise(kvx::kNotOpen);
        std::string found;
        if (!k.UserDb->FindNameById(reinterpret_cast<const std::uint8_t*>(identifier), found))
            kvx::raise(kvx::kNotFound);
        // The buffer must have 100 bytes, as no size is passed in. It is cleared only after the
        // name was found, so a failed lookup leaves it alone.
        std::memset(name, 0, kNameField);
        // A 40-byte name is followed by 60 zeros, but one of 100 bytes or more fills the field
        // with no terminator, so readers must stop at 100.
        std::memcpy(name, found.data(), std::min(found.size(), kNameField));
        return 1;
    });
}

KVX_API int32_t KVXGetUuid(const char* userName, tdKVXUUID* identifier, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        if (!userName || !identifier) kvx::raise(kvx::kBadArea);
        CKVXUSERNAME name;
        name.Set(callerName(userName));
        if (!k.UserDb) kvx::raise(kvx::kNotOpen);
        // Looked up into a local array first, so the caller's identifier changes only on success.
        std::uint8_t id[sizeof(tdKVXUUID)];
        if (!k.UserDb->FindIdByName(name.Get(), id)) kvx::raise(kvx::kNotFound);
        std::memcpy(identifier, id, sizeof id);
        return 1;
    });
}

KVX_API uint32_t KVXRandom(uint32_t n) {
    // With no status block, nothing beside the number itself could tell the caller of a failure.
    return kvx::kernelCall<std::uint32_t>(0, [&](CKVXKernel& k) { return k.RandomBelow(n); });
}

KVX_API int32_t KVXGenerateKeyPair(tdKVXKEYPAIR* pair, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        tdKVXKEYPAIR& p = need(pair);
        if (!p.publicKey || !p.privateKey) kvx::raise(kvx::kBadArea);
        kvx::toolkit::KeyObject publicKey, privateKey;
        // GenerateKeyPair reports through a status block instead of throwing; its code and reason
        // are raised again to reach the caller's block.
        tdKVXVALIDATE inner{};
        if (!k.GenerateKeyPair(publicKey.slot(), privateKey.slot(), p.modulusBits, &inner))
            kvx::raise(inner.code, inner.reason);
        void* value = nullptr;
        kvx::toolkit::check(CryptoGetKeyInfo(&value, publicKey.get(), KeyInfoPublicBER));
        const auto* publicBer = static_cast<const CryptoByteItem*>(value);
        // Sizes are checked one key at a time, so the public key may already be written when the
        // private one turns out not to fit. The buffers form a pair only when the result is 1.
        if (publicBer->len > p.publicRoom) kvx::raise(kvx::kBadArea);
        std::memcpy(p.publicKey, publicBer->data, publicBer->len);
        p.publicLength = static_cast<std::uint16_t>(publicBer->len);
        kvx::toolkit::check(CryptoGetKeyInfo(&value, privateKey.get(), KeyInfoPrivateBER));
        const auto* privateBer = static_cast<const CryptoByteItem*>(value);
        // An empty private encoding is refused, since it would otherwise be returned as a
        // successful key of length 0.
        if (privateBer->len == 0) kvx::raise(kvx::kNoPlainText);
        if (privateBer->len > p.privateRoom) kvx::raise(kvx::kBadArea);
        std::memcpy(p.privateKey, privateBer->data, privateBer->len);
        p.privateLength = static_cast<std::uint16_t>(privateBer->len);
        return 1;
    });
}

KVX_API int32_t KVXCreateRandomKey(uint8_t* out, uint16_t length, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        if (!out) kvx::raise(kvx::kBadArea);
        // The length is in bytes: 16 gives a 128-bit key.
        k.RandomBytes(out, length);
        return 1;
    });
}

KVX_API int32_t KVXGenerateUUID(const char* name, tdKVXUUID* identifier, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel&) {
        if (!name || !identifier) kvx::raise(kvx::kBadArea);
        CKVXUSERNAME upper;
        upper.Set(callerName(name));
        CKVXUUID id;
        kvx::newUuidFromName(upper.Get(), id);
        std::uint8_t bytes[sizeof(tdKVXUUID)];
        id.Get20(bytes);
        std::memcpy(identifier, bytes, sizeof bytes);
        return 1;
    });
}

// ---- base64 ----------------------------------------------------------------------------

KVX_API int32_t KVXEncode(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        tdKVXCRYPT& r = need(rq);
        // A null input is accepted when its length is 0, which encodes an empty message.
        if (!r.output || (!r.input && r.inputLength)) kvx::raise(kvx::kBadArea);
        // Encode takes its output limit from outputProduced, so the room has to be loaded there
        // first.
        r.outputProduced = r.outputRoom;
        k.Encode(r.output, r.outputProduced, r.input, r.inputLength);
        return 1;
    });
}

KVX_API int32_t KVXDecode(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        tdKVXCRYPT& r = need(rq);
        // Here a null input is refused even with length 0, because that length means a
        // zero-terminated text and strlen would read it.
        if (!r.output || !r.input) kvx::raise(kvx::kBadArea);
        const char* text = reinterpret_cast<const char*>(r.input);
        // With a length given the text ends there at the latest; without
        // one it ends at its zero.
        const std::size_t n = r.inputLength ? strnlen(text, r.inputLength) : std::strlen(text);
        // Decode gets no length and relies on a terminating zero, which the caller's text may
        // lack: 4 characters with inputLength 4 become a 5-byte copy. The copy also lets output
        // and input share a buffer.
        kvx::SecureBytes copy(text, text + n);
        copy.push_back(0);
        k.Decode(reinterpret_cast<const char*>(copy.data()), r.output, r.outputRoom, r.outputProduced);
        return 1;
    });
}

// ---- one-shot ciphers -----------------------------------------------------------------

KVX_API int32_t KVXDecryptPrivateKey(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        // The caller's status block goes to DecryptPrivate as well, and its result passes
        // unchanged through withBerKey, which restores the key field first.
        return withBerKey(k, need(rq), true,
                          [&](CryptoKeyObject* key) { return k.DecryptPrivate(rq, key, status); });
    });
}

KVX_API int32_t KVXEncryptPublicKey(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) {
        return withBerKey(k, need(rq), false,
                          [&](CryptoKeyObject* key) { return k.EncryptPublic(rq, key, status); });
    });
}

// These one-shot ciphers return the kernel's own result, unlike the signature steps, which replace
// it with 1.
KVX_API int32_t KVXEncryptBlowfish(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) { return k.EncryptBlowfish(&need(rq)); });
}

KVX_API int32_t KVXDecryptBlowfish(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) { return k.DecryptBlowfish(&need(rq)); });
}

KVX_API int32_t KVXEncryptRC4(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) { return k.EncryptRC4(&need(rq)); });
}

KVX_API int32_t KVXDecryptRC4(tdKVXCRYPT* rq, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& k) { return k.DecryptRC4(&need(rq)); });
}

}  // extern "C"
