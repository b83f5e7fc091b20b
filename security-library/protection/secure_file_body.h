#pragma once
// The body of a protected file: the plaintext run through the file's cipher,
// 4096 bytes at a time. The chunk is the unit of progress and of cancel: the
// caller hears of each chunk read and may stop the work after any of them.
// Plaintext passes through wiped buffers only.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "security-library/kernel/kernel_crypto.h"

namespace osv::kvx {

inline constexpr std::size_t kBodyChunk = 4096;
// Room for what the cipher makes of one chunk (padding, a leading block).
inline constexpr std::size_t kBodyOutputRoom = 6144;
inline constexpr std::size_t kLabelKeysSize = 32;

// Told the bytes done after each chunk (the count the caller started from
// plus the bytes read so far); false cancels.
using ChunkProgress = std::function<bool(std::uint64_t done)>;

struct BodyCipher {
    std::uint16_t method = 0;
    bool encrypt = true;
    // The label's key block: the file key, then the IV.
    std::span<const std::uint8_t, kLabelKeysSize> keys;
};

// Reads `source` from `from` to its end, runs it through the cipher and writes
// the result into `target` from `at`, through the I/O seam. kSecureOk, or
// kSecureFailed for a read, write or cipher failure or a cancel; the cipher's
// objects are released on every way out.
std::uint16_t cipherBody(KernelCrypto& crypto, int source, off_t from, int target, off_t at,
                         const BodyCipher& cipher, const ChunkProgress& progress, std::uint64_t doneFrom);

// The same through two ciphers in one pass: each chunk is decrypted under the
// old keys and encrypted under the new ones in memory, so a change of key
// never puts plaintext on disk.
std::uint16_t recipherBody(KernelCrypto& crypto, int source, off_t from, int target, off_t at,
                           const BodyCipher& decrypt, const BodyCipher& encrypt,
                           const ChunkProgress& progress, std::uint64_t doneFrom);

}  // namespace osv::kvx
