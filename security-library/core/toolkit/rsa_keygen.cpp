// RSA key-pair generation: both primes are built from one draw of the random
// generator and searched for in a sieved window of 500 odd numbers with a
// Fermat test; the stored key bytes of every user depend on these rules.
#include <algorithm>
#include <cstring>
#include <vector>

#include "security-library/core/toolkit/chooser_methods.h"
#include "security-library/core/toolkit/holder_families.h"
#include "security-library/core/toolkit/md5_random.h"
#include "security-library/core/toolkit/rsa.h"

namespace osv::kvx::toolkit {
namespace {

constexpr unsigned int kMinBits = 256, kMaxBits = 2048;
constexpr std::size_t kWindow = 500;          // odd numbers searched from a candidate
constexpr std::uint32_t kSieveLimit = 64515;  // 3 + 126 * 512
constexpr std::uint32_t kFermatBases[] = {3, 5, 7, 11};

// The odd primes below 64515, found with a segmented sieve: 126 segments of
// 512 numbers from 3 upwards, crossing out multiples of the 53 odd primes
// below 256 (enough, since 256^2 > 64515).
const std::vector<std::uint32_t>& smallPrimes() {
    static const std::vector<std::uint32_t> primes = [] {
        std::vector<std::uint32_t> base;
        for (std::uint32_t p = 3; p < 256; p += 2) {
            bool prime = true;
            for (std::uint32_t d = 3; d * d <= p; d += 2)
                if (p % d == 0) prime = false;
            if (prime) base.push_back(p);
        }
        std::vector<std::uint32_t> out;
        for (std::uint32_t start = 3; start < kSieveLimit; start += 512) {
            bool composite[512] = {};
            for (std::uint32_t p : base) {
                std::uint32_t first = (start + p - 1) / p * p;
                if (first == p) first += p;  // the prime itself stays
                for (std::uint32_t m = first; m < start + 512; m += p) composite[m - start] = true;
            }
            for (std::uint32_t i = 0; i < 512; ++i) {
                const std::uint32_t v = start + i;
                if (v % 2 && !composite[i]) out.push_back(v);
            }
        }
        return out;
    }();
    return primes;
}

// The candidate of a prime of the given size from the drawn bytes at offset:
// 2 * ceil(bits / 16) bytes in pairs, the order of the pairs reversed, read
// big-endian; bits above the size cleared, the two top bits and the lowest set.
BigInt candidateFrom(const std::uint8_t* drawn, std::size_t bits) {
    const std::size_t pairs = (bits + 15) / 16;
    SecureBytes reversed(2 * pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        reversed[2 * (pairs - 1 - i)] = drawn[2 * i];
        reversed[2 * (pairs - 1 - i) + 1] = drawn[2 * i + 1];
    }
    BigInt c = BigInt::fromBytes(reversed.data(), reversed.size());
    c.truncateBits(bits);
    c.setBit(bits - 1);
    c.setBit(bits - 2);
    c.setBit(0);
    return c;
}

bool fermatPasses(const BigInt& x) {
    const Montgomery mont(x);
    for (std::uint32_t base : kFermatBases) {
        BigInt r;
        mont.exp(BigInt(base), x, r, nullptr);
        if (!(r == BigInt(base))) return false;
    }
    return true;
}

// The first of c, c + 2, ..., c + 998 that no small prime divides, that has
// gcd(e, x - 1) = 1 and that passes the Fermat test; false when none does.
int searchPrime(const BigInt& c, const BigInt& e, BigInt& prime, const CryptoSurrender* surrender) {
    bool struck[kWindow] = {};
    for (std::uint32_t p : smallPrimes()) {
        const std::uint32_t r = static_cast<std::uint32_t>(modWord(c, p));
        // c + 2i = 0 (mod p)  <=>  i = -r / 2 (mod p).
        const std::uint64_t half = (p + 1) / 2;
        std::uint64_t i = (static_cast<std::uint64_t>((p - r) % p) * half) % p;
        for (; i < kWindow; i += p) struck[i] = true;
    }
    for (std::size_t i = 0; i < kWindow; ++i) {
        if (struck[i]) continue;
        if (int rc = surrendered(surrender)) return rc;
        BigInt x = addWord(c, 2 * i);
        if (!(gcd(e, subWord(x, 1)) == BigInt(1))) continue;
        if (fermatPasses(x)) {
            prime = std::move(x);
            return kOk;
        }
    }
    return kInputData;  // no prime in this window: a new draw follows
}

struct RsaKeyGenMethod final : MethodContext {
    unsigned int bits = 0;
    BigInt e;
};

// One attempt; kInputData asks for a new draw.
int attempt(const RsaKeyGenMethod& g, Md5Random& random, const CryptoSurrender* surrender,
            std::shared_ptr<const RsaPrivateKey>& out) {
    const std::size_t bits = g.bits;
    const std::size_t drawLength = 4 * ((bits + 1) / 32) + 4;
    SecureBytes drawn(drawLength);
    random.generate(drawn.data(), drawn.size());
    const std::size_t firstBits = (bits + 1) / 2, secondBits = bits - firstBits;
    const std::size_t secondOffset = 2 * (firstBits / 16) + 2;

    BigInt first, second;
    if (int rc = searchPrime(candidateFrom(drawn.data(), firstBits), g.e, first, surrender)) return rc;
    if (int rc = surrendered(surrender)) return rc;
    if (int rc = searchPrime(candidateFrom(drawn.data() + secondOffset, secondBits), g.e, second, surrender))
        return rc;
    const int order = compare(first, second);
    if (order == 0) return kInputData;
    BigInt& p = order > 0 ? first : second;
    BigInt& q = order > 0 ? second : first;
    BigInt n = mul(p, q);
    const BigInt p1 = subWord(p, 1), q1 = subWord(q, 1);
    BigInt d, qinv;
    if (!modInverse(g.e, mul(p1, q1), d) || !modInverse(q, p, qinv)) return kInputData;
    BigInt dp = mod(d, p1), dq = mod(d, q1);
    return RsaPrivateKey::make(std::move(n), g.e, std::move(d), std::move(p), std::move(q), std::move(dp),
                               std::move(dq), std::move(qinv), out);
}

class KeyGenHolderRsa final : public KeyGenHolder {
  public:
    KeyGenHolderRsa(unsigned int bits, const CryptoByteItem& exponent)
        : bits_(bits), exponent_(exponent.data, exponent.data + exponent.len) {}

