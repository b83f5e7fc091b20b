#pragma once
// The toolkit's random generator: a 128-bit state S digested with MD5 into
// output blocks, advanced by a fixed increment, and re-keyed from the digest
// of everything seeded into it.
#include <cstddef>
#include <cstdint>

#include "security-library/core/toolkit/md5.h"

namespace osv::kvx::toolkit {

class Md5Random {
public:
    Md5Random() noexcept;
    Md5Random(const Md5Random&) = delete;
    Md5Random& operator=(const Md5Random&) = delete;
    ~Md5Random();

    // Mixes seed bytes in. Output not yet handed out is thrown away at the
    // next draw.
    void seed(const std::uint8_t* bytes, std::size_t length) noexcept;
    void generate(std::uint8_t* out, std::size_t count) noexcept;

private:
    void nextBlock() noexcept;

    bool freshSeed_;
    int warmUp_;
    std::uint8_t state_[16];      // S
    std::uint8_t output_[16];     // O
    std::uint8_t increment_[16];  // I
    std::size_t bytesLeft_;
    Md5 digest_;
};

}  // namespace osv::kvx::toolkit
