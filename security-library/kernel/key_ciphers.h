#pragma once
// The one-shot ciphers the key areas are sealed and opened with, over the
// kernel's crypto services: RC4 and Blowfish under a key of a few bytes, and
// RSA with a key object. What they open goes into wiped buffers.
#include <cstdint>

#include "platform/win/secure_memory.h"
#include "security-library/core/buffer.h"
#include "security-library/core/toolkit/toolkit.h"

class CKVXKernel;

namespace osv::kvx {

// The n bytes enciphered with RC4 (method 1002) or Blowfish (1006, which
// adds up to a block of padding) under the key. Empty input, empty area.
CKVXBuffer SealSymmetric(CKVXKernel& kernel, std::uint16_t method, const std::uint8_t* key,
                         std::uint16_t keyLength, const std::uint8_t* in, std::uint16_t n);
// The area deciphered the same way; at most the area's length.
SecureBytes OpenSymmetric(CKVXKernel& kernel, std::uint16_t method, const std::uint8_t* key,
                          std::uint16_t keyLength, const CKVXBuffer& area);

// The n bytes enciphered with the RSA public key object into at most room
// bytes. Failures throw their code (3 with the toolkit's number).
CKVXBuffer SealRsa(CKVXKernel& kernel, CryptoKeyObject publicKey, const std::uint8_t* in, std::uint16_t n,
                   std::uint16_t room);
// The area deciphered with the RSA private key object.
SecureBytes OpenRsa(CKVXKernel& kernel, CryptoKeyObject privateKey, const CKVXBuffer& area);

}  // namespace osv::kvx
