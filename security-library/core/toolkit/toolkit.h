#pragma once
// The cryptographic toolkit: opaque algorithm and key objects, the info types
// that give them their algorithm or key value, and the chooser from which an
// object picks the method it runs. Every call returns 0 or a toolkit error
// code (512-545); the library reports a nonzero result as status code 3 with
// the toolkit code as reason (see toolkit::check).
//
// Calling order for a cipher: create the algorithm object, set its info,
// create the key object, set its key, init, updates, final, destroy both.
// The other purposes follow the same shape.
#include <cstdint>
#include <utility>

#include "security-library/core/status.h"

namespace osv::kvx::toolkit {

// Toolkit error codes.
inline constexpr int kOk = 0;
// algorithm info already set
inline constexpr int kAlgorithmInfoSet = 512;
// algorithm object not initialised
inline constexpr int kNotInitialised = 514;
// algorithm object has no info
inline constexpr int kNoAlgorithmInfo = 515;
// bad algorithm-object handle
inline constexpr int kBadAlgorithmObject = 516;
// call not offered by the info type; algorithm info given as key info
inline constexpr int kNotOffered = 517;
// memory could not be allocated
inline constexpr int kNoMemory = 518;
// cancelled by the callback
inline constexpr int kCancelled = 519;
// other internal failure
inline constexpr int kInternal = 520;
// public exponent is even
inline constexpr int kExponentEven = 521;
// public exponent too long for the modulus
inline constexpr int kExponentLength = 522;
// ends a method search at once (no method of ours reports it)
inline constexpr int kHardware = 523;
// malformed input (padding, DER, base64, RSA block not below n)
inline constexpr int kInputData = 524;
// wrong input length
inline constexpr int kInputLength = 525;
// key object already has a value
inline constexpr int kKeyAlreadySet = 526;
// key length not allowed
inline constexpr int kKeyLength = 528;
// key object has no value
inline constexpr int kKeyNotSet = 529;
// bad key-object handle
inline constexpr int kBadKeyObject = 530;
// key info type given as algorithm info type
inline constexpr int kKeyOperation = 531;
// modulus length not allowed
inline constexpr int kModulusLength = 533;
// stream cipher used after its final
inline constexpr int kAfterFinal = 534;
// form or operation not available
inline constexpr int kNotAvailable = 535;
// output room too small
inline constexpr int kOutputLength = 536;
// DER encoding longer than 32767 bytes
inline constexpr int kOver32K = 537;
// random object not initialised
inline constexpr int kRandomNotInitialised = 538;
// bad random-object handle
inline constexpr int kBadRandomObject = 539;
// signature does not verify
inline constexpr int kSignature = 540;
// algorithm parameter not accepted
inline constexpr int kAlgorithmParameter = 541;
// key value of the wrong kind or form
inline constexpr int kWrongKeyInfo = 542;
// no method in the chooser
inline constexpr int kNoMethod = 545;

// Raises status code 3 with the toolkit code as reason when rc is nonzero.
inline void check(int rc) {
    if (rc != kOk) raise(kRsa, static_cast<std::int16_t>(rc));
}

}  // namespace osv::kvx::toolkit

// A byte item: what byte-valued key forms and parameters are passed as.
struct CryptoByteItem {
    unsigned char* data;
    unsigned int len;
};

// Optional cancel callback; a nonzero answer stops a long operation with 519.
struct CryptoSurrender {
    int (*function)(void* user);
    void* user;
};

// Parameter of InfoRSAKeyGen.
struct CryptoRSAKeyGenParams {
    unsigned int modulusBits;
    CryptoByteItem publicExponent;  // big-endian bytes
};

// Parameter of InfoRC5CBCPad.
struct CryptoRC5CBCParams {
    unsigned int version;
    unsigned int rounds;
    unsigned int wordSizeInBits;
    const unsigned char* iv;  // 8 bytes
};

