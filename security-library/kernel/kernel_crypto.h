#pragma once
// The kernel's cryptographic services: the cipher dispatcher over method ids
// 1000-1014, the process's random generator and its saved seed, base64
// encoding, RSA key objects from stored keys, key-pair generation, a user's
// public key, MD5-with-RSA signatures and the one-shot ciphers. The kernel
// object (CKVXKernel) derives from this class, so these are its methods.
//
// The configuration record and the user database come in through the two
// small interfaces below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/win/secure_memory.h"
#include "security-library/core/date.h"
#include "security-library/core/key_values.h"
#include "security-library/core/toolkit/toolkit.h"
#include "security-library/kvx.h"

namespace osv::kvx {

constexpr std::size_t kWorkstationConfigSize = 321;
constexpr std::size_t kSavedSeedSize = 255;
constexpr std::uint32_t kSeedRecordNumber = 2000;

// The configuration database as the random generator sees it: between runs,
// 255 random bytes are kept in the text field of workstation-configuration
// record 2000.
class SeedStore {
  public:
    virtual ~SeedStore() = default;
    // The 321-byte public configuration record of record 2000; the record of
    // a default configuration when record 2000 is missing. It holds the saved
    // seed, so it comes in a buffer that is wiped when the caller is done.
    virtual SecureArray<kWorkstationConfigSize> ReadSeedRecord() = 0;
    // Writes record 2000 with the bytes in its text field (a text field: it
    // keeps the run of bytes before the first zero).
    virtual void WriteSeedRecord(const std::uint8_t* seed, std::size_t length) = 0;
};

// The user database as the crypto services see it.
class PublicKeyDirectory {
  public:
    virtual ~PublicKeyDirectory() = default;
    // The named user's public key; a missing user fails with the database's
    // status (CKVXException).
    virtual CKVXPublicKey PublicKeyOf(std::string_view userName) = 0;
};

class KernelCrypto {
  public:
    KernelCrypto() = default;
    KernelCrypto(const KernelCrypto&) = delete;
    KernelCrypto& operator=(const KernelCrypto&) = delete;
    ~KernelCrypto();

    void SetSeedStore(SeedStore* store) { seedStore_ = store; }
    void SetKeyDirectory(PublicKeyDirectory* directory) { keyDirectory_ = directory; }
    // Set when the kernel starts; with the load date it seeds the random
    // generator.
    CKVXDATE& StartDate() { return startDate_; }

    // ---- cipher dispatcher ------------------------------------------------
    // Each returns 1 or throws CKVXException; a failure leaves the request
    // without objects, so it needs no final and may be initialised again.
    int CryptoInit(tdKVXCRYPT* request);
    int CryptoUpdate(tdKVXCRYPT* request);
    int CryptoFinal(tdKVXCRYPT* request);

    // ---- random generator -------------------------------------------------
    // Creates and seeds the generator; 0 (nothing thrown) when the toolkit
    // refuses to create or start it.
    int SeedRandom();
    // Mixes the current time and the bytes into the generator; errors are
    // ignored.
    void StirRandom(const void* data, std::uint32_t length);
    // count random bytes; code 3 when the generator cannot give them.
    void RandomBytes(std::uint8_t* out, std::uint16_t count);
    // KVXRandom's draw: a random number below n; 0 for n = 0 or when the
    // generator cannot give one.
    std::uint32_t RandomBelow(std::uint32_t n) noexcept;
    // Draws 255 bytes and keeps them as record 2000 for the next start.
    void SaveRandomSeed();
    // Destroys the generator (the kernel's stop, after the seed is saved).
    void DestroyRandom();
    // Whether the generator exists.
    bool HasRandom();

    // ---- base64 -----------------------------------------------------------
    // The encoder of the kernel's start: checks that the toolkit offers it.
    void CreateEncoder();
    void DestroyEncoder();
    bool HasEncoder() const { return encoderObject_ != nullptr; }
    // Base64 text of the input (no terminating zero). roomProduced holds the
    // room on entry (at least twice the input, else code 7) and the number of
    // characters on return.
    void Encode(std::uint8_t* out, std::uint16_t& roomProduced, const std::uint8_t* in, std::uint16_t length);
    // The bytes of zero-terminated base64 text; code 7 when they exceed room.
    void Decode(const char* text, std::uint8_t* out, std::uint16_t room, std::uint16_t& produced);

