/*
 * Runs DES in CBC mode over a stream of arbitrary pieces. desKeySchedule lays out the sixteen
 * round keys in the order of use, reversed for decryption, so sixteenRounds serves both directions
 * unchanged. DesCbcMethod keeps the chain value and up to 8 pending input bytes between calls;
 * update gathers those into blocks and run ciphers one block and moves the chain on. When
 * decryption holds back its last block, peekHeldBlock shows the plaintext without changing state
 * and releaseHeldBlock then consumes it. The lookup tables, the half rotation and the key packing
 * depend on each other and must change together.
 */
#include "security-library/core/toolkit/des.h"

#include <array>
#include <cstring>

#include "security-library/core/toolkit/chooser_methods.h"

namespace osv::kvx::toolkit {
namespace {

// FIPS 46 tables, bits numbered from 1 at the most significant end.
constexpr std::uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                   35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                   46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Positions in the joined 56-bit C and D, where bit 1 is the topmost; hence the shift by 56 minus
// the entry.
constexpr std::uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so both halves are back at their start after sixteen rounds.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Each box is four rows of sixteen, stored one after another.
constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Each S-box's output already moved through P: one lookup per S-box.
constexpr std::array<std::array<std::uint32_t, 64>, 8> makeSpTables() {
    std::array<std::array<std::uint32_t, 64>, 8> sp{};
    for (int box = 0; box < 8; ++box) {
        for (int v = 0; v < 64; ++v) {
            // The outer two of the six bits choose the row and the middle four the column. For v =
            // 45, binary 101101, that is row 3 and column 6.
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            // Puts the four output bits where P expects them: box 0 in the top nibble with a shift
            // of 28, box 7 in the lowest with none.
            const std::uint32_t before = std::uint32_t{kS[box][row * 16 + col]} << (28 - 4 * box);
            std::uint32_t after = 0;
            for (int j = 0; j < 32; ++j)
                if (before & (std::uint32_t{1} << (32 - kP[j]))) after |= std::uint32_t{1} << (31 - j);
            // Kept rotated left by one, like the halves during the rounds.
            sp[box][v] = (after << 1) | (after >> 31);
        }
    }
    return sp;
}
// Built during compilation, so no setup call is needed before the first block.
constexpr auto kSp = makeSpTables();

// n must be 1 to 31, since a shift by 32 is undefined.
inline std::uint32_t rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
inline std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline std::uint32_t load32be(const std::uint8_t* p) {
    std::uint32_t v;
    // memcpy allows an unaligned p. The bytes 01 02 03 04 load as 0x01020304 on either byte order.
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}
inline void store32be(std::uint8_t* p, std::uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    std::memcpy(p, &v, 4);
}

// Swaps the bits of a and b selected by mask m after shifting a right by n.
#define DES_SWAP(a, b, n, m)                                \
    do {                                                    \
        const std::uint32_t t = (((a) >> (n)) ^ (b)) & (m); \
        (b) ^= t;                                           \
        (a) ^= t << (n);                                    \
    } while (0)

// The initial permutation as five bit-group swaps, and its inverse.
inline void initialPermutation(std::uint32_t& l, std::uint32_t& r) {
    DES_SWAP(l, r, 4, 0x0f0f0f0fu);
    DES_SWAP(l, r, 16, 0x0000ffffu);
    DES_SWAP(r, l, 2, 0x33333333u);
    DES_SWAP(r, l, 8, 0x00ff00ffu);
    DES_SWAP(l, r, 1, 0x55555555u);
}
// Each swap undoes itself, so running the same five in reverse order gives the inverse.
inline void finalPermutation(std::uint32_t& l, std::uint32_t& r) {
    DES_SWAP(l, r, 1, 0x55555555u);
    DES_SWAP(r, l, 8, 0x00ff00ffu);
    DES_SWAP(r, l, 2, 0x33333333u);
    DES_SWAP(l, r, 16, 0x0000ffffu);
    DES_SWAP(l, r, 4, 0x0f0f0f0fu);
}

// f(R, K): the expansion's eight 6-bit groups are R's bits 32,1..5 / 4..9 /
// ... / 28..32,1; R rotated left by 1 has groups 8, 6, 4, 2 in the low bits
// of its bytes, rotated right by 3 groups 7, 5, 3, 1. The halves are kept
// rotated left by 1 through the rounds (and the tables with them), so one
// rotation per round is enough. r here is R rotated left by 1.
inline std::uint32_t roundFunction(std::uint32_t r, const std::uint32_t* k) {
    const std::uint32_t a = r ^ k[0];
    // r is already rotated left by 1, so 4 to the right makes the net 3 that the odd-numbered
    // groups need.
    const std::uint32_t b = rotr(r, 4) ^ k[1];
    return kSp[7][a & 63] ^ kSp[5][(a >> 8) & 63] ^ kSp[3][(a >> 16) & 63] ^ kSp[1][(a >> 24) & 63] ^
           kSp[6][b & 63] ^ kSp[4][(b >> 8) & 63] ^ kSp[2][(b >> 16) & 63] ^ kSp[0][(b >> 24) & 63];
}

inline void sixteenRounds(const DesKeySchedule& s, std::uint32_t& l, std::uint32_t& r) {
    initialPermutation(l, r);
    l = rotl(l, 1);
    r = rotl(r, 1);
    // Two rounds per pass with l and r in alternate roles avoid swapping the halves after each
    // round. Each round takes two key words: the first pass uses k[0] to k[3].
    for (int round = 0; round < 16; round += 2) {
        l ^= roundFunction(r, s.k + 2 * round);
        r ^= roundFunction(l, s.k + 2 * round + 2);
    }
    l = rotr(l, 1);
    r = rotr(r, 1);
    // The halves swap once more after the last round.
    finalPermutation(r, l);
    // The permutation ran with the halves exchanged, so this puts the first four output bytes back
    // into l, where callers expect them.
    std::swap(l, r);
}

}  // namespace

void desKeySchedule(const std::uint8_t key[8], bool decrypt, DesKeySchedule& schedule) noexcept {
    // Bit 1 is the top bit of key[0] and bit 9 the top bit of key[1]. kPc1 never names bits 8, 16
    // and so on to 64, so parity bits have no effect and are not checked.
    auto keyBit = [&](int n) { return (key[(n - 1) / 8] >> (7 - (n - 1) % 8)) & 1u; };
    std::uint32_t c = 0, d = 0;
    for (int i = 0; i < 28; ++i) {
        c = (c << 1) | keyBit(kPc1[i]);
        d = (d << 1) | keyBit(kPc1[28 + i]);
    }
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            // Rotates within 28 bits: the top bit comes round to the bottom and the mask drops
            // what spills over.
            c = ((c << 1) | (c >> 27)) & 0x0fffffffu;
            d = ((d << 1) | (d >> 27)) & 0x0fffffffu;
        }
        const std::uint64_t cd = (std::uint64_t{c} << 28) | d;
        std::uint32_t group[8] = {};
        for (int j = 0; j < 48; ++j) {
            const std::uint32_t bit = static_cast<std::uint32_t>((cd >> (56 - kPc2[j])) & 1);
            // Collects six bits per S-box, the first one chosen ending up highest.
            group[j / 6] = (group[j / 6] << 1) | bit;
        }
        // Decryption applies the same keys backwards, so round 0 goes into slot 15.
        const int slot = decrypt ? 15 - round : round;
        // Byte positions match roundFunction: the first word feeds boxes 8, 6, 4 and 2 from the
        // low byte up, the second 7, 5, 3 and 1.
        schedule.k[2 * slot] = group[7] | (group[5] << 8) | (group[3] << 16) | (group[1] << 24);
        schedule.k[2 * slot + 1] = group[6] | (group[4] << 8) | (group[2] << 16) | (group[0] << 24);
        secureWipe(group, sizeof group);
    }
    secureWipe(&c, sizeof c);
    secureWipe(&d, sizeof d);
}