// Values of KeyInfoRSAPublic and KeyInfoRSAPrivate: big-endian integers.
struct CryptoRSAPublicKey {
    CryptoByteItem modulus;
    CryptoByteItem exponent;
};

struct CryptoRSAPrivateKey {
    CryptoByteItem modulus;
    CryptoByteItem publicExponent;
    CryptoByteItem privateExponent;
    CryptoByteItem prime[2];          // p (the larger), q
    CryptoByteItem primeExponent[2];  // d mod (p - 1), d mod (q - 1)
    CryptoByteItem coefficient;       // q^-1 mod p
};

struct CryptoAlgorithmObjectRecord;
struct CryptoKeyObjectRecord;
struct CryptoInfoDescriptor;
struct CryptoMethodDescriptor;

using CryptoAlgorithmObject = CryptoAlgorithmObjectRecord*;
using CryptoKeyObject = CryptoKeyObjectRecord*;
// An info type reports its kind (0 = algorithm, 1 = key) and its descriptor.
using CryptoInfoType = int (*)(const CryptoInfoDescriptor** descriptor);
// A chooser: a list of method descriptors ended by a null entry.
using CryptoChooserList = const CryptoMethodDescriptor* const*;

// The toolkit's chooser: MD5, MD5 random, RSA key generation, RSA public
// (encrypt, decrypt), RC4 (encrypt, decrypt), RSA private with CRT (encrypt,
// decrypt), DES-CBC (encrypt, decrypt).
extern const CryptoMethodDescriptor* const CryptoChooser[];

// Algorithm info types. Parameters: InfoRSAKeyGen takes CryptoRSAKeyGenParams*,
// InfoDESCBCPad and InfoTripleDESCBCPad a pointer to the 8-byte IV,
// InfoRC5CBCPad CryptoRC5CBCParams*; the others take none.
int InfoMD5(const CryptoInfoDescriptor** descriptor);
int InfoMD5Random(const CryptoInfoDescriptor** descriptor);
int InfoRSAKeyGen(const CryptoInfoDescriptor** descriptor);
int InfoRSAPublicPad(const CryptoInfoDescriptor** descriptor);
int InfoRSAPrivatePad(const CryptoInfoDescriptor** descriptor);
int InfoMD5WithRSA(const CryptoInfoDescriptor** descriptor);
int InfoRC4(const CryptoInfoDescriptor** descriptor);
int InfoDESCBCPad(const CryptoInfoDescriptor** descriptor);
int InfoTripleDESCBCPad(const CryptoInfoDescriptor** descriptor);
int InfoRC5CBCPad(const CryptoInfoDescriptor** descriptor);
int InfoBase64(const CryptoInfoDescriptor** descriptor);

// Key info types. Set values / get results:
//   KeyInfoBytes        CryptoByteItem*        (RC4 and RC5 keys)
//   KeyInfoDES          unsigned char* [8]     (stored with odd parity)
//   KeyInfoTripleDES    unsigned char* [24]
//   KeyInfoPublicBER    CryptoByteItem*        (SubjectPublicKeyInfo)
//   KeyInfoPrivateBER   CryptoByteItem*        (PKCS #8 PrivateKeyInfo)
//   KeyInfoRSAPublic    CryptoRSAPublicKey*
//   KeyInfoRSAPrivate   CryptoRSAPrivateKey*   (set: the modulus and the
//                       exponents may be empty when p, q and the CRT values
//                       are given; they are then computed)
// What a get returns belongs to the key object and lives as long as it.
int KeyInfoBytes(const CryptoInfoDescriptor** descriptor);
int KeyInfoDES(const CryptoInfoDescriptor** descriptor);
int KeyInfoTripleDES(const CryptoInfoDescriptor** descriptor);
int KeyInfoPublicBER(const CryptoInfoDescriptor** descriptor);
int KeyInfoPrivateBER(const CryptoInfoDescriptor** descriptor);
int KeyInfoRSAPublic(const CryptoInfoDescriptor** descriptor);
int KeyInfoRSAPrivate(const CryptoInfoDescriptor** descriptor);

