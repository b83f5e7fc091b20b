#pragma once
// DER for RSA keys and the MD5 DigestInfo: the public key as an X.509
// SubjectPublicKeyInfo, the private key as PKCS #8 around PKCS #1. Integers
// travel as big-endian byte strings without leading zeros.
#include <cstddef>
#include <cstdint>

#include "platform/win/secure_memory.h"

namespace osv::kvx::toolkit::der {

// Encodings may not exceed this many bytes (537).
constexpr std::size_t kMaxEncoding = 32767;
constexpr std::size_t kMd5DigestInfoSize = 34;

struct PublicKeyIntegers {
    SecureBytes modulus, exponent;
};

struct PrivateKeyIntegers {
    SecureBytes modulus, publicExponent, privateExponent, prime1, prime2, exponent1, exponent2, coefficient;
};

// Writing: 0 or 537.
int encodePublicKey(const PublicKeyIntegers& key, SecureBytes& out);
int encodePrivateKey(const PrivateKeyIntegers& key, SecureBytes& out);
void encodeMd5DigestInfo(const std::uint8_t digest[16], std::uint8_t out[kMd5DigestInfoSize]);

// Reading: 0, 524 (malformed) or 542 (another algorithm).
int decodePublicKey(const std::uint8_t* data, std::size_t length, PublicKeyIntegers& out);
int decodePrivateKey(const std::uint8_t* data, std::size_t length, PrivateKeyIntegers& out);
// 0 when data is exactly the DigestInfo of this MD5 digest; 540 for another
// algorithm or digest, 524 for malformed DER or MD5 parameters other than
// NULL, or bytes after the DigestInfo.
int checkMd5DigestInfo(const std::uint8_t* data, std::size_t length, const std::uint8_t digest[16]);

// Building blocks, exposed for the tests of the coder itself.
// Appends an element: identifier (class bits and constructed bit in
// leading, tag numbers of 31 and above in the multi-byte form), length, content.
int appendElement(SecureBytes& out, std::uint8_t leading, std::uint32_t tagNumber,
                  const std::uint8_t* content, std::size_t length);
// Appends an INTEGER with the unsigned big-endian value.
int appendInteger(SecureBytes& out, const std::uint8_t* value, std::size_t length);

struct Element {
    std::uint8_t leading = 0;  // class and constructed bits of the first identifier octet
    std::uint32_t tagNumber = 0;
    bool constructed = false;
    const std::uint8_t* content = nullptr;
    std::size_t length = 0;  // content length (without the end-of-contents octets)
};

// Reads the element at [p, end); next receives where the following one begins.
int readElement(const std::uint8_t* p, const std::uint8_t* end, Element& e, const std::uint8_t*& next);

}  // namespace osv::kvx::toolkit::der
