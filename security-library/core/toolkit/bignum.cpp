/*
 * Implements non-negative integers of arbitrary size and fast modular exponentiation for odd
 * moduli. The free functions build their result in a fresh BigInt through limbs() and normalize
 * it, since sizes, bit lengths and comparisons rely on a nonzero top limb. The small limb loops at
 * the top carry add, sub, mul and divMod, on which mod, gcd and modInverse rest. Montgomery
 * prepares its constants once with that general arithmetic; exp then works on fixed arrays of k
 * limbs with kernels picked from a table by limb count.
 */
#include "security-library/core/toolkit/bignum.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace osv::kvx::toolkit {
namespace {

inline int leadingZeros(Limb v) {
    // The builtin is undefined for 0, hence the separate case.
    return v ? __builtin_clzll(v) : 64;
}

// r[0..n) = a[0..n) + b[0..n) + carry; returns the carry out.
inline Limb addN(Limb* r, const Limb* a, const Limb* b, std::size_t n, Limb carry = 0) {
    for (std::size_t i = 0; i < n; ++i) {
        const DoubleLimb s = DoubleLimb{a[i]} + b[i] + carry;
        r[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
    return carry;
}

// r[0..n) = a[0..n) - b[0..n) - borrow; returns the borrow out.
inline Limb subN(Limb* r, const Limb* a, const Limb* b, std::size_t n, Limb borrow = 0) {
    for (std::size_t i = 0; i < n; ++i) {
        const Limb ai = a[i], bi = b[i];
        const Limb d = ai - bi - borrow;
        // Equal limbs with a borrow coming in also borrow: 5 - 5 - 1 wraps to all ones. Both limbs
        // were copied first, so r may be a or b.
        borrow = (ai < bi) || (ai == bi && borrow) ? 1 : 0;
        r[i] = d;
    }
    return borrow;
}

// r[0..n) += a[0..n) * m; returns the carry limb.
inline Limb mulAddN(Limb* r, const Limb* a, std::size_t n, Limb m) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Cannot overflow: (2^64-1)^2 + 2 * (2^64-1) is exactly 2^128-1.
        const DoubleLimb t = DoubleLimb{a[i]} * m + r[i] + carry;
        r[i] = static_cast<Limb>(t);
        carry = static_cast<Limb>(t >> 64);
    }
    return carry;
}

// r[0..n) -= a[0..n) * m; returns the borrow limb.
inline Limb mulSubN(Limb* r, const Limb* a, std::size_t n, Limb m) {
    Limb borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DoubleLimb t = DoubleLimb{a[i]} * m + borrow;
        const Limb low = static_cast<Limb>(t);
        // Compare before r[i] changes. The extra 1 cannot wrap the borrow: the high half reaches
        // 2^64-1 only when low is 0, and then nothing is added.
        borrow = static_cast<Limb>(t >> 64) + (r[i] < low ? 1 : 0);
        r[i] -= low;
    }
    return borrow;
}

}  // namespace

// Dropping the leading zeros first makes the top limb nonzero, so no normalize is needed. Nine
// bytes left give two limbs, the first byte landing alone in limb 1. Empty or all-zero input gives
// zero.
BigInt BigInt::fromBytes(const std::uint8_t* bytes, std::size_t length) {
    while (length && *bytes == 0) {
        ++bytes;
        --length;
    }
    BigInt r;
    r.limbs_.assign((length + 7) / 8, 0);
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t fromEnd = length - 1 - i;
        r.limbs_[fromEnd / 8] |= Limb{bytes[i]} << (8 * (fromEnd % 8));
    }
    return r;
}

bool BigInt::toBytes(std::uint8_t* out, std::size_t length) const {
    if (byteLength() > length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t fromEnd = length - 1 - i;
        // limb() returns 0 beyond the top, which produces the zero fill on the left.
        out[i] = static_cast<std::uint8_t>(limb(fromEnd / 8) >> (8 * (fromEnd % 8)));
    }
    return true;
}

SecureBytes BigInt::toBytes() const {
    SecureBytes out(byteLength());
    toBytes(out.data(), out.size());
    return out;
}

