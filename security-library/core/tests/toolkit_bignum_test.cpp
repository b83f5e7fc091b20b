// The multi-precision arithmetic against OpenSSL's BIGNUM on random values
// of every size the RSA code meets, and on the edges of the division.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>

#include "security-library/core/toolkit/bignum.h"
#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx::testing;
namespace tk = osv::kvx::toolkit;

namespace {

// Lets unique_ptr release a BIGNUM with OpenSSL's own function, also when an ASSERT leaves the
// test early.
struct BnDeleter {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// BN_bin2bn reads the most significant byte first, the order toBytes gives. With a null third
// argument it allocates a new number, which the returned Bn owns.
Bn toBn(const tk::BigInt& v) {
    const auto bytes = v.toBytes();
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

std::string hexOf(const tk::BigInt& v) {
    const auto b = v.toBytes();
    return toHex(b.data(), b.size());
}
// Both forms write the magnitude without leading zero bytes, and zero becomes an empty text, so
// equal values give equal strings. A sign would be lost.
std::string hexOf(const BIGNUM* v) {
    Bytes b(static_cast<std::size_t>(BN_num_bytes(v)));
    BN_bn2bin(v, b.data());
    return toHex(b);
}

// A random value of exactly the given number of bits (top bit set), or with
// long runs of one or zero bits, which stress carries and the quotient guess.
tk::BigInt randomValue(std::size_t bits, std::uint32_t seed, int shape = 0) {
    // bits must be at least 1: shape 2 starts filling at the second byte, and bits - 1 below would
    // wrap for 0.
    Bytes b = patternBytes((bits + 7) / 8, seed);
    if (shape == 1) std::fill(b.begin(), b.end(), 0xFF);
    if (shape == 2) std::fill(b.begin() + 1, b.end(), 0x00);
    tk::BigInt v = tk::BigInt::fromBytes(b.data(), b.size());
    // The bytes are rounded up, so the surplus high bits go first and the top bit is set after
    // that. For 65 bits there are 9 bytes: shape 1 ends as 2^65 - 1 and shape 2 as 2^64.
    v.truncateBits(bits);
    v.setBit(bits - 1);
    return v;
}

}  // namespace

TEST(BigInt, BytesRoundTripWithLeadingZeros) {
    const Bytes bytes = fromHex("0000000102030405060708090a0b0c0d0e0f10");
    const tk::BigInt v = tk::BigInt::fromBytes(bytes.data(), bytes.size());
    // Three zero bytes and then sixteen from 01 to 10: the first one counts a single bit, the
    // other fifteen 8 each, so 1 + 120 = 121.
    EXPECT_EQ(v.bitLength(), 121u);
    EXPECT_EQ(hexOf(v), "0102030405060708090a0b0c0d0e0f10");
    Bytes fixed(20, 0xEE);
    ASSERT_TRUE(v.toBytes(fixed.data(), fixed.size()));
    EXPECT_EQ(toHex(fixed),
              "00000000"
              "0102030405060708090a0b0c0d0e0f10");
    // The value needs 16 bytes. A shorter field is refused, while the longer one above was filled
    // with zeros in front.
    EXPECT_FALSE(v.toBytes(fixed.data(), 15));
    EXPECT_TRUE(tk::BigInt::fromBytes(bytes.data(), 3).isZero());
}

TEST(BigInt, ArithmeticMatchesOpenSsl) {
    BN_CTX* ctx = BN_CTX_new();
    std::uint32_t seed = 1;
    for (std::size_t bitsA : {1, 63, 64, 65, 128, 255, 512, 1000, 2048, 4096}) {
        for (std::size_t bitsB : {1, 2, 64, 65, 127, 256, 511, 1024, 2048}) {
            for (int shape = 0; shape < 3; ++shape) {
                // Each value takes a new seed, so the operands differ but a failure repeats on the
                // next run. The shape of b is one ahead of that of a, which pairs random with
                // ones, ones with zeros and zeros with random.
                const tk::BigInt a = randomValue(bitsA, seed++, shape),
                                 b = randomValue(bitsB, seed++, (shape + 1) % 3);
                Bn x = toBn(a), y = toBn(b), r(BN_new()), q(BN_new());
                BN_add(r.get(), x.get(), y.get());
                ASSERT_EQ(hexOf(tk::add(a, b)), hexOf(r.get()));
                BN_mul(r.get(), x.get(), y.get(), ctx);
                ASSERT_EQ(hexOf(tk::mul(a, b)), hexOf(r.get()));
                // Subtraction is compared only where the result is not negative, because hexOf
                // would drop the sign.
                if (tk::compare(a, b) >= 0) {
                    BN_sub(r.get(), x.get(), y.get());
                    ASSERT_EQ(hexOf(tk::sub(a, b)), hexOf(r.get()));
                }
                tk::BigInt quotient, remainder;
                tk::divMod(a, b, &quotient, &remainder);
                BN_div(q.get(), r.get(), x.get(), y.get(), ctx);
                ASSERT_EQ(hexOf(quotient), hexOf(q.get())) << bitsA << "/" << bitsB << " shape " << shape;
                ASSERT_EQ(hexOf(remainder), hexOf(r.get()));
                BN_gcd(r.get(), x.get(), y.get(), ctx);
                ASSERT_EQ(hexOf(tk::gcd(a, b)), hexOf(r.get()));
                // Up to 64 bits b fits into one limb, so limb 0 is the whole divisor. Its top bit
                // is always set, so it is never zero.
                if (bitsB <= 64) {
                    ASSERT_EQ(tk::modWord(a, b.limb(0)), BN_mod_word(x.get(), b.limb(0)));
                }
            }
        }
    }
    BN_CTX_free(ctx);
}

TEST(BigInt, ModularInverseAndExponentiationMatchOpenSsl) {
    BN_CTX* ctx = BN_CTX_new();
    std::uint32_t seed = 100;
    for (std::size_t bits : {64, 65, 128, 256, 512, 1024, 2048}) {
        for (std::size_t exponentBits : {1, 2, 3, 4, 15, 16, 63, 64, 200, 512}) {
            tk::BigInt n = randomValue(bits, seed++);
            n.setBit(0);  // Montgomery needs an odd modulus
            // The base is 8 bits longer than the modulus, so exp must also cope with a base that
            // is not yet reduced. The exponent lengths lie on and around the borders of the 4-bit
            // windows.
            const tk::BigInt base = randomValue(bits + 8, seed++),
                             exponent = randomValue(exponentBits, seed++);
            tk::Montgomery mont(n);
            tk::BigInt result;
            ASSERT_EQ(mont.exp(base, exponent, result, nullptr), 0);
            Bn r(BN_new());
            // The temporary numbers live until the end of this statement, so the raw pointers stay
            // valid during the call.
            BN_mod_exp(r.get(), toBn(base).get(), toBn(exponent).get(), toBn(n).get(), ctx);
            ASSERT_EQ(hexOf(result), hexOf(r.get())) << bits << " bits, exponent " << exponentBits;
        }
        // This modulus is not made odd, so an even one and a common factor can occur.
        // BN_mod_inverse then returns null, and modInverse has to answer false for the same pair.
        const tk::BigInt m = randomValue(bits, seed++), a = randomValue(bits - 3, seed++);
        tk::BigInt inverse;
        Bn expected(BN_mod_inverse(nullptr, toBn(a).get(), toBn(m).get(), ctx));
        ASSERT_EQ(tk::modInverse(a, m, inverse), expected != nullptr);
        if (expected) {
            EXPECT_EQ(hexOf(inverse), hexOf(expected.get()));
        }
    }
    tk::BigInt none;
    // 6 and 9 share the factor 3, so there is no inverse. For 3 modulo 10 it is 7, as 3 * 7 = 21 =
    // 2 * 10 + 1.
    EXPECT_FALSE(tk::modInverse(tk::BigInt(6), tk::BigInt(9), none));
    EXPECT_TRUE(tk::modInverse(tk::BigInt(3), tk::BigInt(10), none));
    EXPECT_EQ(none.limb(0), 7u);
    BN_CTX_free(ctx);
}

TEST(BigInt, ExponentiationAsksTheCancelCallbackPerWindow) {
    tk::BigInt n(1000003), result;
    tk::Montgomery mont(n);
    int calls = 0;
    // The callback counts through the user pointer and answers 0 three times; the fourth call
    // makes the count 4 and returns 1, which cancels.
    CryptoSurrender count{[](void* user) { return ++*static_cast<int*>(user) > 3 ? 1 : 0; }, &calls};
    // A 64-bit exponent scans in 4-bit windows: 16 of them; the fourth answer stops it.
    EXPECT_EQ(mont.exp(tk::BigInt(2), tk::BigInt(~tk::Limb{0}), result, &count), tk::kCancelled);
    EXPECT_EQ(calls, 4);
    // Exponent 0 gives 1.
    ASSERT_EQ(mont.exp(tk::BigInt(5), tk::BigInt(), result, nullptr), 0);
    EXPECT_EQ(result.limb(0), 1u);
}
