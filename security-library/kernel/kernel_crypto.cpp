/*
 * Drives the toolkit's algorithm and key objects on behalf of the kernel. One random object,
 * guarded by randomMutex_, is seeded by SeedRandom and then feeds key generation, signature finals
 * and plain random draws. A signature lives in the request's algorithmObject from init to final,
 * and a failing step destroys it. One-shot ciphers run init, update and final over a single
 * request. Toolkit errors become exceptions, except where a method reports them as 0 or in a
 * status block.
 */
#include "security-library/kernel/kernel_crypto.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/win/byte_order.h"
#include "platform/win/secure_memory.h"
#include "security-library/core/cipher_methods.h"
#include "security-library/core/key_object_lock.h"
#include "security-library/core/status.h"
#include "security-library/core/system_time.h"
#include "security-library/core/toolkit/md5.h"

namespace osv::kvx {
namespace {

// Restores the caller's output pointer and room when a one-shot ends, however
// it ends.
struct OutputScope {
    tdKVXCRYPT* rq;
    std::uint8_t* output;
    std::uint16_t room;
    explicit OutputScope(tdKVXCRYPT* request)
        : rq(request), output(request->output), room(request->outputRoom) {}
    // outputProduced is not put back, because it carries the result to the caller.
    ~OutputScope() {
        rq->output = output;
        rq->outputRoom = room;
    }
};

// The key field points at the caller's handle variable, not at the key object itself, so that
// variable must still exist when the handle is read.
CryptoKeyObject* keyHandleOf(const tdKVXCRYPT* rq) {
    return static_cast<CryptoKeyObject*>(rq->key);
}

// The old object goes first. If creating or filling the new one throws, the caller has lost the
// previous key and must not go on using the handle as if it still held it.
void replaceKeyObject(const CryptoByteItem& item, CryptoKeyObject* handle, CryptoInfoType form) {
    CryptoDestroyKeyObject(handle);
    toolkit::check(CryptoCreateKeyObject(handle));
    toolkit::check(CryptoSetKeyInfo(*handle, form, &item));
}

}  // namespace

KernelCrypto::~KernelCrypto() {
    DestroyRandom();
    DestroyEncoder();
}

// ---- random generator -------------------------------------------------------

int KernelCrypto::SeedRandom() {
    // The saved seed is read before the generator's lock is taken: reading it
    // takes the configuration database's lock, which a writer holds while it
    // draws on the generator (signing the record it writes).
    SecureArray<kWorkstationConfigSize> saved;
    // Tells a record that was really read from the array's initial contents, so a missing or
    // failing store adds nothing to the seed.
    bool haveSaved = false;
    if (seedStore_ != nullptr) {
        try {
            saved = seedStore_->ReadSeedRecord();
            haveSaved = true;
        } catch (...) {
            // No configuration to read: the generator goes on with the rest.
        }
    }

    // Held until the return, so no other thread can draw from a generator that is created but not
    // yet fully stirred.
    std::lock_guard lock(randomMutex_);
    // Seeding again replaces the generator rather than stirring the old one.
    CryptoDestroyAlgorithmObject(&randomObject_);
    if (CryptoCreateAlgorithmObject(&randomObject_) != toolkit::kOk ||
        CryptoSetAlgorithmInfo(randomObject_, InfoMD5Random, nullptr) != toolkit::kOk ||
        CryptoRandomInit(randomObject_, CryptoChooser) != toolkit::kOk) {
        CryptoDestroyAlgorithmObject(&randomObject_);
        return 0;
    }

    // Three words of the running process (this platform has no pointer
    // settings to offer in their place).
    std::uint8_t process[12];
    // The process, parent and user ids take four bytes each, at offsets 0, 4 and 8.
    win::storeU32(process, std::uint32_t(getpid()));
    win::storeU32(process + 4, std::uint32_t(getppid()));
    win::storeU32(process + 8, std::uint32_t(getuid()));
    stirLocked(process, sizeof process);

    std::uint8_t dates[3 * kPublicDateSize];
    CKVXDATE now;
    writePublicDate(now.Get(), dates);
    writePublicDate(loadDate_.Get(), dates + kPublicDateSize);
    writePublicDate(startDate_.Get(), dates + 2 * kPublicDateSize);
    stirLocked(dates, sizeof dates);

    // The whole record is stirred in, not just its text field.
    if (haveSaved) stirLocked(saved->data(), std::uint32_t(saved->size()));

    // What is above is guessable; the operating system's entropy is not.
    CryptoRandomUpdateFromSystem(randomObject_);
    return 1;
}

// The caller must already hold randomMutex_; it is not recursive, so locking here would hang. The
// time goes in ahead of the data, so the same bytes stirred at different times change the
// generator differently.
void KernelCrypto::stirLocked(const void* data, std::uint32_t length) {
    std::uint8_t time[4];
    win::storeU32(time, static_cast<std::uint32_t>(currentTime()));
    CryptoRandomUpdate(randomObject_, time, sizeof time);
    CryptoRandomUpdate(randomObject_, static_cast<const unsigned char*>(data), length);
}

void KernelCrypto::StirRandom(const void* data, std::uint32_t length) {
    std::lock_guard lock(randomMutex_);
    stirLocked(data, length);
}

void KernelCrypto::RandomBytes(std::uint8_t* out, std::uint16_t count) {
    std::lock_guard lock(randomMutex_);
    toolkit::check(CryptoGenerateRandomBytes(randomObject_, out, count));
}

// The result lies between 0 and n - 1. Since 0 is also a valid draw, a caller cannot tell it from
// a failure.
std::uint32_t KernelCrypto::RandomBelow(std::uint32_t n) noexcept {
    if (n == 0) return 0;
    std::uint8_t bytes[4];
    {
        std::lock_guard lock(randomMutex_);
        if (CryptoGenerateRandomBytes(randomObject_, bytes, sizeof bytes) != toolkit::kOk) return 0;
    }
    // Puts the bytes together lowest first, whatever the machine's byte order: 10, 1, 0, 0 gives
    // 266, and with n = 100 the result is 66.
    const std::uint32_t value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    return value % n;
}

void KernelCrypto::SaveRandomSeed() {
    SecureArray<kSavedSeedSize> seed;
    RandomBytes(seed->data(), kSavedSeedSize);
    // RandomBytes has released the generator's lock by now. It must not be held here, because
    // writing the record may sign it, and signing draws on the same generator.
    if (seedStore_ != nullptr) seedStore_->WriteSeedRecord(seed->data(), seed->size());
}

void KernelCrypto::DestroyRandom() {
    std::lock_guard lock(randomMutex_);
    CryptoDestroyAlgorithmObject(&randomObject_);
}

bool KernelCrypto::HasRandom() {
    std::lock_guard lock(randomMutex_);
    return randomObject_ != nullptr;
}

// ---- base64 -----------------------------------------------------------------

void KernelCrypto::CreateEncoder() {
    CryptoDestroyAlgorithmObject(&encoderObject_);
    int rc = CryptoCreateAlgorithmObject(&encoderObject_);
    if (rc == toolkit::kOk) rc = CryptoSetAlgorithmInfo(encoderObject_, InfoBase64, nullptr);
    if (rc == toolkit::kOk) rc = CryptoEncodeInit(encoderObject_);
    // The object is destroyed before check throws, so HasEncoder does not report an encoder that
    // failed to start.
    if (rc != toolkit::kOk) CryptoDestroyAlgorithmObject(&encoderObject_);
    toolkit::check(rc);
}

void KernelCrypto::DestroyEncoder() {
    CryptoDestroyAlgorithmObject(&encoderObject_);
}

// Each call codes with an object of its own: nothing is left over from a
// failed call, and threads never share a partial group.
void KernelCrypto::Encode(std::uint8_t* out, std::uint16_t& roomProduced, const std::uint8_t* in,
                          std::uint16_t length) {
    // Computed in unsigned int so that it cannot wrap: a length of 300 asks for 600, and a length
    // of 32768 asks for 65536, which no 16-bit room can meet, so such input is refused.
    const unsigned int limit = 2u * length;
    if (roomProduced < limit) raise(kBadArea);
    toolkit::AlgorithmObject coder;
    toolkit::check(coder.create(InfoBase64));
    toolkit::check(CryptoEncodeInit(coder.get()));
    unsigned int n = 0, m = 0;
    toolkit::check(CryptoEncodeUpdate(coder.get(), out, &n, limit, in, length));
    // The last partial group goes right after the n characters already written, bounded by the
    // caller's real room rather than by limit.
    toolkit::check(CryptoEncodeFinal(coder.get(), out + n, &m, roomProduced - n));
    // Reached only on success; after an exception roomProduced still holds the room.
    roomProduced = static_cast<std::uint16_t>(n + m);
}

void KernelCrypto::Decode(const char* text, std::uint8_t* out, std::uint16_t room, std::uint16_t& produced) {
    const std::size_t length = std::strlen(text);
    // Four characters of base64 give at most three bytes, so a buffer as long as the text is
    // enough. Decoding here first leaves out untouched when the text is bad or its bytes do not
    // fit.
    SecureBytes scratch(length, 0);
    toolkit::AlgorithmObject coder;
    toolkit::check(coder.create(InfoBase64));
    toolkit::check(CryptoDecodeInit(coder.get()));
    unsigned int n = 0, m = 0;
    toolkit::check(CryptoDecodeUpdate(coder.get(), scratch.data(), &n, static_cast<unsigned int>(length),
                                      reinterpret_cast<const unsigned char*>(text),
                                      static_cast<unsigned int>(length)));
    toolkit::check(
        CryptoDecodeFinal(coder.get(), scratch.data() + n, &m, static_cast<unsigned int>(length - n)));
    const std::size_t total = std::size_t(n) + m;
    // Passing this test also means the total fits the 16-bit produced.
    if (total > room) raise(kBadArea);
    if (total > 0) std::memcpy(out, scratch.data(), total);
    produced = static_cast<std::uint16_t>(total);
}

// ---- keys -------------------------------------------------------------------

void KernelCrypto::PublicKeyFromBER(const CryptoByteItem& item, CryptoKeyObject* handle) {
    replaceKeyObject(item, handle, KeyInfoPublicBER);
}

void KernelCrypto::PrivateKeyFromBER(const CryptoByteItem& item, CryptoKeyObject* handle) {
    replaceKeyObject(item, handle, KeyInfoPrivateBER);
}

void KernelCrypto::PublicKeyFromValue(const CKVXPublicKey& value, CryptoKeyObject* handle) {
    const CKVXBuffer& bytes = value.GetBytes();
    // The item passed on only points at these bytes, so the copy has to outlive the call.
    SecureBytes copy(bytes.GetPointer(), bytes.GetPointer() + bytes.GetLength());
    PublicKeyFromBER(CryptoByteItem{copy.data(), static_cast<unsigned int>(copy.size())}, handle);
}

void KernelCrypto::PrivateKeyFromValue(const CKVXPrivateKey& value, CryptoKeyObject* handle) {
    SecureBytes copy = value.GetKeyBytes();
    PrivateKeyFromBER(CryptoByteItem{copy.data(), static_cast<unsigned int>(copy.size())}, handle);
}

int KernelCrypto::GenerateKeyPair(CryptoKeyObject* publicKey, CryptoKeyObject* privateKey,
                                  std::uint16_t modulusBits, tdKVXVALIDATE* status) {
    // guardExport turns whatever the steps below throw into the status block and a result of 0.
    return guardExport(status, [&] {
        unsigned char exponent = 0x03;
        const CryptoRSAKeyGenParams params{modulusBits, CryptoByteItem{&exponent, 1}};
        toolkit::AlgorithmObject generator;
        toolkit::check(generator.create(InfoRSAKeyGen, &params));
        toolkit::check(CryptoGenerateInit(generator.get(), CryptoChooser, nullptr));
        // Both handles are emptied only after the generator has accepted its parameters. A refused
        // modulus size therefore leaves the caller's keys alone, while a failure from here on
        // loses them.
        CryptoDestroyKeyObject(privateKey);
        toolkit::check(CryptoCreateKeyObject(privateKey));
        CryptoDestroyKeyObject(publicKey);
        toolkit::check(CryptoCreateKeyObject(publicKey));
        // Held through the whole generation, so other threads wanting random bytes wait until the
        // pair is done.
        std::lock_guard lock(randomMutex_);
        // Fresh entropy for every key pair: the primes must not follow from
        // what was stirred in at start.
        CryptoRandomUpdateFromSystem(randomObject_);
        toolkit::check(
            CryptoGenerateKeypair(generator.get(), *publicKey, *privateKey, randomObject_, nullptr));
        return 1;
    });
}

void KernelCrypto::PublicKeyOfUser(std::string_view userName, CryptoKeyObject* handle) {
    if (keyDirectory_ == nullptr) raise(kNotOpen);
    PublicKeyFromValue(keyDirectory_->PublicKeyOf(userName), handle);
}

void KernelCrypto::GetPublicBER(std::string_view userName, std::uint8_t* out, std::uint16_t& roomLength) {
    if (keyDirectory_ == nullptr) raise(kNotOpen);
    // Kept in a local because bytes refers into it.
    const CKVXPublicKey key = keyDirectory_->PublicKeyOf(userName);
    const CKVXBuffer& bytes = key.GetBytes();
    // Checked before copying, so on failure out is not written and roomLength keeps the caller's
    // value.
    if (roomLength < bytes.GetLength()) raise(kBadArea);
    roomLength = bytes.CopyOut(out);
}

// ---- signatures -------------------------------------------------------------

namespace {

CryptoAlgorithmObject signatureObject(const tdKVXCRYPT* rq) {
    return static_cast<CryptoAlgorithmObject>(rq->algorithmObject);
}

// Nulls the field after destroying the object, so the request holds no stale pointer and can be
// initialised again.
void dropSignatureObject(tdKVXCRYPT* rq) {
    CryptoAlgorithmObject object = signatureObject(rq);
    CryptoDestroyAlgorithmObject(&object);
    rq->algorithmObject = nullptr;
}

// Frees the signature object before throwing, so a caller that sees the exception needs no final.
// The toolkit's code travels as the reason.
void checkSignature(tdKVXCRYPT* rq, int rc) {
    if (rc == toolkit::kOk) return;
    dropSignatureObject(rq);
    raise(kRsa, static_cast<std::int16_t>(rc));
}

void startSignature(tdKVXCRYPT* rq, bool sign) {
    CryptoAlgorithmObject object = nullptr;
    int rc = CryptoCreateAlgorithmObject(&object);
    // Stored before the remaining steps so that checkSignature can find and destroy the object if
    // one of them fails.
    rq->algorithmObject = object;
    if (rc == toolkit::kOk) rc = CryptoSetAlgorithmInfo(object, InfoMD5WithRSA, nullptr);
    if (rc == toolkit::kOk) {
        CryptoKeyObject* key = keyHandleOf(rq);
        if (key == nullptr) {
            // A missing key is reported as a toolkit code, so it takes the same clean-up path as
            // other failures.
            rc = toolkit::kBadKeyObject;
        } else {
            // Covers only the init call, the step here that reads the key object; it is released
            // before any clean-up.
            std::lock_guard lock(sharedKeyObjectLock());
            rc = sign ? CryptoSignInit(object, *key, CryptoChooser, nullptr)
                      : CryptoVerifyInit(object, *key, CryptoChooser, nullptr);
        }
    }
    checkSignature(rq, rc);
}

}  // namespace

void KernelCrypto::SignInit(tdKVXCRYPT* rq) {
    startSignature(rq, true);
}
void KernelCrypto::VerifyInit(tdKVXCRYPT* rq) {
    startSignature(rq, false);
}

// May be called repeatedly between init and final, each call adding inputLength bytes. After a
// failure the next step has to be SignInit.
void KernelCrypto::SignUpdate(tdKVXCRYPT* rq) {
    checkSignature(rq, CryptoSignUpdate(signatureObject(rq), rq->input, rq->inputLength, nullptr));
}

void KernelCrypto::VerifyUpdate(tdKVXCRYPT* rq) {
    checkSignature(rq, CryptoVerifyUpdate(signatureObject(rq), rq->input, rq->inputLength, nullptr));
}

void KernelCrypto::SignFinal(tdKVXCRYPT* rq) {
    unsigned int n = 0;
    int rc;
    {
        // The final is handed the shared generator, so it runs under the generator's lock.
        std::lock_guard lock(randomMutex_);
        rc = CryptoSignFinal(signatureObject(rq), rq->output, &n, rq->outputRoom, randomObject_, nullptr);
    }
    // Done before rc is examined, so the object goes on success and failure alike.
    dropSignatureObject(rq);
    if (rc != toolkit::kOk) raise(kRsa, static_cast<std::int16_t>(rc));
    rq->outputProduced = static_cast<std::uint16_t>(n);
}

// Here output is read, not written: it holds the signature to check and outputRoom is its length.
// Returning without an exception is the only sign of a match.
void KernelCrypto::VerifyFinal(tdKVXCRYPT* rq) {
    int rc;
    {
        std::lock_guard lock(randomMutex_);
        rc = CryptoVerifyFinal(signatureObject(rq), rq->output, rq->outputRoom, randomObject_, nullptr);
    }
    dropSignatureObject(rq);
    if (rc != toolkit::kOk) raise(kRsa, static_cast<std::int16_t>(rc));
}

// ---- one-shot ciphers -------------------------------------------------------

void KernelCrypto::runOneShot(tdKVXCRYPT* rq, std::uint16_t method, bool encrypt) {
    rq->method = method;
    rq->direction = encrypt ? 1 : 0;
    OutputScope scope(rq);
    CryptoInit(rq);
    CryptoUpdate(rq);
    // The final writes right after the update's bytes, into what is left.
    const std::uint16_t first = rq->outputProduced;
    // With a room of 24 and 16 bytes from the update, the final gets output + 16 and a room of 8;
    // if it writes 8, the total below is 24. The scope then restores the original pointer and
    // room.
    rq->output += first;
    rq->outputRoom = static_cast<std::uint16_t>(rq->outputRoom - first);
    CryptoFinal(rq);
    rq->outputProduced = static_cast<std::uint16_t>(first + rq->outputProduced);
}

// Catches what the one-shot throws and returns 0, unlike the RC4 and Blowfish forms, which let
// exceptions out. The request's key field still points at the caller's handle afterwards.
int KernelCrypto::runRsaOneShot(tdKVXCRYPT* rq, std::uint16_t method, bool encrypt, CryptoKeyObject* key,
                                tdKVXVALIDATE* status) {
    rq->key = key;
    try {
        runOneShot(rq, method, encrypt);
        return 1;
    } catch (const CKVXException& e) {
        if (status) e.Copy(status);
    } catch (const std::bad_alloc&) {
        setStatus(status, kMemory, 0);
    }
    return 0;
}

// The name tells which half of the pair is in key: what EncryptPublic produces is undone by
// DecryptPrivate, and EncryptPrivate by DecryptPublic.
int KernelCrypto::EncryptPublic(tdKVXCRYPT* rq, CryptoKeyObject* key, tdKVXVALIDATE* status) {
    return runRsaOneShot(rq, kMethodRsaPublic, true, key, status);
}
int KernelCrypto::DecryptPublic(tdKVXCRYPT* rq, CryptoKeyObject* key, tdKVXVALIDATE* status) {
    return runRsaOneShot(rq, kMethodRsaPublic, false, key, status);
}
int KernelCrypto::EncryptPrivate(tdKVXCRYPT* rq, CryptoKeyObject* key, tdKVXVALIDATE* status) {
    return runRsaOneShot(rq, kMethodRsaPrivate, true, key, status);
}
int KernelCrypto::DecryptPrivate(tdKVXCRYPT* rq, CryptoKeyObject* key, tdKVXVALIDATE* status) {
    return runRsaOneShot(rq, kMethodRsaPrivate, false, key, status);
}

// The caller sets the key and buffers in the request beforehand; method and direction are
// overwritten here.
int KernelCrypto::EncryptRC4(tdKVXCRYPT* rq) {
    runOneShot(rq, kMethodRc4, true);
    return 1;
}
int KernelCrypto::DecryptRC4(tdKVXCRYPT* rq) {
    runOneShot(rq, kMethodRc4, false);
    return 1;
}
int KernelCrypto::EncryptBlowfish(tdKVXCRYPT* rq) {
    runOneShot(rq, kMethodBlowfish, true);
    return 1;
}
int KernelCrypto::DecryptBlowfish(tdKVXCRYPT* rq) {
    runOneShot(rq, kMethodBlowfish, false);
    return 1;
}

}  // namespace osv::kvx

// The same record must go through init, the updates and the final, as it carries the running hash
// between calls.
void HashRecordInit(tdKVXHASH* record) {
    MD5Init(record);
}
void HashRecordUpdate(tdKVXHASH* record) {
    MD5Update(record);
}
// Failure comes back as a return value, not as an exception.
int HashRecordFinal(tdKVXHASH* record) {
    return MD5Final(record);
}