std::size_t BigInt::bitLength() const {
    if (limbs_.empty()) return 0;
    // Needs a normalized value. For 5 the top limb has 61 leading zeros, so the length is 64 - 61
    // = 3.
    return 64 * limbs_.size() - static_cast<std::size_t>(leadingZeros(limbs_.back()));
}

bool BigInt::testBit(std::size_t bit) const {
    return (limb(bit / 64) >> (bit % 64)) & 1;
}

void BigInt::setBit(std::size_t bit) {
    // A limb added here receives the bit itself when it is the top one, so the value stays
    // normalized.
    if (limbs_.size() <= bit / 64) limbs_.resize(bit / 64 + 1, 0);
    limbs_[bit / 64] |= Limb{1} << (bit % 64);
}

void BigInt::truncateBits(std::size_t bits) {
    if (limbs_.size() > (bits + 63) / 64) limbs_.resize((bits + 63) / 64);
    // For 70 bits two limbs stay and the upper one keeps its low 6 bits. A shorter value is
    // already small enough, and a multiple of 64 must skip the mask, which would be 0 and clear a
    // whole limb.
    if (bits % 64 && limbs_.size() == (bits + 63) / 64) limbs_.back() &= (Limb{1} << (bits % 64)) - 1;
    normalize();
}

void BigInt::normalize() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

int compare(const BigInt& a, const BigInt& b) {
    // More limbs means a larger value only because both sides are normalized.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a.limb(i) != b.limb(i)) return a.limb(i) < b.limb(i) ? -1 : 1;
    }
    return 0;
}

