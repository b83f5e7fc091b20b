#pragma once
// The cipher methods of the request record, one row each: how the dispatcher
// runs the id, what its init checks and does to the caller's key, and whether
// a stored method field (CKVXALGMETHOD) may name it. The dispatcher, the value
// class and their tests read this table; a method's facts live here only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "security-library/core/blowfish.h"
#include "security-library/core/toolkit/toolkit.h"
#include "security-library/kvx.h"

namespace osv::kvx {

enum CipherMethod : std::uint16_t {
    kMethodFileLocking = 1000,       // copy, no cipher
    kMethodDesCbc = 1001,            // DES-CBC with padding
    kMethodRc4 = 1002,               // RC4, first 20 keystream bytes dropped
    kMethodRsaPublic = 1003,         // RSA with the public key
    kMethodRsaPrivate = 1004,        // RSA with the private key
    kMethodRc5 = 1005,               // no implementation: init fails
    kMethodBlowfish = 1006,          // Blowfish ECB
    kMethodMorvaline = 1007,         // copy, no cipher
    kMethodTripleDes = 1008,         // no implementation: init fails
    kMethodSkipjack = 1009,          // refused
    kMethodDesOnToken = 1010,        // refused
    kMethodTripleDesOnToken = 1011,  // refused
    kMethodInternationalRc4 = 1012,  // RC4 on a 40-bit key
    kMethodInternationalDes = 1013,  // DES-CBC on a 40-bit key, known first block
    kMethodBlowfishCbc = 1014,       // Blowfish CBC
};

constexpr std::uint16_t kFirstMethod = 1000;
constexpr std::uint16_t kLastMethod = 1014;

// Display name of method id n: string 1400 + (n - 1000).
constexpr std::uint32_t kMethodNameBase = 1400;

// The display name from the library's string table; empty for an id outside
// 1000-1014.
std::string methodName(std::uint16_t method);

// How the dispatcher runs a method.
enum class CipherFamily : std::uint8_t {
    kCopy,      // the bytes are copied through; init leaves the record alone
    kToolkit,   // toolkit algorithm and key objects
    kBlowfish,  // the library's own Blowfish
    kRefused,   // init refuses the id (code 11)
};

// The parameter a toolkit method's algorithm info takes.
enum class ToolkitParameter : std::uint8_t {
    kNone,
    kIv,             // the request's 8-byte IV
    kRc5Parameters,  // RC5 version 16, 16 rounds, 32-bit words, the request's IV
};

// Where a toolkit method's key value comes from.
enum class ToolkitKey : std::uint8_t {
    kRawBytes,         // the key bytes themselves (a DES key); read back once set
    kByteItem,         // the key bytes with their length
    kTwoKeyTripleDes,  // key bytes 0-15, then 0-7 again; read back once set
    kCallerKeyObject,  // the key field holds the address of the caller's RSA key object,
                       // copied in the key info's DER form
};

// The toolkit functions of a method of the toolkit family.
struct ToolkitCalls {
    CryptoInfoType algorithmInfo = nullptr;
    ToolkitParameter parameter = ToolkitParameter::kNone;
    CryptoInfoType keyInfo = nullptr;
    ToolkitKey key = ToolkitKey::kRawBytes;
};

// The functions of a method of the Blowfish family (see blowfish.h).
struct BlowfishCalls {
    int (*start)(tdKVXCRYPT*) = nullptr;
    int (*update)(tdKVXCRYPT*) = nullptr;
    int (*final)(tdKVXCRYPT*) = nullptr;
};

struct CipherMethodInfo {
    std::uint16_t id;
    CipherFamily family;
    // Init refuses a request without an IV (code 7).
    bool needsIv;
    // Init refuses a request without a key or with fewer key bytes (code 3,
    // reason 528); 0: the length is not checked.
    std::uint16_t minimumKeyLength;
    // Init masks the first 8 key bytes to 40 bits in the caller's buffer (see
    // maskKeyToFortyBits); only those 8 bytes are the key.
    bool fortyBitKey;
    // The known block leads the plaintext: written before the data when
    // encrypting, dropped from the front when decrypting.
    bool knownPrefix;
    // Keystream bytes that init runs through and throws away.
    std::uint16_t droppedKeystream;
    ToolkitCalls toolkit;    // the toolkit family only
    BlowfishCalls blowfish;  // the Blowfish family only
    // CKVXALGMETHOD accepts the id: the methods a stored method field may
    // name (the RSA ones and 1007 are not among them).
    bool acceptedByAlgMethod;
};

// The block that methods with a known prefix put before the plaintext.
inline constexpr std::array<std::uint8_t, 8> kKnownPrefixBlock = {'P', 'r', 'o', 'd', 'u', 'c', 't', 0};

// The 40-bit key of methods 1012 and 1013: 3 bits of the even bytes and 7 of
// the odd ones of the first 8 key bytes (for DES, the parity bits are the
// ones cleared).
inline constexpr std::size_t kFortyBitKeyLength = 8;
inline constexpr std::array<std::uint8_t, kFortyBitKeyLength> kFortyBitMask = {0x0E, 0xFE, 0x0E, 0xFE,
                                                                               0x0E, 0xFE, 0x0E, 0xFE};

inline void maskKeyToFortyBits(std::uint8_t* key) {
    for (std::size_t i = 0; i < kFortyBitKeyLength; ++i) key[i] &= kFortyBitMask[i];
}

namespace method_table {
using enum CipherFamily;
inline constexpr bool kIv = true, kNoIv = false;
inline constexpr bool kForty = true, kFull = false;
inline constexpr bool kPrefix = true, kNoPrefix = false;
inline constexpr bool kStored = true, kNotStored = false;

inline constexpr ToolkitCalls kNoToolkit{};
inline constexpr ToolkitCalls kDesCbc{InfoDESCBCPad, ToolkitParameter::kIv, KeyInfoDES,
                                      ToolkitKey::kRawBytes};
inline constexpr ToolkitCalls kRc4{InfoRC4, ToolkitParameter::kNone, KeyInfoBytes, ToolkitKey::kByteItem};
inline constexpr ToolkitCalls kRsaPublic{InfoRSAPublicPad, ToolkitParameter::kNone, KeyInfoPublicBER,
                                         ToolkitKey::kCallerKeyObject};
inline constexpr ToolkitCalls kRsaPrivate{InfoRSAPrivatePad, ToolkitParameter::kNone, KeyInfoPrivateBER,
                                          ToolkitKey::kCallerKeyObject};
// RC5 and triple DES have the toolkit's padded CBC layer but no method in its
// chooser: their init fails with 545.
inline constexpr ToolkitCalls kRc5{InfoRC5CBCPad, ToolkitParameter::kRc5Parameters, KeyInfoBytes,
                                   ToolkitKey::kByteItem};
inline constexpr ToolkitCalls kTripleDes{InfoTripleDESCBCPad, ToolkitParameter::kIv, KeyInfoTripleDES,
                                         ToolkitKey::kTwoKeyTripleDes};

inline constexpr BlowfishCalls kNoBlowfish{};
inline constexpr BlowfishCalls kEcb{BlowfishEcbStart, BlowfishEcbUpdate, BlowfishEcbFinal};
inline constexpr BlowfishCalls kCbc{BlowfishCbcStart, BlowfishCbcUpdate, BlowfishCbcFinal};

// clang-format off
inline constexpr CipherMethodInfo kRows[] = {
//   id                        family     IV     min key  40-bit  known prefix  drop  toolkit      Blowfish     CKVXALGMETHOD
    {kMethodFileLocking,       kCopy,     kNoIv,  0,      kFull,  kNoPrefix,     0,   kNoToolkit,  kNoBlowfish, kStored},
    {kMethodDesCbc,            kToolkit,  kIv,    8,      kFull,  kNoPrefix,     0,   kDesCbc,     kNoBlowfish, kStored},
    {kMethodRc4,               kToolkit,  kNoIv,  0,      kFull,  kNoPrefix,     20,  kRc4,        kNoBlowfish, kStored},
    {kMethodRsaPublic,         kToolkit,  kNoIv,  0,      kFull,  kNoPrefix,     0,   kRsaPublic,  kNoBlowfish, kNotStored},
    {kMethodRsaPrivate,        kToolkit,  kNoIv,  0,      kFull,  kNoPrefix,     0,   kRsaPrivate, kNoBlowfish, kNotStored},
    {kMethodRc5,               kToolkit,  kIv,    0,      kFull,  kNoPrefix,     0,   kRc5,        kNoBlowfish, kStored},
    {kMethodBlowfish,          kBlowfish, kNoIv,  1,      kFull,  kNoPrefix,     0,   kNoToolkit,  kEcb,        kStored},
    {kMethodMorvaline,         kCopy,     kNoIv,  0,      kFull,  kNoPrefix,     0,   kNoToolkit,  kNoBlowfish, kNotStored},
    {kMethodTripleDes,         kToolkit,  kIv,    16,     kFull,  kNoPrefix,     0,   kTripleDes,  kNoBlowfish, kStored},
    {kMethodSkipjack,          kRefused,  kNoIv,  0,      kFull,  kNoPrefix,     0,   kNoToolkit,  kNoBlowfish, kNotStored},
    {kMethodDesOnToken,        kRefused,  kNoIv,  0,      kFull,  kNoPrefix,     0,   kNoToolkit,  kNoBlowfish, kNotStored},
    {kMethodTripleDesOnToken,  kRefused,  kNoIv,  0,      kFull,  kNoPrefix,     0,   kNoToolkit,  kNoBlowfish, kNotStored},
    {kMethodInternationalRc4,  kToolkit,  kNoIv,  8,      kForty, kNoPrefix,     0,   kRc4,        kNoBlowfish, kStored},
    {kMethodInternationalDes,  kToolkit,  kIv,    8,      kForty, kPrefix,       0,   kDesCbc,     kNoBlowfish, kStored},
    {kMethodBlowfishCbc,       kBlowfish, kIv,    1,      kFull,  kNoPrefix,     0,   kNoToolkit,  kCbc,        kStored},
};
// clang-format on
}  // namespace method_table

// Every method id, in order.
inline constexpr const auto& kCipherMethods = method_table::kRows;

// The row of a method id; null for an id outside 1000-1014.
constexpr const CipherMethodInfo* cipherMethod(std::uint16_t id) {
    if (id < kFirstMethod || id > kLastMethod) return nullptr;
    return &kCipherMethods[id - kFirstMethod];
}

// The family of a method id; ids outside the table are refused.
constexpr CipherFamily cipherFamily(std::uint16_t id) {
    const CipherMethodInfo* method = cipherMethod(id);
    return method ? method->family : CipherFamily::kRefused;
}

// The rule of CKVXALGMETHOD (see value_word.h).
struct AcceptedByAlgMethod {
    template <class T>
    static constexpr bool accepts(T value) {
        if (value < kFirstMethod || value > kLastMethod) return false;
        return cipherMethod(static_cast<std::uint16_t>(value))->acceptedByAlgMethod;
    }
};

static_assert(std::size(kCipherMethods) == kLastMethod - kFirstMethod + 1);
static_assert(
    [] {
        for (std::size_t i = 0; i < std::size(kCipherMethods); ++i) {
            if (kCipherMethods[i].id != kFirstMethod + i) return false;
        }
        return true;
    }(),
    "the table holds every method id once, in order");

}  // namespace osv::kvx
