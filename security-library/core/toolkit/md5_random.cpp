/*
 * Produces bytes by digesting a 128-bit state and adding to it after each block. Seed bytes
 * collect in a running digest, and the next generate call turns that digest into the new state, so
 * seeds given in a row act together.
 */
#include "security-library/core/toolkit/md5_random.h"

#include <cstring>

#include "platform/win/secure_memory.h"

namespace osv::kvx::toolkit {
namespace {

// target += addend as 128-bit big-endian numbers (byte 15 least significant).
void addBigEndian128(std::uint8_t target[16], const std::uint8_t addend[16]) noexcept {
    unsigned carry = 0;
    for (int i = 15; i >= 0; --i) {
        // A carry out of byte 0 is dropped, so the sum wraps modulo 2^128.
        const unsigned sum = target[i] + addend[i] + carry;
        target[i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
}

}  // namespace

Md5Random::Md5Random() noexcept
    : freshSeed_(false), warmUp_(2), state_{}, output_{}, increment_{}, bytesLeft_(0) {}

Md5Random::~Md5Random() {
    secureWipe(state_, sizeof state_);
    secureWipe(output_, sizeof output_);
    secureWipe(increment_, sizeof increment_);
    bytesLeft_ = 0;
}

void Md5Random::seed(const std::uint8_t* bytes, std::size_t length) noexcept {
    if (warmUp_ == 2) {
        // I = MD5("") with the lowest bit of its last byte set, so that it is odd
        // and S runs through all 2^128 values.
        Md5::digest(nullptr, 0, increment_);
        increment_[15] |= 1;
    }
    if (warmUp_ > 0) --warmUp_;
    // Closing the digest restarted it, so from the second seed call on the old state is fed in
    // before the new bytes to carry earlier seeds forward. A seed still pending is in the digest
    // already.
    if (warmUp_ == 0 && !freshSeed_) digest_.update(state_, sizeof state_);
    digest_.update(bytes, length);
    freshSeed_ = true;
}

void Md5Random::nextBlock() noexcept {
    // Digested before the state advances, so a new state itself yields the first block.
    Md5::digest(state_, sizeof state_, output_);
    if (warmUp_ == 0) {
        addBigEndian128(state_, increment_);
    } else {
        static constexpr std::uint8_t kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        addBigEndian128(state_, kOne);
    }
    bytesLeft_ = sizeof output_;
}

void Md5Random::generate(std::uint8_t* out, std::size_t count) noexcept {
    // Comes before the zero check, so even a draw of 0 bytes takes up a pending seed.
    if (freshSeed_) {
        freshSeed_ = false;
        bytesLeft_ = 0;
        digest_.final(state_);
    }
    if (count == 0) return;
    // Unused bytes sit at the end of the block. With 4 left and 20 wanted, bytes 12 to 15 go out
    // first, then a whole new block.
    while (count > bytesLeft_) {
        std::memcpy(out, output_ + sizeof output_ - bytesLeft_, bytesLeft_);
        out += bytesLeft_;
        count -= bytesLeft_;
        nextBlock();
    }
    std::memcpy(out, output_ + sizeof output_ - bytesLeft_, count);
    bytesLeft_ -= count;
}

}  // namespace osv::kvx::toolkit
