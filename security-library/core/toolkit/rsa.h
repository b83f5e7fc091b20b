#pragma once
// RSA keys and the raw public and private (CRT) operations, the methods the
// chooser offers over them, and PKCS #1 v1.5 blocks of types 1 and 2.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "security-library/core/toolkit/bignum.h"
#include "security-library/core/toolkit/object_model.h"

namespace osv::kvx::toolkit {

class Md5Random;

// Every operation refuses a modulus above this size (533).
constexpr std::size_t kMaxModulusBits = 2048;
// PKCS #1 needs at least this many modulus bytes (535).
constexpr std::size_t kMinPkcs1ModulusBytes = 12;

struct RsaPublicKey {
    BigInt n, e;
    std::size_t modulusBytes = 0;
    // Made once with the key; absent when n is zero, even or too long, which
    // the methods refuse.
    std::unique_ptr<Montgomery> mont;

    static std::shared_ptr<const RsaPublicKey> make(BigInt n, BigInt e);
};

struct RsaPrivateKey {
    BigInt n, e, d, p, q, dp, dq, qinv;  // p is the first prime, q the second
    std::size_t modulusBytes = 0;
    std::unique_ptr<Montgomery> montP, montQ;  // absent for an even or zero prime

    // From all eight values, or from p, q and the CRT values alone: a missing
    // modulus is p * q, a missing private exponent is recombined from the CRT
    // exponents, a missing public exponent is the inverse of d. 0 or 524.
    static int make(BigInt n, BigInt e, BigInt d, BigInt p, BigInt q, BigInt dp, BigInt dq, BigInt qinv,
                    std::shared_ptr<const RsaPrivateKey>& out);
    std::shared_ptr<const RsaPublicKey> publicKey() const;
};

// x^e mod n; x must be below n (524). 533 for a modulus the methods refuse.
int rsaPublicOperation(const RsaPublicKey& key, const BigInt& x, BigInt& y, const CryptoSurrender* surrender);
// x^d mod n through the primes; the cancel callback is asked before and
// between the two halves.
int rsaPrivateOperation(const RsaPrivateKey& key, const BigInt& x, BigInt& y, const CryptoSurrender* surrender);

// The chooser's RSA methods: one key each, checked at init.
struct RsaPublicMethod final : MethodContext {
    std::shared_ptr<const RsaPublicKey> key;
};
struct RsaPrivateMethod final : MethodContext {
    std::shared_ptr<const RsaPrivateKey> key;
};

// One k-byte block through the raw method behind a context: the block as a
// big-endian integer must be below n (524); the result is written as k bytes.
int rsaBlock(const MethodContext& method, bool privateKey, const std::uint8_t* in, std::uint8_t* out,
             const CryptoSurrender* surrender);
std::size_t rsaModulusBytes(const MethodContext& method, bool privateKey);

// PKCS #1 v1.5 blocks of k bytes: type 1 (0xFF padding) and type 2 (nonzero
// random padding, drawn from the generator one byte at a time, zeros drawn
// again).
int pkcs1Pad(int blockType, const std::uint8_t* data, std::size_t length, std::uint8_t* block, std::size_t k,
             Md5Random* random);
// The data inside a block of the given type: its offset and length. 524 for
// a wrong start, a missing zero byte or padding under 8 bytes.
int pkcs1Unpad(int blockType, const std::uint8_t* block, std::size_t k, std::size_t& offset, std::size_t& length);

// Key forms of RSA keys: the integers, and the DER encodings (which keep the
// decoded key beside their bytes).
class RsaPublicForm final : public KeyForm {
public:
    explicit RsaPublicForm(std::shared_ptr<const RsaPublicKey> k);
    void* value() override { return &view_; }
    std::shared_ptr<const RsaPublicKey> key;

private:
    SecureBytes n_, e_;
    CryptoRSAPublicKey view_{};
};

class RsaPrivateForm final : public KeyForm {
public:
    explicit RsaPrivateForm(std::shared_ptr<const RsaPrivateKey> k);
    void* value() override { return &view_; }
    std::shared_ptr<const RsaPrivateKey> key;

private:
    SecureBytes parts_[8];
    CryptoRSAPrivateKey view_{};
};

}  // namespace osv::kvx::toolkit
