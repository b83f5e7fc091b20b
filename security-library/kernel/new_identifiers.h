#pragma once
// New identifiers and the random file key of the 40-bit methods.
#include <cstdint>
#include <string_view>

#include "security-library/core/uuid.h"
#include "security-library/kernel/kernel_crypto.h"

namespace osv::kvx {

// Fills the 16 identifying bytes from the kernel's random generator; the 4
// further bytes stay as they are.
void newRandomUuid(KernelCrypto& kernel, CKVXUUID& uuid);

// The MD5 digest of a 104-byte block: the name's first 100 bytes (zero
// padded), then the millisecond tick count, least significant byte first.
// Two calls with one name differ unless they fall in the same millisecond.
void newUuidFromName(std::string_view name, CKVXUUID& uuid);

// A 16-byte key field for methods 1012 and 1013: 8 random bytes masked to 40
// bits (even bytes keep bits 1-3, odd bytes bits 1-7), then 8 zero bytes.
void newMaskedKey(KernelCrypto& kernel, std::uint8_t key[16]);

}  // namespace osv::kvx