DesCbcMethod::DesCbcMethod(const std::uint8_t key[8], bool encrypt, const DesCbcParameter& parameter) noexcept
    : held_{}, heldCount_(0), encrypt_(encrypt), holdBack_(encrypt ? 0 : parameter.holdBack) {
    // The schedule's flag means decrypt, hence the negation. Holding back is switched off for
    // encryption whatever the parameter says.
    desKeySchedule(key, !encrypt, schedule_);
    // The chain starts as the IV's value, so the IV pointer is not needed after construction.
    chain_[0] = load32be(parameter.iv);
    chain_[1] = load32be(parameter.iv + 4);
}

DesCbcMethod::~DesCbcMethod() {
    secureWipe(&schedule_, sizeof schedule_);
    secureWipe(chain_, sizeof chain_);
    secureWipe(held_, sizeof held_);
}

void DesCbcMethod::run(const std::uint8_t* in, std::uint8_t* out) noexcept {
    std::uint32_t l = load32be(in), r = load32be(in + 4);
    if (encrypt_) {
        l ^= chain_[0];
        r ^= chain_[1];
        sixteenRounds(schedule_, l, r);
        // The next block is mixed with this ciphertext.
        chain_[0] = l;
        chain_[1] = r;
    } else {
        // The ciphertext is the next chain value and must be saved before the rounds overwrite l
        // and r.
        const std::uint32_t c0 = l, c1 = r;
        sixteenRounds(schedule_, l, r);
        l ^= chain_[0];
        r ^= chain_[1];
        chain_[0] = c0;
        chain_[1] = c1;
    }
    store32be(out, l);
    store32be(out + 4, r);
}