    // ---- keys -------------------------------------------------------------
    // Replace the object in *handle by a new key object holding the key.
    void PublicKeyFromValue(const CKVXPublicKey& value, CryptoKeyObject* handle);
    void PrivateKeyFromValue(const CKVXPrivateKey& value, CryptoKeyObject* handle);
    void PublicKeyFromBER(const CryptoByteItem& item, CryptoKeyObject* handle);
    void PrivateKeyFromBER(const CryptoByteItem& item, CryptoKeyObject* handle);
    // A new RSA key pair with public exponent 3; 1, or 0 with the status in
    // the block (256-2048 modulus bits, code 3 reason 533 otherwise).
    int GenerateKeyPair(CryptoKeyObject* publicKey, CryptoKeyObject* privateKey, std::uint16_t modulusBits,
                        tdKVXVALIDATE* status);
    void PublicKeyOfUser(std::string_view userName, CryptoKeyObject* handle);
    // The user's DER public key; roomLength holds the room on entry (code 7
    // when it is too small) and the key's length on return.
    void GetPublicBER(std::string_view userName, std::uint8_t* out, std::uint16_t& roomLength);

    // ---- signatures (MD5 with RSA) ----------------------------------------
    // The request's key field points at a variable holding the private key
    // (signing) or the public key (verifying). SignFinal writes the signature
    // at output; VerifyFinal checks the outputRoom bytes at output (code 3,
    // reason 540 when they do not match).
    void SignInit(tdKVXCRYPT* request);
    void SignUpdate(tdKVXCRYPT* request);
    void SignFinal(tdKVXCRYPT* request);
    void VerifyInit(tdKVXCRYPT* request);
    void VerifyUpdate(tdKVXCRYPT* request);
    void VerifyFinal(tdKVXCRYPT* request);

    // ---- one-shot ciphers -------------------------------------------------
    // RSA with the key object in *key: 1, or 0 on any failure. The forms with
    // a status block (for the exported functions) also say why.
    int EncryptPublic(tdKVXCRYPT* request, CryptoKeyObject* key, tdKVXVALIDATE* status = nullptr);
    int DecryptPublic(tdKVXCRYPT* request, CryptoKeyObject* key, tdKVXVALIDATE* status = nullptr);
    int EncryptPrivate(tdKVXCRYPT* request, CryptoKeyObject* key, tdKVXVALIDATE* status = nullptr);
    int DecryptPrivate(tdKVXCRYPT* request, CryptoKeyObject* key, tdKVXVALIDATE* status = nullptr);
    // RC4 (1002) and Blowfish ECB (1006): 1 or throw. The final's bytes
    // follow the update's; output produced is their sum.
    int EncryptRC4(tdKVXCRYPT* request);
    int DecryptRC4(tdKVXCRYPT* request);
    int EncryptBlowfish(tdKVXCRYPT* request);
    int DecryptBlowfish(tdKVXCRYPT* request);

  private:
    void runOneShot(tdKVXCRYPT* request, std::uint16_t method, bool encrypt);
    int runRsaOneShot(tdKVXCRYPT* request, std::uint16_t method, bool encrypt, CryptoKeyObject* key,
                      tdKVXVALIDATE* status);
    void stirLocked(const void* data, std::uint32_t length);
    void toolkitUpdate(tdKVXCRYPT* request);

    SeedStore* seedStore_ = nullptr;
    PublicKeyDirectory* keyDirectory_ = nullptr;
    CKVXDATE loadDate_;  // now, when the kernel object is made at library load
    CKVXDATE startDate_;
    // Every thread of the process draws on the one generator (RSA padding,
    // signatures, key generation, identifiers); it is used under this lock.
    std::mutex randomMutex_;
    CryptoAlgorithmObject randomObject_ = nullptr;
    CryptoAlgorithmObject encoderObject_ = nullptr;
};

}  // namespace osv::kvx

// The library's MD5 over a hash record, unchanged.
void HashRecordInit(tdKVXHASH* record);
void HashRecordUpdate(tdKVXHASH* record);
// 0, or toolkit code 536 when the record gives less than 16 bytes of room.
int HashRecordFinal(tdKVXHASH* record);
