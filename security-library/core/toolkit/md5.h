#pragma once
// MD5 (RFC 1321): the toolkit's digest, and the library's MD5 over the
// caller-owned hash record tdKVXHASH.
#include <cstddef>
#include <cstdint>

#include "security-library/kvx.h"

namespace osv::kvx::toolkit {

constexpr std::size_t kMd5DigestSize = 16;

// Runs the compression function over nBlocks 64-byte blocks.
void md5Compress(std::uint32_t state[4], const std::uint8_t* blocks, std::size_t nBlocks) noexcept;

// Incremental MD5. The context is wiped when the object goes.
class Md5 {
public:
    Md5() noexcept { init(); }
    Md5(const Md5&) = default;
    Md5& operator=(const Md5&) = default;
    ~Md5();

    void init() noexcept;
    void update(const std::uint8_t* data, std::size_t length) noexcept;
    // Writes the 16-byte digest and starts afresh.
    void final(std::uint8_t digest[kMd5DigestSize]) noexcept;

    static void digest(const std::uint8_t* data, std::size_t length, std::uint8_t out[kMd5DigestSize]) noexcept;

private:
    std::uint32_t state_[4];
    std::uint64_t bytes_;  // message length so far
    std::uint8_t buffer_[64];
};

}  // namespace osv::kvx::toolkit

// The library's MD5 over a hash record.
// MD5Init: the RFC's initial state, bit count 0.
void MD5Init(tdKVXHASH* record) noexcept;
// MD5Update: digests dataLength bytes at data (nothing for a null pointer).
void MD5Update(tdKVXHASH* record) noexcept;
// MD5Final: writes the 16-byte digest at digest, then clears the state, count
// and buffer and leaves data null with length 0. Returns 0, or toolkit code
// 536 without touching anything when digestRoom is under 16 or digest is null.
int MD5Final(tdKVXHASH* record) noexcept;