int DesCbcMethod::update(std::uint8_t* out, unsigned int* outLen, unsigned int room, const std::uint8_t* in,
                         unsigned int inLen) noexcept {
    // 64 bits, so held bytes plus a very large inLen cannot wrap.
    const std::uint64_t total = std::uint64_t{heldCount_} + inLen;
    std::uint64_t produce = total & ~std::uint64_t{7};
    // Without holding back, 16 pending bytes give 16 out. With it they give 8 and keep a full
    // block, while 17 give 16 and keep 1, since a later byte proves the block was not the last.
    if (holdBack_ == 1) produce = total ? (total - 1) & ~std::uint64_t{7} : 0;
    // Checked before anything is touched, so after kOutputLength the same input can be passed
    // again.
    if (produce > room || (produce && !out)) return kOutputLength;
    std::uint64_t written = 0;
    if (heldCount_ && produce) {
        // Complete the held block from the input first.
        const unsigned int take = 8 - heldCount_;
        // Producing output implies that at least take bytes of input exist. When a full block was
        // held back, take is 0 and the block just goes through.
        std::memcpy(held_ + heldCount_, in, take);
        in += take;
        inLen -= take;
        heldCount_ = 0;
        run(held_, out);
        written = 8;
    }
    while (written < produce) {
        run(in, out + written);
        in += 8;
        inLen -= 8;
        written += 8;
    }
    if (inLen) {
        // Fits in held_: at most 7 bytes are pending in total, or 8 when a block is held back.
        std::memcpy(held_ + heldCount_, in, inLen);
        heldCount_ += inLen;
    }
    *outLen = static_cast<unsigned int>(written);
    return kOk;
}

int DesCbcMethod::final(std::uint8_t* out, unsigned int* outLen, unsigned int room) noexcept {
    // There is nothing to write in these modes, so outLen is left alone and bytes of an incomplete
    // block are an error.
    if (encrypt_ || holdBack_ != 1) return heldCount_ ? kInputLength : kOk;
    std::uint8_t block[8];
    int rc = peekHeldBlock(block);
    // Fails before the release, so the block is still there for another try.
    if (rc == kOk && (room < 8 || !out)) rc = kOutputLength;
    if (rc == kOk) {
        std::memcpy(out, block, 8);
        *outLen = 8;
        releaseHeldBlock();
    }
    secureWipe(block, sizeof block);
    return rc;
}

int DesCbcMethod::peekHeldBlock(std::uint8_t block[8]) const noexcept {
    // Just a whole held block can be shown; ciphertext that was empty or stopped within a block
    // ends here.
    if (encrypt_ || heldCount_ != 8) return kInputLength;
    std::uint32_t l = load32be(held_), r = load32be(held_ + 4);
    sixteenRounds(schedule_, l, r);
    // Undoes the chaining but leaves chain_ as it is, so repeated calls give the same plaintext.
    store32be(block, l ^ chain_[0]);
    store32be(block + 4, r ^ chain_[1]);
    return kOk;
}

void DesCbcMethod::releaseHeldBlock() noexcept {
    // Call it only with a whole block held, after the plaintext has been taken. The chain must be
    // loaded before the wipe below clears its source.
    chain_[0] = load32be(held_);
    chain_[1] = load32be(held_ + 4);
    secureWipe(held_, sizeof held_);
    heldCount_ = 0;
}

int createDesCbcMethod(KeyForm* key, const void* parameter, int direction, const CryptoSurrender*,
                       std::unique_ptr<MethodContext>& out) {
    const auto* p = static_cast<const DesCbcParameter*>(parameter);
    auto* form = static_cast<ByteKeyForm*>(key);
    if (!p || !p->iv) return kAlgorithmParameter;
    if (!form || form->bytes.size() != 8) return kWrongKeyInfo;
    // A direction other than kDirectionEncrypt gives a decrypting method. The key is expanded in
    // the constructor, so the form's bytes need not outlive this call.
    out = std::make_unique<DesCbcMethod>(form->bytes.data(), direction == kDirectionEncrypt, *p);
    return kOk;
}

}  // namespace osv::kvx::toolkit
