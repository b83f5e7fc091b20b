/*
 * Computes MD5 behind two front ends that share one compression function: the Md5 class and the
 * calls over a caller-owned tdKVXHASH. Both keep a partial block in a 64-byte buffer, compress
 * whole blocks straight from the caller's memory, and close the message with 0x80, zeros and a
 * 64-bit little-endian bit count. The class counts bytes and is ready for a new message after
 * final. The record counts bits in two 32-bit words, and MD5Final wipes its state, so it needs
 * MD5Init before it is used again.
 */
#include "security-library/core/toolkit/md5.h"

#include <cstring>

#include "platform/win/secure_memory.h"
#include "security-library/core/toolkit/toolkit.h"

namespace osv::kvx::toolkit {
namespace {

// Both front ends copy this with the size of their own state, so it has to stay four words in the
// order a, b, c, d.
constexpr std::uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// MD5 reads words little-endian: bytes 01 02 03 04 give 0x04030201. Copying with memcpy lets p
// have any alignment, which a cast to a word pointer would not.
inline std::uint32_t load32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// The inverse of load32, again for any alignment, so digest and length bytes come out the same on
// either byte order.
inline void store32(std::uint8_t* p, std::uint32_t v) noexcept {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    std::memcpy(p, &v, 4);
}

// n must lie between 1 and 31, since 0 would shift right by 32, which is undefined. The steps
// below use 4 to 23.
inline std::uint32_t rotl(std::uint32_t x, int n) noexcept {
    return (x << n) | (x >> (32 - n));
}

// The four round functions; G and I in the forms that need fewest operations.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Where a bit of z is 1 this yields x, otherwise y, which equals (x & z) | (y & ~z). F selects in
// the same way, with x choosing between y and z.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it cannot be the body of an if without braces. Additions wrap
// modulo 2^32, as MD5 requires. Only a changes; the calls rotate the variable names instead of
// moving values.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    a += f(b, c, d) + (x) + (t);         \
    a = rotl(a, s) + (b);

}  // namespace

// The state stays in locals across blocks and is written back once at the end. With nBlocks 0 it
// is left as it was.
void md5Compress(std::uint32_t state[4], const std::uint8_t* p, std::size_t nBlocks) noexcept {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    while (nBlocks--) {
        // The values from before the block are added back after the 64 steps, which is what chains
        // one block to the next.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        // The variables return to their first roles after four steps. Round one takes the message
        // words in order; the later rounds step through them by 5, 3 and 7 modulo 16, so round two
        // starts 1, 6, 11, 0.
        MD5_STEP(MD5_F, a, b, c, d, load32(p + 4 * 0), 0xd76aa478u, 7)
        MD5_STEP(MD5_F, d, a, b, c, load32(p + 4 * 1), 0xe8c7b756u, 12)
        MD5_STEP(MD5_F, c, d, a, b, load32(p + 4 * 2), 0x242070dbu, 17)
        MD5_STEP(MD5_F, b, c, d, a, load32(p + 4 * 3), 0xc1bdceeeu, 22)
        MD5_STEP(MD5_F, a, b, c, d, load32(p + 4 * 4), 0xf57c0fafu, 7)
        MD5_STEP(MD5_F, d, a, b, c, load32(p + 4 * 5), 0x4787c62au, 12)
        MD5_STEP(MD5_F, c, d, a, b, load32(p + 4 * 6), 0xa8304613u, 17)
        MD5_STEP(MD5_F, b, c, d, a, load32(p + 4 * 7), 0xfd469501u, 22)
        MD5_STEP(MD5_F, a, b, c, d, load32(p + 4 * 8), 0x698098d8u, 7)
        MD5_STEP(MD5_F, d, a, b, c, load32(p + 4 * 9), 0x8b44f7afu, 12)
        MD5_STEP(MD5_F, c, d, a, b, load32(p + 4 * 10), 0xffff5bb1u, 17)
        MD5_STEP(MD5_F, b, c, d, a, load32(p + 4 * 11), 0x895cd7beu, 22)
        MD5_STEP(MD5_F, a, b, c, d, load32(p + 4 * 12), 0x6b901122u, 7)
        MD5_STEP(MD5_F, d, a, b, c, load32(p + 4 * 13), 0xfd987193u, 12)
        MD5_STEP(MD5_F, c, d, a, b, load32(p + 4 * 14), 0xa679438eu, 17)
        MD5_STEP(MD5_F, b, c, d, a, load32(p + 4 * 15), 0x49b40821u, 22)

        MD5_STEP(MD5_G, a, b, c, d, load32(p + 4 * 1), 0xf61e2562u, 5)
        MD5_STEP(MD5_G, d, a, b, c, load32(p + 4 * 6), 0xc040b340u, 9)
        MD5_STEP(MD5_G, c, d, a, b, load32(p + 4 * 11), 0x265e5a51u, 14)
        MD5_STEP(MD5_G, b, c, d, a, load32(p + 4 * 0), 0xe9b6c7aau, 20)
        MD5_STEP(MD5_G, a, b, c, d, load32(p + 4 * 5), 0xd62f105du, 5)
        MD5_STEP(MD5_G, d, a, b, c, load32(p + 4 * 10), 0x02441453u, 9)
        MD5_STEP(MD5_G, c, d, a, b, load32(p + 4 * 15), 0xd8a1e681u, 14)
        MD5_STEP(MD5_G, b, c, d, a, load32(p + 4 * 4), 0xe7d3fbc8u, 20)
        MD5_STEP(MD5_G, a, b, c, d, load32(p + 4 * 9), 0x21e1cde6u, 5)
        MD5_STEP(MD5_G, d, a, b, c, load32(p + 4 * 14), 0xc33707d6u, 9)
        MD5_STEP(MD5_G, c, d, a, b, load32(p + 4 * 3), 0xf4d50d87u, 14)
        MD5_STEP(MD5_G, b, c, d, a, load32(p + 4 * 8), 0x455a14edu, 20)
        MD5_STEP(MD5_G, a, b, c, d, load32(p + 4 * 13), 0xa9e3e905u, 5)
        MD5_STEP(MD5_G, d, a, b, c, load32(p + 4 * 2), 0xfcefa3f8u, 9)
        MD5_STEP(MD5_G, c, d, a, b, load32(p + 4 * 7), 0x676f02d9u, 14)
        MD5_STEP(MD5_G, b, c, d, a, load32(p + 4 * 12), 0x8d2a4c8au, 20)

        MD5_STEP(MD5_H, a, b, c, d, load32(p + 4 * 5), 0xfffa3942u, 4)
        MD5_STEP(MD5_H, d, a, b, c, load32(p + 4 * 8), 0x8771f681u, 11)
        MD5_STEP(MD5_H, c, d, a, b, load32(p + 4 * 11), 0x6d9d6122u, 16)
        MD5_STEP(MD5_H, b, c, d, a, load32(p + 4 * 14), 0xfde5380cu, 23)
        MD5_STEP(MD5_H, a, b, c, d, load32(p + 4 * 1), 0xa4beea44u, 4)
        MD5_STEP(MD5_H, d, a, b, c, load32(p + 4 * 4), 0x4bdecfa9u, 11)
        MD5_STEP(MD5_H, c, d, a, b, load32(p + 4 * 7), 0xf6bb4b60u, 16)
        MD5_STEP(MD5_H, b, c, d, a, load32(p + 4 * 10), 0xbebfbc70u, 23)
        MD5_STEP(MD5_H, a, b, c, d, load32(p + 4 * 13), 0x289b7ec6u, 4)
        MD5_STEP(MD5_H, d, a, b, c, load32(p + 4 * 0), 0xeaa127fau, 11)
        MD5_STEP(MD5_H, c, d, a, b, load32(p + 4 * 3), 0xd4ef3085u, 16)
        MD5_STEP(MD5_H, b, c, d, a, load32(p + 4 * 6), 0x04881d05u, 23)
        MD5_STEP(MD5_H, a, b, c, d, load32(p + 4 * 9), 0xd9d4d039u, 4)
        MD5_STEP(MD5_H, d, a, b, c, load32(p + 4 * 12), 0xe6db99e5u, 11)
        MD5_STEP(MD5_H, c, d, a, b, load32(p + 4 * 15), 0x1fa27cf8u, 16)
        MD5_STEP(MD5_H, b, c, d, a, load32(p + 4 * 2), 0xc4ac5665u, 23)

        MD5_STEP(MD5_I, a, b, c, d, load32(p + 4 * 0), 0xf4292244u, 6)
        MD5_STEP(MD5_I, d, a, b, c, load32(p + 4 * 7), 0x432aff97u, 10)
        MD5_STEP(MD5_I, c, d, a, b, load32(p + 4 * 14), 0xab9423a7u, 15)
        MD5_STEP(MD5_I, b, c, d, a, load32(p + 4 * 5), 0xfc93a039u, 21)
        MD5_STEP(MD5_I, a, b, c, d, load32(p + 4 * 12), 0x655b59c3u, 6)
        MD5_STEP(MD5_I, d, a, b, c, load32(p + 4 * 3), 0x8f0ccc92u, 10)
        MD5_STEP(MD5_I, c, d, a, b, load32(p + 4 * 10), 0xffeff47du, 15)
        MD5_STEP(MD5_I, b, c, d, a, load32(p + 4 * 1), 0x85845dd1u, 21)
        MD5_STEP(MD5_I, a, b, c, d, load32(p + 4 * 8), 0x6fa87e4fu, 6)
        MD5_STEP(MD5_I, d, a, b, c, load32(p + 4 * 15), 0xfe2ce6e0u, 10)
        MD5_STEP(MD5_I, c, d, a, b, load32(p + 4 * 6), 0xa3014314u, 15)
        MD5_STEP(MD5_I, b, c, d, a, load32(p + 4 * 13), 0x4e0811a1u, 21)
        MD5_STEP(MD5_I, a, b, c, d, load32(p + 4 * 4), 0xf7537e82u, 6)
        MD5_STEP(MD5_I, d, a, b, c, load32(p + 4 * 11), 0xbd3af235u, 10)
        MD5_STEP(MD5_I, c, d, a, b, load32(p + 4 * 2), 0x2ad7d2bbu, 15)
        MD5_STEP(MD5_I, b, c, d, a, load32(p + 4 * 9), 0xeb86d391u, 21)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
        p += 64;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

Md5::~Md5() {
    // The buffer can still hold message bytes and the state depends on them, so neither is left
    // behind in freed memory.
    secureWipe(state_, sizeof state_);
    secureWipe(&bytes_, sizeof bytes_);
    secureWipe(buffer_, sizeof buffer_);
}

// The buffer needs no clearing, because a byte count of 0 already marks it as empty.
void Md5::init() noexcept {
    std::memcpy(state_, kInit, sizeof state_);
    bytes_ = 0;
}

void Md5::update(const std::uint8_t* data, std::size_t length) noexcept {
    if (!data || !length) return;
    // The fill level comes from the count before this call's length is added: after 70 bytes, 6
    // are waiting in the buffer.
    std::size_t used = static_cast<std::size_t>(bytes_ & 63);
    bytes_ += length;
    if (used) {
        std::size_t take = 64 - used;
        // With 60 bytes waiting and 100 arriving, 4 complete the buffered block, 64 are compressed
        // in place and the last 32 are buffered.
        if (length < take) {
            std::memcpy(buffer_ + used, data, length);
            return;
        }
        std::memcpy(buffer_ + used, data, take);
        md5Compress(state_, buffer_, 1);
        data += take;
        length -= take;
    }
    if (length >= 64) {
        md5Compress(state_, data, length / 64);
        data += length & ~std::size_t{63};
        length &= 63;
    }
    // The buffer is empty at this point, so the rest, under 64 bytes, goes to its start, where the
    // next call finds it through the count.
    if (length) std::memcpy(buffer_, data, length);
}

void Md5::final(std::uint8_t digest[kMd5DigestSize]) noexcept {
    const std::uint64_t bits = bytes_ << 3;
    std::size_t used = static_cast<std::size_t>(bytes_ & 63);
    // There is room for the marker because update never leaves a full block waiting, so used is at
    // most 63 here.
    buffer_[used++] = 0x80;
    // The bit count needs the last 8 bytes of a block. With 55 bytes waiting the marker ends at 56
    // and the count still fits; with 56 it ends at 57 and a second block is needed.
    if (used > 56) {
        std::memset(buffer_ + used, 0, 64 - used);
        md5Compress(state_, buffer_, 1);
        used = 0;
    }
    std::memset(buffer_ + used, 0, 56 - used);
    store32(buffer_ + 56, static_cast<std::uint32_t>(bits));
    store32(buffer_ + 60, static_cast<std::uint32_t>(bits >> 32));
    md5Compress(state_, buffer_, 1);
    for (int i = 0; i < 4; ++i) store32(digest + 4 * i, state_[i]);
    secureWipe(buffer_, sizeof buffer_);
    init();
}

// The digest is written only after all input has been read, so out may overlap data. A null
// pointer with length 0 gives the digest of the empty message.
void Md5::digest(const std::uint8_t* data, std::size_t length, std::uint8_t out[kMd5DigestSize]) noexcept {
    Md5 md5;
    md5.update(data, length);
    md5.final(out);
}

}  // namespace osv::kvx::toolkit

using osv::kvx::toolkit::md5Compress;

// Sets only the state and the count; the data and digest fields remain the caller's to fill in.
void MD5Init(tdKVXHASH* record) noexcept {
    std::memcpy(record->state, osv::kvx::toolkit::kInit, sizeof record->state);
    record->count[0] = record->count[1] = 0;
}

void MD5Update(tdKVXHASH* record) noexcept {
    const std::uint8_t* data = record->data;
    std::size_t length = record->dataLength;
    if (!data || !length) return;
    // The count is in bits, so it is shifted down to bytes first: 560 bits are 70 bytes, which
    // leaves 6 in the buffer.
    std::size_t used = (record->count[0] >> 3) & 63;
    const std::uint32_t addBits = static_cast<std::uint32_t>(length) << 3;
    record->count[0] += addBits;
    // An unsigned sum smaller than what was added has wrapped: 0xfffffff8 plus 16 gives 8, so one
    // is carried into the high word.
    if (record->count[0] < addBits) ++record->count[1];
    // Adds the top three bits of a 32-bit length, which the shift by 3 pushed out of the low word.
    record->count[1] += static_cast<std::uint32_t>(length >> 29);
    if (used) {
        std::size_t take = 64 - used;
        if (length < take) {
            std::memcpy(record->buffer + used, data, length);
            return;
        }
        std::memcpy(record->buffer + used, data, take);
        md5Compress(record->state, record->buffer, 1);
        data += take;
        length -= take;
    }
    if (length >= 64) {
        md5Compress(record->state, data, length / 64);
        data += length & ~std::size_t{63};
        length &= 63;
    }
    if (length) std::memcpy(record->buffer, data, length);
}

int MD5Final(tdKVXHASH* record) noexcept {
    // The digest is always 16 bytes; a record that offers less room gets an
    // error instead of an overflow.
    if (!record->digest || record->digestRoom < static_cast<int>(osv::kvx::toolkit::kMd5DigestSize))
        return osv::kvx::toolkit::kOutputLength;
    // Large enough for the longest case, 64 bytes of padding and 8 of bit count.
    std::uint8_t tail[72] = {0x80};
    // Taken before the padding is digested, because MD5Update adds the padding to the count as
    // well.
    const std::uint32_t low = record->count[0], high = record->count[1];
    const std::size_t used = (low >> 3) & 63;
    // Brings the message to 56 modulo 64 with at least the 0x80 byte: 55 waiting bytes get 1 byte
    // of padding, 56 get 64.
    const std::size_t padLength = used < 56 ? 56 - used : 120 - used;
    for (int i = 0; i < 4; ++i) {
        tail[padLength + i] = static_cast<std::uint8_t>(low >> (8 * i));
        tail[padLength + 4 + i] = static_cast<std::uint8_t>(high >> (8 * i));
    }
    record->data = tail;
    record->dataLength = static_cast<std::uint16_t>(padLength + 8);
    // Padding and count end exactly on a block boundary, so this call compresses everything still
    // waiting and the state becomes the digest.
    MD5Update(record);
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t v = record->state[i];
        for (int j = 0; j < 4; ++j) record->digest[4 * i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    // The record must not keep pointing at the padding on this stack frame.
    record->data = nullptr;
    record->dataLength = 0;
    // The wipe has to follow the copy into digest, since the state is the digest's only source.
    osv::kvx::secureWipe(record->state, sizeof record->state);
    osv::kvx::secureWipe(record->count, sizeof record->count);
    osv::kvx::secureWipe(record->buffer, sizeof record->buffer);
    osv::kvx::secureWipe(tail, sizeof tail);
    return 0;
}
