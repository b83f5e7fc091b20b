#pragma once
// Cipher method ids of the request record and their display names.
#include <cstdint>
#include <string>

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

}  // namespace osv::kvx