// Objects. Destroy clears and frees everything the object holds and empties
// the handle variable; an empty or invalid handle is left alone.
int CryptoCreateAlgorithmObject(CryptoAlgorithmObject* object);
void CryptoDestroyAlgorithmObject(CryptoAlgorithmObject* object);
int CryptoSetAlgorithmInfo(CryptoAlgorithmObject object, CryptoInfoType infoType, const void* parameter);
int CryptoCreateKeyObject(CryptoKeyObject* key);
void CryptoDestroyKeyObject(CryptoKeyObject* key);
int CryptoSetKeyInfo(CryptoKeyObject key, CryptoInfoType infoType, const void* value);
int CryptoGetKeyInfo(void** value, CryptoKeyObject key, CryptoInfoType infoType);

// Ciphers. The random object may be null where nothing draws on it.
int CryptoEncryptInit(CryptoAlgorithmObject object, CryptoKeyObject key, CryptoChooserList chooser,
                      const CryptoSurrender* surrender);
int CryptoEncryptUpdate(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                        unsigned int maxOutputLen, const unsigned char* input, unsigned int inputLen,
                        CryptoAlgorithmObject random, const CryptoSurrender* surrender);
int CryptoEncryptFinal(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                       unsigned int maxOutputLen, CryptoAlgorithmObject random,
                       const CryptoSurrender* surrender);
int CryptoDecryptInit(CryptoAlgorithmObject object, CryptoKeyObject key, CryptoChooserList chooser,
                      const CryptoSurrender* surrender);
int CryptoDecryptUpdate(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                        unsigned int maxOutputLen, const unsigned char* input, unsigned int inputLen,
                        CryptoAlgorithmObject random, const CryptoSurrender* surrender);
int CryptoDecryptFinal(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                       unsigned int maxOutputLen, CryptoAlgorithmObject random,
                       const CryptoSurrender* surrender);

// Signatures (MD5 with RSA).
int CryptoSignInit(CryptoAlgorithmObject object, CryptoKeyObject key, CryptoChooserList chooser,
                   const CryptoSurrender* surrender);
int CryptoSignUpdate(CryptoAlgorithmObject object, const unsigned char* data, unsigned int dataLen,
                     const CryptoSurrender* surrender);
int CryptoSignFinal(CryptoAlgorithmObject object, unsigned char* signature, unsigned int* signatureLen,
                    unsigned int maxSignatureLen, CryptoAlgorithmObject random,
                    const CryptoSurrender* surrender);
int CryptoVerifyInit(CryptoAlgorithmObject object, CryptoKeyObject key, CryptoChooserList chooser,
                     const CryptoSurrender* surrender);
int CryptoVerifyUpdate(CryptoAlgorithmObject object, const unsigned char* data, unsigned int dataLen,
                       const CryptoSurrender* surrender);
int CryptoVerifyFinal(CryptoAlgorithmObject object, const unsigned char* signature, unsigned int signatureLen,
                      CryptoAlgorithmObject random, const CryptoSurrender* surrender);

// Digest (MD5). The final needs 16 bytes of room.
int CryptoDigestInit(CryptoAlgorithmObject object, CryptoChooserList chooser);
int CryptoDigestUpdate(CryptoAlgorithmObject object, const unsigned char* data, unsigned int dataLen);
int CryptoDigestFinal(CryptoAlgorithmObject object, unsigned char* digest, unsigned int* digestLen,
                      unsigned int maxDigestLen);

// Random generator.
int CryptoRandomInit(CryptoAlgorithmObject object, CryptoChooserList chooser);
int CryptoRandomUpdate(CryptoAlgorithmObject object, const unsigned char* seed, unsigned int seedLen);
int CryptoGenerateRandomBytes(CryptoAlgorithmObject object, unsigned char* output, unsigned int count);
// Mixes 32 bytes of operating-system entropy (getrandom) into the generator,
// exactly as if they had been given to CryptoRandomUpdate.
int CryptoRandomUpdateFromSystem(CryptoAlgorithmObject object);

