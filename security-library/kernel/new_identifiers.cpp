/*
 * Makes fresh identifiers and a short file key, writing each into the caller's object. One
 * identifier is taken straight from the kernel's random generator, the other is a digest over a
 * name and the tick count and needs no kernel.
 */
#include "security-library/kernel/new_identifiers.h"

#include <algorithm>
#include <cstring>

#include "platform/win/secure_memory.h"
#include "security-library/core/cipher_methods.h"
#include "security-library/core/system_time.h"
#include "security-library/core/toolkit/toolkit.h"

namespace osv::kvx {

void newRandomUuid(KernelCrypto& kernel, CKVXUUID& uuid) {
    std::uint8_t bytes[16];
    kernel.RandomBytes(bytes, sizeof bytes);
    uuid.Set16Only(bytes);
}

void newUuidFromName(std::string_view name, CKVXUUID& uuid) {
    std::uint8_t block[104] = {};
    // A longer name is cut and a shorter one leaves zeros behind it, so the ticks always start at
    // byte 100.
    std::memcpy(block, name.data(), std::min<std::size_t>(name.size(), 100));
    const std::uint32_t ticks = tickCount();
    for (int i = 0; i < 4; ++i) block[100 + i] = std::uint8_t(ticks >> (8 * i));

    toolkit::AlgorithmObject digest;
    toolkit::check(digest.create(InfoMD5));
    toolkit::check(CryptoDigestInit(digest.get(), CryptoChooser));
    toolkit::check(CryptoDigestUpdate(digest.get(), block, sizeof block));
    std::uint8_t out[16];
    unsigned int length = 0;
    toolkit::check(CryptoDigestFinal(digest.get(), out, &length, sizeof out));
    uuid.Set16Only(out);
}

void newMaskedKey(KernelCrypto& kernel, std::uint8_t key[16]) {
    // The random fill covers just the first part of the field, so the rest has to be zeroed here.
    std::memset(key, 0, 16);
    kernel.RandomBytes(key, kFortyBitKeyLength);
    maskKeyToFortyBits(key);
}

}  // namespace osv::kvx
