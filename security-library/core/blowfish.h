#pragma once
// The library's own Blowfish, run by the cipher dispatcher as method 1006
// (ECB) and 1014 (CBC). A block's two 32-bit halves are read little-endian
// (left = bytes 0-3, right = bytes 4-7), which is not the byte order of the
// published reference code; ciphertexts depend on it.
#include <cstddef>
#include <cstdint>

#include "security-library/kvx.h"

namespace osv::kvx {

// Per-request state, kept in the request's algorithm-object field from the
// start function to the final one.
struct BlowfishState {
    std::uint8_t inputBlock[8];  // bytes gathered for the next block
    std::uint8_t inputSpare;
    std::uint8_t outputBlock[8];  // result of the last block operation
    std::uint8_t outputSpare;
    std::uint16_t held;     // bytes waiting in inputBlock (0-8)
    std::uint8_t chain[8];  // CBC: the IV, then the last ciphertext block
    std::uint32_t p[18];
    std::uint32_t s[4][256];
};

void blowfishKeySchedule(const std::uint8_t* key, std::size_t keyLength, BlowfishState& state);
void blowfishDecryptBlock(std::uint32_t& left, std::uint32_t& right, const BlowfishState& state);

// Start: allocates the state and runs the key schedule (CBC also takes the 8
// IV bytes). Returns 1, or 0 with the request unchanged when the state cannot
// be allocated or the key is empty (the key cycling needs at least one byte).
int BlowfishEcbStart(tdKVXCRYPT* request);
int BlowfishCbcStart(tdKVXCRYPT* request);

// Update: processes the input; the last bytes (up to 7 when encrypting, 1 to 8
// when decrypting) are held for the next call. Returns 1, or 0 without
// touching anything when the output room cannot take the blocks it would
// write.
int BlowfishEcbUpdate(tdKVXCRYPT* request);
int BlowfishCbcUpdate(tdKVXCRYPT* request);

// Final: encrypting writes the padding block, decrypting writes the data
// bytes of the held block that fit. Frees the state in every case. Returns 1,
// or 0 when encrypting and the padding block does not fit.
int BlowfishEcbFinal(tdKVXCRYPT* request);
int BlowfishCbcFinal(tdKVXCRYPT* request);

// Frees the state of a request that will not reach its final.
void BlowfishRelease(tdKVXCRYPT* request);

}  // namespace osv::kvx