// RSA key-pair generation.
int CryptoGenerateInit(CryptoAlgorithmObject object, CryptoChooserList chooser,
                       const CryptoSurrender* surrender);
int CryptoGenerateKeypair(CryptoAlgorithmObject object, CryptoKeyObject publicKey, CryptoKeyObject privateKey,
                          CryptoAlgorithmObject random, const CryptoSurrender* surrender);

// Base64. Either init prepares both directions.
int CryptoEncodeInit(CryptoAlgorithmObject object);
int CryptoEncodeUpdate(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                       unsigned int maxOutputLen, const unsigned char* input, unsigned int inputLen);
int CryptoEncodeFinal(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                      unsigned int maxOutputLen);
int CryptoDecodeInit(CryptoAlgorithmObject object);
int CryptoDecodeUpdate(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                       unsigned int maxOutputLen, const unsigned char* input, unsigned int inputLen);
int CryptoDecodeFinal(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                      unsigned int maxOutputLen);

namespace osv::kvx::toolkit {

// Asks the cancel callback; 519 when it wants to stop.
inline int surrendered(const CryptoSurrender* s) {
    return s && s->function && s->function(s->user) ? kCancelled : kOk;
}

// Owning handles: the object is destroyed (cleared and freed) when the handle
// goes, on every path.
class AlgorithmObject {
  public:
    AlgorithmObject() = default;
    AlgorithmObject(const AlgorithmObject&) = delete;
    AlgorithmObject& operator=(const AlgorithmObject&) = delete;
    AlgorithmObject(AlgorithmObject&& o) noexcept : object_(std::exchange(o.object_, nullptr)) {}
    AlgorithmObject& operator=(AlgorithmObject&& o) noexcept {
        if (this != &o) {
            reset();
            object_ = std::exchange(o.object_, nullptr);
        }
        return *this;
    }
    ~AlgorithmObject() { reset(); }

    // Creates the object and sets its info; returns the toolkit code.
    int create(CryptoInfoType infoType, const void* parameter = nullptr) {
        reset();
        int rc = CryptoCreateAlgorithmObject(&object_);
        if (rc == kOk) rc = CryptoSetAlgorithmInfo(object_, infoType, parameter);
        if (rc != kOk) reset();
        return rc;
    }
    void reset() { CryptoDestroyAlgorithmObject(&object_); }
    CryptoAlgorithmObject get() const { return object_; }
    CryptoAlgorithmObject* slot() { return &object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    CryptoAlgorithmObject object_ = nullptr;
};

class KeyObject {
  public:
    KeyObject() = default;
    KeyObject(const KeyObject&) = delete;
    KeyObject& operator=(const KeyObject&) = delete;
    KeyObject(KeyObject&& o) noexcept : key_(std::exchange(o.key_, nullptr)) {}
    KeyObject& operator=(KeyObject&& o) noexcept {
        if (this != &o) {
            reset();
            key_ = std::exchange(o.key_, nullptr);
        }
        return *this;
    }
    ~KeyObject() { reset(); }

    // Creates an empty key object; with a type and value, also sets the key.
    int create() {
        reset();
        return CryptoCreateKeyObject(&key_);
    }
    int create(CryptoInfoType infoType, const void* value) {
        int rc = create();
        if (rc == kOk) rc = CryptoSetKeyInfo(key_, infoType, value);
        if (rc != kOk) reset();
        return rc;
    }
    void reset() { CryptoDestroyKeyObject(&key_); }
    CryptoKeyObject get() const { return key_; }
    CryptoKeyObject* slot() { return &key_; }
    explicit operator bool() const { return key_ != nullptr; }

  private:
    CryptoKeyObject key_ = nullptr;
};

}  // namespace osv::kvx::toolkit
