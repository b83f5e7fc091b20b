/*
 * Builds RSA keys, runs the raw public and CRT private operations on them, and writes and parses
 * PKCS #1 v1.5 blocks. The two make functions fill a key once, with its Montgomery contexts, and
 * hand it out as shared const, so that key forms and methods can refer to the same key. The create
 * functions check a key form and put its key into a method context; rsaBlock later turns k bytes
 * into an integer, runs the operation on that key and writes k bytes back. A null Montgomery
 * pointer marks a modulus or prime that cannot be used, and is tested before each operation.
 */
#include "security-library/core/toolkit/rsa.h"

#include <cstring>

#include "security-library/core/toolkit/chooser_methods.h"
#include "security-library/core/toolkit/md5_random.h"

namespace osv::kvx::toolkit {
namespace {

// A modulus the Montgomery code can take: odd and of at most 2048 bits.
std::unique_ptr<Montgomery> montgomeryFor(const BigInt& m) {
    // Null is not an error yet: a key with such a modulus can still be built and held, and the
    // operations and create functions turn the null into an error code.
    if (!m.isOdd() || m.bitLength() > kMaxModulusBits) return nullptr;
    return std::make_unique<Montgomery>(m);
}

// d from d mod (p - 1) and d mod (q - 1): the solution modulo
// lcm(p - 1, q - 1). false when the two do not agree.
bool recombineExponent(const BigInt& p1, const BigInt& q1, const BigInt& dp, const BigInt& dq, BigInt& d) {
    // Example with p = 7, q = 11, dp = 1, dq = 3: g = 2, m1 = 3, m2 = 5 and the quotient is 2 / 2
    // = 1. The inverse of 3 modulo 5 is 2, so t = 2 and d = 1 + 6 * 2 = 13, which leaves 1 modulo
    // 6 and 3 modulo 10.
    const BigInt g = gcd(p1, q1);
    BigInt m1, m2;
    divMod(p1, g, &m1, nullptr);
    divMod(q1, g, &m2, nullptr);
    // d = dp + (p - 1) * t with (p - 1) * t = dq - dp (mod q - 1).
    const bool negative = compare(dq, dp) < 0;
    // The smaller is taken from the larger and the sign kept aside, so the difference never falls
    // below zero.
    const BigInt difference = negative ? sub(dp, dq) : sub(dq, dp);
    BigInt quotient, remainder;
    divMod(difference, g, &quotient, &remainder);
    // g divides both p - 1 and q - 1, so any common d makes dp and dq equal modulo g. A remainder
    // means that no such d exists.
    if (!remainder.isZero()) return false;
    BigInt t;
    // q - 1 divides p - 1 here. Everything is equal modulo 1, so t = 0 and d is dp itself.
    if (compare(m2, BigInt(1)) == 0) {
        t = BigInt();
    } else {
        BigInt inverse;
        if (!modInverse(m1, m2, inverse)) return false;
        t = mod(mul(mod(quotient, m2), inverse), m2);
        // t was solved for the absolute difference and is negated modulo m2. Zero is left alone,
        // since m2 - 0 would no longer be below m2.
        if (negative && !t.isZero()) t = sub(m2, t);
    }
    d = add(dp, mul(p1, t));
    return true;
}

}  // namespace

std::shared_ptr<const RsaPublicKey> RsaPublicKey::make(BigInt n, BigInt e) {
    auto key = std::make_shared<RsaPublicKey>();
    // The length and the Montgomery context are taken from n before it is moved away.
    key->modulusBytes = n.byteLength();
    key->mont = montgomeryFor(n);
    key->n = std::move(n);
    key->e = std::move(e);
    return key;
}

int RsaPrivateKey::make(BigInt n, BigInt e, BigInt d, BigInt p, BigInt q, BigInt dp, BigInt dq, BigInt qinv,
                        std::shared_ptr<const RsaPrivateKey>& out) {
    if (p.isZero() || q.isZero()) return kInputData;
    // Completion is arithmetic on the primes: only for primes the methods
    // could use, so that a malformed key cannot make it run for long.
    const bool complete = n.isZero() || d.isZero() || e.isZero();
    if (complete && (p.bitLength() > kMaxModulusBits || q.bitLength() > kMaxModulusBits)) return kInputData;
    if (n.isZero()) n = mul(p, q);
    const BigInt p1 = subWord(p, 1), q1 = subWord(q, 1);
    // d comes before e because a missing e is computed from d. A prime of 1 is refused first, as p
    // - 1 or q - 1 would then be a zero modulus.
    if (d.isZero()) {
        if (p1.isZero() || q1.isZero() || !recombineExponent(p1, q1, dp, dq, d)) return kInputData;
    }
    if (e.isZero()) {
        BigInt lcm;
        // With p = 7, q = 11 and d = 13 the lcm is 60 / 2 = 30 and e becomes 7, since 7 * 13 = 91
        // = 3 * 30 + 1.
        divMod(mul(p1, q1), gcd(p1, q1), &lcm, nullptr);
        if (!modInverse(d, lcm, e)) return kInputData;
    }
    auto key = std::make_shared<RsaPrivateKey>();
    key->modulusBytes = n.byteLength();
    // An even prime leaves a null here and the key is still made; rsaPrivateOperation and
    // createRsaPrivateMethod refuse it.
    key->montP = montgomeryFor(p);
    key->montQ = montgomeryFor(q);
    key->n = std::move(n);
    key->e = std::move(e);
    key->d = std::move(d);
    key->p = std::move(p);
    key->q = std::move(q);
    key->dp = std::move(dp);
    key->dq = std::move(dq);
    key->qinv = std::move(qinv);
    out = std::move(key);
    return kOk;
}

std::shared_ptr<const RsaPublicKey> RsaPrivateKey::publicKey() const {
    // Each call makes a new public key with a Montgomery context of its own.
    return RsaPublicKey::make(n, e);
}

int rsaPublicOperation(const RsaPublicKey& key, const BigInt& x, BigInt& y,
                       const CryptoSurrender* surrender) {
    if (!key.mont) return kModulusLength;
    if (compare(x, key.n) >= 0) return kInputData;
    return key.mont->exp(x, key.e, y, surrender);
}

int rsaPrivateOperation(const RsaPrivateKey& key, const BigInt& x, BigInt& y,
                        const CryptoSurrender* surrender) {
    if (!key.montP || !key.montQ) return kInputData;
    if (compare(x, key.n) >= 0) return kInputData;
    BigInt m1, m2;
    if (int rc = surrendered(surrender)) return rc;
    if (int rc = key.montP->exp(mod(x, key.p), key.dp, m1, surrender)) return rc;
    if (int rc = surrendered(surrender)) return rc;
    if (int rc = key.montQ->exp(mod(x, key.q), key.dq, m2, surrender)) return rc;
    // h = (m1 - m2) * q^-1 mod p; the result is m2 + h * q.
    const BigInt m2p = compare(m2, key.p) >= 0 ? mod(m2, key.p) : m2;
    // p is added when m1 is the smaller, to stay above zero. With p = 11, q = 7, qinv = 8, m1 = 2
    // and m2 = 6 the difference is 2 + 11 - 6 = 7, h = 56 mod 11 = 1 and y = 6 + 1 * 7 = 13.
    const BigInt difference = compare(m1, m2p) >= 0 ? sub(m1, m2p) : sub(add(m1, key.p), m2p);
    const BigInt h = mod(mul(difference, key.qinv), key.p);
    y = add(m2, mul(h, key.q));
    return kOk;
}

int createRsaPublicMethod(KeyForm* key, const void*, int, const CryptoSurrender*,
                          std::unique_ptr<MethodContext>& out) {
    // The cast also gives null for a null key, so a missing key and one of another form get the
    // same code.
    auto* form = dynamic_cast<RsaPublicForm*>(key);
    if (!form) return kWrongKeyInfo;
    if (!form->key->mont) return kModulusLength;
    auto method = std::make_unique<RsaPublicMethod>();
    method->key = form->key;
    out = std::move(method);
    return kOk;
}

int createRsaPrivateMethod(KeyForm* key, const void*, int, const CryptoSurrender*,
                           std::unique_ptr<MethodContext>& out) {
    auto* form = dynamic_cast<RsaPrivateForm*>(key);
    if (!form) return kWrongKeyInfo;
    const RsaPrivateKey& k = *form->key;
    // The Montgomery contexts cover only the primes, so the modulus needs its own check.
    if (k.n.bitLength() > kMaxModulusBits || !k.n.isOdd()) return kModulusLength;
    if (!k.montP || !k.montQ) return kInputData;
    auto method = std::make_unique<RsaPrivateMethod>();
    method->key = form->key;
    out = std::move(method);
    return kOk;
}

std::size_t rsaModulusBytes(const MethodContext& method, bool privateKey) {
    // The casts are unchecked: privateKey must match the create function that made the method.
    return privateKey ? static_cast<const RsaPrivateMethod&>(method).key->modulusBytes
                      : static_cast<const RsaPublicMethod&>(method).key->modulusBytes;
}

int rsaBlock(const MethodContext& method, bool privateKey, const std::uint8_t* in, std::uint8_t* out,
             const CryptoSurrender* surrender) {
    const std::size_t k = rsaModulusBytes(method, privateKey);
    const BigInt x = BigInt::fromBytes(in, k);
    BigInt y;
    const int rc =
        privateKey ? rsaPrivateOperation(*static_cast<const RsaPrivateMethod&>(method).key, x, y, surrender)
                   : rsaPublicOperation(*static_cast<const RsaPublicMethod&>(method).key, x, y, surrender);
    if (rc != kOk) return rc;
    return y.toBytes(out, k) ? kOk : kInternal;
}

int pkcs1Pad(int blockType, const std::uint8_t* data, std::size_t length, std::uint8_t* block, std::size_t k,
             Md5Random* random) {
    // 11 is the two leading bytes, at least 8 bytes of padding and the zero before the data. With
    // k = 64 and 16 data bytes, padLength is 45; the longest data is 53 bytes.
    if (length + 11 > k) return kInputLength;
    const std::size_t padLength = k - 3 - length;
    block[0] = 0x00;
    block[1] = static_cast<std::uint8_t>(blockType);
    if (blockType == 1) {
        std::memset(block + 2, 0xFF, padLength);
    } else {
        if (!random) return kBadRandomObject;
        std::size_t filled = 0;
        std::uint8_t* pad = block + 2;
        while (filled < padLength) {
            // Drawing exactly what is still missing takes the same bytes from
            // the generator as drawing one at a time.
            const std::size_t want = padLength - filled;
            random->generate(pad + filled, want);
            // Nonzero bytes are moved down over the zeros in place; kept never passes i, so no
            // unread byte is overwritten. If 2 of 5 drawn bytes are zero, filled grows by 3 and
            // the next round draws 2.
            std::size_t kept = filled;
            for (std::size_t i = filled; i < filled + want; ++i)
                if (pad[i] != 0) pad[kept++] = pad[i];
            filled = kept;
        }
    }
    block[2 + padLength] = 0x00;
    if (length) std::memcpy(block + 3 + padLength, data, length);
    return kOk;
}

int pkcs1Unpad(int blockType, const std::uint8_t* block, std::size_t k, std::size_t& offset,
               std::size_t& length) {
    if (k < 11 || block[0] != 0x00 || block[1] != blockType) return kInputData;
    std::size_t i = 2;
    if (blockType == 2) {
        while (i < k && block[i] != 0) ++i;
    } else {
        while (i < k && block[i] == 0xFF) ++i;
    }
    // For a block type other than 2 this also refuses a padding byte that is neither 0xFF nor the
    // closing zero.
    if (i == k || block[i] != 0) return kInputData;
    if (i - 2 < 8) return kInputData;
    offset = i + 1;
    // This is 0 when the closing zero is the last byte of the block.
    length = k - offset;
    return kOk;
}

// key is declared before n_ and e_, so it is already set when they read it; k has been moved from
// by then.
RsaPublicForm::RsaPublicForm(std::shared_ptr<const RsaPublicKey> k)
    : KeyForm(KeyInfoRSAPublic), key(std::move(k)), n_(key->n.toBytes()), e_(key->e.toBytes()) {
    view_.modulus = {n_.data(), static_cast<unsigned int>(n_.size())};
    view_.exponent = {e_.data(), static_cast<unsigned int>(e_.size())};
}

RsaPrivateForm::RsaPrivateForm(std::shared_ptr<const RsaPrivateKey> k)
    : KeyForm(KeyInfoRSAPrivate), key(std::move(k)) {
    // The two arrays are paired by index, so their orders must stay the same.
    const BigInt* values[8] = {&key->n, &key->e, &key->d, &key->p, &key->q, &key->dp, &key->dq, &key->qinv};
    CryptoByteItem* items[8] = {&view_.modulus,          &view_.publicExponent, &view_.privateExponent,
                                &view_.prime[0],         &view_.prime[1],       &view_.primeExponent[0],
                                &view_.primeExponent[1], &view_.coefficient};
    for (int i = 0; i < 8; ++i) {
        // The view points into these buffers, so they must not change while the form lives.
        parts_[i] = values[i]->toBytes();
        *items[i] = {parts_[i].data(), static_cast<unsigned int>(parts_[i].size())};
    }
}

}  // namespace osv::kvx::toolkit
