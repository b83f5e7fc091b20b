#pragma once
// Multi-precision non-negative integers for RSA: 64-bit limbs, least
// significant first, kept in zeroing storage; Montgomery arithmetic for
// modular exponentiation.
#include <cstddef>
#include <cstdint>

#include "platform/win/secure_memory.h"
#include "security-library/core/toolkit/toolkit.h"

namespace osv::kvx::toolkit {

using Limb = std::uint64_t;
using DoubleLimb = unsigned __int128;

class BigInt {
  public:
    BigInt() = default;
    explicit BigInt(Limb value) {
        if (value) limbs_.push_back(value);
    }

    // Big-endian bytes; leading zero bytes are ignored.
    static BigInt fromBytes(const std::uint8_t* bytes, std::size_t length);
    // Exactly length big-endian bytes, zero-filled on the left; false when the
    // value does not fit.
    bool toBytes(std::uint8_t* out, std::size_t length) const;
    // The shortest big-endian form (empty for zero).
    SecureBytes toBytes() const;

    bool isZero() const { return limbs_.empty(); }
    bool isOdd() const { return !limbs_.empty() && (limbs_[0] & 1); }
    std::size_t size() const { return limbs_.size(); }
    std::size_t bitLength() const;
    std::size_t byteLength() const { return (bitLength() + 7) / 8; }
    bool testBit(std::size_t bit) const;
    void setBit(std::size_t bit);
    // Clears every bit from position bits upwards.
    void truncateBits(std::size_t bits);
    Limb limb(std::size_t i) const { return i < limbs_.size() ? limbs_[i] : 0; }
    const Limb* data() const { return limbs_.data(); }

    // Direct access for the arithmetic; call normalize() after writing.
    SecureVector<Limb>& limbs() { return limbs_; }
    void normalize();

  private:
    SecureVector<Limb> limbs_;
};

int compare(const BigInt& a, const BigInt& b);
inline bool operator==(const BigInt& a, const BigInt& b) {
    return compare(a, b) == 0;
}
BigInt add(const BigInt& a, const BigInt& b);
BigInt addWord(const BigInt& a, Limb w);
// a - b for a >= b.
BigInt sub(const BigInt& a, const BigInt& b);
BigInt subWord(const BigInt& a, Limb w);
BigInt mul(const BigInt& a, const BigInt& b);
// Quotient and remainder of a / b (b nonzero); either output may be null.
void divMod(const BigInt& a, const BigInt& b, BigInt* quotient, BigInt* remainder);
BigInt mod(const BigInt& a, const BigInt& m);
// a mod m for a single-limb m (nonzero).
Limb modWord(const BigInt& a, Limb m);
BigInt gcd(BigInt a, BigInt b);
// a^-1 mod m; false when there is none (or m < 2).
bool modInverse(const BigInt& a, const BigInt& m, BigInt& inverse);

// Montgomery arithmetic modulo an odd n of at most kMaxLimbs limbs.
class Montgomery {
  public:
    static constexpr std::size_t kMaxLimbs = 32;  // 2048 bits

    // n must be odd and at most kMaxLimbs limbs long.
    explicit Montgomery(const BigInt& n);

    const BigInt& modulus() const { return n_; }

    // base^exponent mod n, scanning the exponent from its top bit in fixed
    // windows; the cancel callback is asked once per window (519).
    int exp(const BigInt& base, const BigInt& exponent, BigInt& result,
            const CryptoSurrender* surrender) const;

    // r = a * b / R mod n on k-limb arrays (r may be a or b).
    void mul(Limb* r, const Limb* a, const Limb* b) const { mul_(r, a, b, n_.data(), n0_); }
    void sqr(Limb* r, const Limb* a) const { sqr_(r, a, n_.data(), n0_); }

    using MulKernel = void (*)(Limb* r, const Limb* a, const Limb* b, const Limb* n, Limb n0);
    using SqrKernel = void (*)(Limb* r, const Limb* a, const Limb* n, Limb n0);

  private:
    BigInt n_;
    std::size_t k_;
    MulKernel mul_;  // kernels unrolled for this limb count
    SqrKernel sqr_;
    Limb n0_;                 // -n^-1 mod 2^64
    SecureVector<Limb> rr_;   // R^2 mod n
    SecureVector<Limb> one_;  // R mod n
};

}  // namespace osv::kvx::toolkit