BigInt add(const BigInt& a, const BigInt& b) {
    const BigInt& longer = a.size() >= b.size() ? a : b;
    const BigInt& shorter = a.size() >= b.size() ? b : a;
    BigInt r;
    auto& w = r.limbs();
    // One limb more than the longer operand takes the final carry; normalize drops it when it is
    // 0.
    w.assign(longer.size() + 1, 0);
    Limb carry = addN(w.data(), longer.data(), shorter.data(), shorter.size());
    for (std::size_t i = shorter.size(); i < longer.size(); ++i) {
        const DoubleLimb s = DoubleLimb{longer.limb(i)} + carry;
        w[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
    w[longer.size()] = carry;
    r.normalize();
    return r;
}

BigInt addWord(const BigInt& a, Limb v) {
    return add(a, BigInt(v));
}

// Relies on a >= b: then b has no more limbs than a, and the borrow has died out at the top. It
// ripples upwards only through zero limbs of a.
BigInt sub(const BigInt& a, const BigInt& b) {
    BigInt r;
    auto& w = r.limbs();
    w.assign(a.size(), 0);
    Limb borrow = subN(w.data(), a.data(), b.data(), b.size());
    for (std::size_t i = b.size(); i < a.size(); ++i) {
        const Limb ai = a.limb(i);
        w[i] = ai - borrow;
        borrow = ai < borrow ? 1 : 0;
    }
    r.normalize();
    return r;
}

BigInt subWord(const BigInt& a, Limb v) {
    return sub(a, BigInt(v));
}

BigInt mul(const BigInt& a, const BigInt& b) {
    BigInt r;
    if (a.isZero() || b.isZero()) return r;
    auto& w = r.limbs();
    w.assign(a.size() + b.size(), 0);
    // Schoolbook multiplication, one row per limb of b. The limb above each row is still 0, so the
    // row's carry can be stored instead of added.
    for (std::size_t i = 0; i < b.size(); ++i)
        w[i + a.size()] = mulAddN(w.data() + i, a.data(), a.size(), b.limb(i));
    r.normalize();
    return r;
}

Limb modWord(const BigInt& a, Limb m) {
    DoubleLimb r = 0;
    // The remainder stays below m and so fits one limb, which leaves room to shift in the next
    // limb.
    for (std::size_t i = a.size(); i-- > 0;) r = ((r << 64) | a.limb(i)) % m;
    return static_cast<Limb>(r);
}

// The outputs are assigned after the last use of a and b, so either may be one of the operands,
// but quotient and remainder must be different objects.
void divMod(const BigInt& a, const BigInt& b, BigInt* quotient, BigInt* remainder) {
    if (compare(a, b) < 0) {
        if (remainder) *remainder = a;
        if (quotient) *quotient = BigInt();
        return;
    }
    const std::size_t n = b.size(), m = a.size() - n;
    // A single-limb divisor goes its own way because the general method reads a second divisor
    // limb, v[n - 2]. As r stays below d, each quotient digit fits a limb.
    if (n == 1) {
        const Limb d = b.limb(0);
        BigInt q;
        q.limbs().assign(a.size(), 0);
        DoubleLimb r = 0;
        for (std::size_t i = a.size(); i-- > 0;) {
            const DoubleLimb cur = (r << 64) | a.limb(i);
            q.limbs()[i] = static_cast<Limb>(cur / d);
            r = cur % d;
        }
        q.normalize();
        if (quotient) *quotient = std::move(q);
        if (remainder) *remainder = BigInt(static_cast<Limb>(r));
        return;
    }
    // Knuth's algorithm D on normalised operands: the divisor's top bit set.
    const int shift = leadingZeros(b.limb(n - 1));
    // The dividend gets one limb more for the bits shifted out of its top. When shift is 0 the
    // neighbour's part is left out, since a shift by 64 would be undefined.
    SecureVector<Limb> u(a.size() + 1, 0), v(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = (b.limb(i) << shift) | (shift && i ? b.limb(i - 1) >> (64 - shift) : 0);
    for (std::size_t i = 0; i <= a.size(); ++i)
        u[i] = (a.limb(i) << shift) | (shift && i ? a.limb(i - 1) >> (64 - shift) : 0);
    BigInt q;
    q.limbs().assign(m + 1, 0);
    const Limb vTop = v[n - 1], vNext = v[n - 2];
    for (std::size_t j = m + 1; j-- > 0;) {
        const DoubleLimb numerator = (DoubleLimb{u[j + n]} << 64) | u[j + n - 1];
        DoubleLimb qHat = numerator / vTop;
        DoubleLimb rHat = numerator % vTop;
        // The estimate from the top limb can be too large; the second divisor limb corrects it to
        // at most one too many. The first test also keeps the product within 128 bits. Once rHat
        // exceeds a limb the comparison can no longer hold, and rHat << 64 would lose bits, so
        // stop.
        while (qHat >> 64 || qHat * vNext > ((rHat << 64) | u[j + n - 2])) {
            --qHat;
            rHat += vTop;
            if (rHat >> 64) break;
        }
        Limb qDigit = static_cast<Limb>(qHat);
        const Limb borrow = mulSubN(u.data() + j, v.data(), n, qDigit);
        const Limb top = u[j + n];
        u[j + n] = top - borrow;
        if (top < borrow) {
            // qHat was one too large: add the divisor back.
            --qDigit;
            // The carry from adding back cancels the wrapped top limb, which returns to 0.
            u[j + n] += addN(u.data() + j, u.data() + j, v.data(), n);
        }
        q.limbs()[j] = qDigit;
    }
    q.normalize();
    if (quotient) *quotient = std::move(q);
    if (remainder) {
        BigInt r;
        r.limbs().assign(n, 0);
        // Undo the normalising shift: the quotient is not affected by it, but the remainder was
        // scaled along with the divisor.
        for (std::size_t i = 0; i < n; ++i)
            r.limbs()[i] = (u[i] >> shift) | (shift ? u[i + 1] << (64 - shift) : 0);
        r.normalize();
        *remainder = std::move(r);
    }
}

BigInt mod(const BigInt& a, const BigInt& m) {
    BigInt r;
    divMod(a, m, nullptr, &r);
    return r;
}

// Euclid's algorithm on its own copies. For 12 and 18 the pairs run (18, 12), (12, 6), (6, 0),
// giving 6; a zero b returns a at once.
BigInt gcd(BigInt a, BigInt b) {
    while (!b.isZero()) {
        BigInt r = mod(a, b);
        a = std::move(b);
        b = std::move(r);
    }
    return a;
}

bool modInverse(const BigInt& a, const BigInt& m, BigInt& inverse) {
    if (compare(m, BigInt(1)) <= 0) return false;
    // Extended Euclid with the coefficients kept reduced modulo m.
    BigInt r0 = m, r1 = mod(a, m);
    // Throughout the loop t0 * a = r0 and t1 * a = r1 modulo m. For a = 3, m = 7 the first round
    // has q = 2 and t = 0 + 7 - 2 = 5; the second ends with r0 = 1 and t0 = 5, and 3 * 5 = 15 = 1
    // mod 7.
    BigInt t0, t1(1);
    while (!r1.isZero()) {
        BigInt q, r;
        divMod(r0, r1, &q, &r);
        const BigInt qt = mod(mul(q, t1), m);
        // sub needs a result that is not negative; qt is below m, so adding m once is enough.
        BigInt t = compare(t0, qt) >= 0 ? sub(t0, qt) : sub(add(t0, m), qt);
        r0 = std::move(r1);
        r1 = std::move(r);
        t0 = std::move(t1);
        t1 = std::move(t);
    }
    // A last remainder other than 1 is a common divisor, so no inverse exists; the output is left
    // unchanged.
    if (!(r0 == BigInt(1))) return false;
    inverse = std::move(t0);
    return true;
}

namespace {

// The Montgomery kernels below are unrolled completely for each limb count
// by GCC, which compiles them in about a minute. Clang takes that hint too
// but does not finish in reasonable time (minutes and gigabytes per file),
// and a sanitizer's checks in every unrolled step slow GCC down threefold;
// there the loops stay loops, which only costs speed.
#if defined(__clang__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSV_UNROLL_LIMBS
#else
#define OSV_UNROLL_LIMBS _Pragma("GCC unroll 32")
#endif

// A three-limb accumulator for product scanning: every column of the product
// and of the reduction is summed in registers.
struct Accumulator {
    DoubleLimb low = 0;  // the two lower limbs
    Limb hi = 0;

    [[gnu::always_inline]] void mulAdd(Limb a, Limb b) {
        const DoubleLimb p = DoubleLimb{a} * b;
        low += p;
        // A sum smaller than its addend has wrapped, which is one carry into the third limb. A
        // column adds at most 64 products for 32 limbs, so hi has ample room.
        hi += low < p ? 1 : 0;
    }
    [[gnu::always_inline]] void add(const Accumulator& o) {
        low += o.low;
        hi += o.hi + (low < o.low ? 1 : 0);
    }
    [[gnu::always_inline]] void twice() {
        // Save the top bit before low is shifted, or it is lost.
        hi = (hi << 1) | static_cast<Limb>(low >> 127);
        low <<= 1;
    }
    [[gnu::always_inline]] Limb lo() const { return static_cast<Limb>(low); }
    // Moves on one column: the limb just finished drops out and the upper two become the carry in.
    [[gnu::always_inline]] void next() {
        low = (low >> 64) | (DoubleLimb{hi} << 64);
        hi = 0;
    }
};

// The last step of both kernels: t (K limbs) plus a carry is below 2n;
// subtract n once when it is not below n.
template <std::size_t K>
inline void finish(Limb* r, const Limb* t, Limb carry, const Limb* n) {
    Limb d[K];
    const Limb borrow = subN(d, t, n, K);
    // All ones when the difference is wanted, otherwise 0. A carry means t exceeds K limbs and so
    // n, whatever the borrow says. Without a carry, a borrow means t is below n and is kept.
    const Limb keepDifference = static_cast<Limb>(0) - static_cast<Limb>(carry || !borrow);
    OSV_UNROLL_LIMBS for (std::size_t i = 0; i < K; ++i) r[i] =
        (d[i] & keepDifference) | (t[i] & ~keepDifference);
    secureWipeInline(d, sizeof d);
}

// r = a * b / R mod n by finely integrated product scanning: column i of
// a * b and of m * n are summed together, m[i] chosen to clear column i.
template <std::size_t K>
void montMul(Limb* r, const Limb* a, const Limb* b, const Limb* n, Limb n0) {
    Limb m[K], t[K];
    Accumulator c;
    OSV_UNROLL_LIMBS for (std::size_t i = 0; i < K; ++i) {
        OSV_UNROLL_LIMBS for (std::size_t j = 0; j < i; ++j) {
            c.mulAdd(a[j], b[i - j]);
            c.mulAdd(m[j], n[i - j]);
        }
        c.mulAdd(a[i], b[0]);
        // n0 is -n^-1 mod 2^64, so adding m[i] * n[0] makes the low limb 0 and next() drops
        // nothing of value. The same in decimal digits with n = 7, n0 = 7: low digit 4 gives m =
        // 8, and 4 + 56 = 60.
        m[i] = c.lo() * n0;
        c.mulAdd(m[i], n[0]);
        c.next();
    }
    OSV_UNROLL_LIMBS for (std::size_t i = K; i < 2 * K; ++i) {
        OSV_UNROLL_LIMBS for (std::size_t j = i - K + 1; j < K; ++j) {
            c.mulAdd(a[j], b[i - j]);
            c.mulAdd(m[j], n[i - j]);
        }
        t[i - K] = c.lo();
        c.next();
    }
    // r is written only here, after the last read of a and b, which is why it may be either of
    // them.
    finish<K>(r, t, c.lo(), n);
    secureWipeInline(m, sizeof m);
    secureWipeInline(t, sizeof t);
}

// The same for a * a: each cross product a[j] * a[i - j] once, doubled.
template <std::size_t K>
void montSqr(Limb* r, const Limb* a, const Limb* n, Limb n0) {
    Limb m[K], t[K];
    Accumulator c;
    OSV_UNROLL_LIMBS for (std::size_t i = 0; i < 2 * K - 1; ++i) {
        const std::size_t low = i < K ? 0 : i - K + 1;
        Accumulator cross;
        // Stops before the middle term. Column 2 takes a[0] * a[2], doubled below, and then a[1] *
        // a[1] once.
        OSV_UNROLL_LIMBS for (std::size_t j = low; 2 * j < i; ++j) cross.mulAdd(a[j], a[i - j]);
        cross.twice();
        if (i % 2 == 0) cross.mulAdd(a[i / 2], a[i / 2]);
        c.add(cross);
        if (i < K) {
            OSV_UNROLL_LIMBS for (std::size_t j = 0; j < i; ++j) c.mulAdd(m[j], n[i - j]);
            m[i] = c.lo() * n0;
            c.mulAdd(m[i], n[0]);
        } else {
            OSV_UNROLL_LIMBS for (std::size_t j = i - K + 1; j < K; ++j) c.mulAdd(m[j], n[i - j]);
            t[i - K] = c.lo();
        }
        c.next();
    }
    // The top column has no products of its own, just the carry from the one before.
    t[K - 1] = c.lo();
    c.next();
    finish<K>(r, t, c.lo(), n);
    secureWipeInline(m, sizeof m);
    secureWipeInline(t, sizeof t);
}

template <std::size_t... K>
constexpr std::array<Montgomery::MulKernel, sizeof...(K)> mulKernels(std::index_sequence<K...>) {
    // Entry i holds the kernel for i + 1 limbs, hence the size() - 1 when the constructor looks
    // one up.
    return {&montMul<K + 1>...};
}
template <std::size_t... K>
constexpr std::array<Montgomery::SqrKernel, sizeof...(K)> sqrKernels(std::index_sequence<K...>) {
    return {&montSqr<K + 1>...};
}
constexpr auto kMulKernels = mulKernels(std::make_index_sequence<Montgomery::kMaxLimbs>());
constexpr auto kSqrKernels = sqrKernels(std::make_index_sequence<Montgomery::kMaxLimbs>());

}  // namespace

Montgomery::Montgomery(const BigInt& n)
    : n_(n), k_(n.size()), mul_(kMulKernels[n.size() - 1]), sqr_(kSqrKernels[n.size() - 1]) {
    // Newton's iteration for n^-1 mod 2^64, doubling the correct bits each step.
    const Limb n0 = n.limb(0);
    Limb inv = n0;  // correct to 3 bits for odd n
    // Five steps take 3 correct bits to 6, 12, 24, 48 and 96, past the 64 needed. An even n has no
    // inverse here, so n must be odd.
    for (int i = 0; i < 5; ++i) inv *= 2 - n0 * inv;
    n0_ = ~inv + 1;
    BigInt r2;
    // R is 2^(64k), so this is R^2; its residue brings a number into Montgomery form with a single
    // mul.
    r2.setBit(128 * k_);
    const BigInt rr = mod(r2, n_);
    BigInt r1;
    r1.setBit(64 * k_);
    const BigInt one = mod(r1, n_);
    // The kernels read exactly k limbs, while a BigInt drops its leading zeros, so copy into
    // padded arrays.
    rr_.assign(k_, 0);
    one_.assign(k_, 0);
    for (std::size_t i = 0; i < k_; ++i) {
        rr_[i] = rr.limb(i);
        one_[i] = one.limb(i);
    }
}

int Montgomery::exp(const BigInt& base, const BigInt& exponent, BigInt& result,
                    const CryptoSurrender* surrender) const {
    const std::size_t k = k_;
    const std::size_t bits = exponent.bitLength();
    if (bits == 0) {
        // Reduced so that a modulus of 1 gives 0.
        result = mod(BigInt(1), n_);
        return kOk;
    }
    // Wider windows need fewer multiplications but a larger table, which pays only for long
    // exponents. Width 4 needs at most 14 products to fill the table.
    const std::size_t width = bits < 4 ? 1 : bits < 16 ? 2 : bits < 64 ? 3 : 4;
    const std::size_t tableSize = std::size_t{1} << width;

    // powers[v] = base^v in Montgomery form, made when a window first needs it.
    SecureVector<Limb> powers(tableSize * k, 0);
    std::size_t made = 1;  // powers[0] is unused; powers[1] is made below
    {
        // The kernels end with a single subtraction, which suffices only when the factors are
        // below n.
        const BigInt reduced = compare(base, n_) >= 0 ? mod(base, n_) : base;
        Limb x[kMaxLimbs] = {};
        for (std::size_t i = 0; i < k; ++i) x[i] = reduced.limb(i);
        // base * R^2 / R = base * R, the Montgomery form of the base.
        mul(&powers[k], x, rr_.data());
        secureWipe(x, sizeof x);
    }
    // Extends the table up to v, each entry being the previous one times the base. Not for v = 0,
    // whose entry is never filled.
    auto power = [&](std::size_t v) -> const Limb* {
        while (made < v) {
            mul(&powers[(made + 1) * k], &powers[made * k], &powers[k]);
            ++made;
        }
        return &powers[v * k];
    };

    SecureVector<Limb> acc(one_.begin(), one_.end());
    bool started = false;
    // Windows from the top; the first one takes the bits left over.
    std::size_t position = bits;
    // For 65537 there are 17 bits and width 3, so the first window takes 2 bits (value 2) and five
    // windows of 3 follow. Only the last is nonzero: 2 * 2^15 + 1 = 65537.
    std::size_t first = bits % width ? bits % width : width;
    while (position > 0) {
        const std::size_t take = started ? width : first;
        position -= take;
        std::size_t value = 0;
        for (std::size_t b = take; b-- > 0;) value = (value << 1) | (exponent.testBit(position + b) ? 1 : 0);
        // A nonzero code ends the work here with result unchanged.
        if (int rc = surrendered(surrender)) return rc;
        if (started) {
            // Each squaring doubles the exponent reached so far, making room for the window's
            // bits; a zero window then needs no product.
            for (std::size_t s = 0; s < take; ++s) sqr(acc.data(), acc.data());
            if (value) mul(acc.data(), acc.data(), power(value));
        } else {
            // The first window contains the exponent's top set bit, so value is not 0 and the
            // entry exists.
            std::memcpy(acc.data(), power(value), k * sizeof(Limb));
            started = true;
        }
    }
    // Out of Montgomery form: multiply by 1.
    Limb one[kMaxLimbs] = {1};
    Limb out[kMaxLimbs];
    // mul divides by R, so a factor of plain 1 removes the R carried in acc and leaves a result
    // below n.
    mul(out, acc.data(), one);
    BigInt r;
    r.limbs().assign(out, out + k);
    r.normalize();
    result = std::move(r);
    secureWipe(out, sizeof out);
    return kOk;
}

}  // namespace osv::kvx::toolkit