    int init(CryptoChooserList chooser, const CryptoSurrender* surrender) override {
        const CryptoRSAKeyGenParams parameter{
            bits_, {exponent_.data(), static_cast<unsigned int>(exponent_.size())}};
        std::unique_ptr<MethodContext> context;
        const int rc = chooseMethod(chooser, AlgorithmType::kRsaKeyGen, kDirectionNone, nullptr, &parameter,
                                    surrender, context);
        if (rc == kOk) method_ = std::move(context);
        return rc;
    }

    int generate(CryptoKeyObject publicKey, CryptoKeyObject privateKey, Md5Random* random,
                 const CryptoSurrender* surrender) override {
        const auto& g = static_cast<const RsaKeyGenMethod&>(*method_);
        std::shared_ptr<const RsaPrivateKey> key;
        int rc;
        do {
            rc = attempt(g, *random, surrender, key);
        } while (rc == kInputData);
        if (rc != kOk) return rc;
        auto publicForm = std::make_unique<RsaPublicForm>(key->publicKey());
        auto privateForm = std::make_unique<RsaPrivateForm>(key);
        publicKey->forms.push_back(std::move(publicForm));
        privateKey->forms.push_back(std::move(privateForm));
        return kOk;
    }

  private:
    unsigned int bits_;
    SecureBytes exponent_;
    std::unique_ptr<MethodContext> method_;
};

int createKeyGenHolder(const void* parameter, std::unique_ptr<Holder>& out) {
    const auto* p = static_cast<const CryptoRSAKeyGenParams*>(parameter);
    if (!p || (!p->publicExponent.data && p->publicExponent.len)) return kAlgorithmParameter;
    out = std::make_unique<KeyGenHolderRsa>(p->modulusBits, p->publicExponent);
    return kOk;
}

}  // namespace

int createRsaKeyGenMethod(KeyForm*, const void* parameter, int, const CryptoSurrender*,
                          std::unique_ptr<MethodContext>& out) {
    const auto* p = static_cast<const CryptoRSAKeyGenParams*>(parameter);
    if (!p) return kAlgorithmParameter;
    if (p->modulusBits < kMinBits || p->modulusBits > kMaxBits) return kModulusLength;
    BigInt e =
        p->publicExponent.data ? BigInt::fromBytes(p->publicExponent.data, p->publicExponent.len) : BigInt();
    if (e.bitLength() >= p->modulusBits) return kExponentLength;
    if (!e.isOdd()) return kExponentEven;
    auto method = std::make_unique<RsaKeyGenMethod>();
    method->bits = p->modulusBits;
    method->e = std::move(e);
    out = std::move(method);
    return kOk;
}

}  // namespace osv::kvx::toolkit

int InfoRSAKeyGen(const CryptoInfoDescriptor** d) {
    return osv::kvx::toolkit::algorithmInfo<osv::kvx::toolkit::createKeyGenHolder>(d);
}
