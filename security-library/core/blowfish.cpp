/*
 * Encrypts and decrypts data piece by piece with Blowfish in ECB or CBC. A start call attaches a
 * BlowfishState to the request and expands the key into it. Updates cut the input into 8-byte
 * blocks and keep the leftover bytes and the chain value in that state from call to call; the
 * final deals with the padding block and frees the state. Updates and the final need a live state,
 * so they are valid only after a successful start and before the final or a release.
 */
#include "security-library/core/blowfish.h"

#include <cstring>
#include <new>

#include "platform/win/byte_order.h"
#include "platform/win/secure_memory.h"
#include "security-library/core/blowfish_tables.h"

namespace osv::kvx {
namespace {

// The dispatcher keeps toolkit objects in the same field, so the cast holds only for requests with
// a Blowfish method.
BlowfishState* stateOf(tdKVXCRYPT* request) {
    return static_cast<BlowfishState*>(request->algorithmObject);
}

void freeState(tdKVXCRYPT* request) {
    if (BlowfishState* st = stateOf(request)) {
        // The subkeys and the held bytes are key material and plaintext.
        osv::kvx::secureWipe(st, sizeof *st);
        delete st;
        // The cleared pointer makes a second call do nothing, so a release after the final is
        // harmless.
        request->algorithmObject = nullptr;
    }
}

int start(tdKVXCRYPT* request, bool cbc) {
    const auto* key = static_cast<const std::uint8_t*>(request->key);
    if (key == nullptr || request->keyLength == 0) return 0;
    if (cbc && request->iv == nullptr) return 0;
    auto* st = new (std::nothrow) BlowfishState;
    if (st == nullptr) return 0;
    request->algorithmObject = st;
    blowfishKeySchedule(key, request->keyLength, *st);
    std::memset(st->inputBlock, 0, sizeof st->inputBlock);
    st->inputSpare = 0;
    std::memset(st->outputBlock, 0, sizeof st->outputBlock);
    st->outputSpare = 0;
    st->held = 0;
    // Updates and the final load the chain value in both modes, so ECB needs defined bytes here
    // although its blocks never use them.
    if (cbc)
        std::memcpy(st->chain, request->iv, 8);
    else
        std::memset(st->chain, 0, sizeof st->chain);
    return 1;
}

// The 16 rounds, unrolled; the halves stay in registers.
// The rounds stand four to a line, as in the cipher's description; the
// formatter cannot lay out statement macros.
// clang-format off
#define OSV_BF_ROUND(a, b, n) \
    a ^= p[n];                \
    b ^= ((s0[a >> 24] + s1[(a >> 16) & 0xff]) ^ s2[(a >> 8) & 0xff]) + s3[a & 0xff];

inline void encryptInline(std::uint32_t& left, std::uint32_t& right, const BlowfishState& st) {
    const std::uint32_t* p = st.p;
    const std::uint32_t *s0 = st.s[0], *s1 = st.s[1], *s2 = st.s[2], *s3 = st.s[3];
    std::uint32_t l = left, r = right;
    // Instead of swapping the halves after each round, successive rounds swap the roles of l and
    // r. After the last round the halves are therefore crossed, which is why left is taken from r
    // and right from l.
    OSV_BF_ROUND(l, r, 0) OSV_BF_ROUND(r, l, 1) OSV_BF_ROUND(l, r, 2) OSV_BF_ROUND(r, l, 3)
    OSV_BF_ROUND(l, r, 4) OSV_BF_ROUND(r, l, 5) OSV_BF_ROUND(l, r, 6) OSV_BF_ROUND(r, l, 7)
    OSV_BF_ROUND(l, r, 8) OSV_BF_ROUND(r, l, 9) OSV_BF_ROUND(l, r, 10) OSV_BF_ROUND(r, l, 11)
    OSV_BF_ROUND(l, r, 12) OSV_BF_ROUND(r, l, 13) OSV_BF_ROUND(l, r, 14) OSV_BF_ROUND(r, l, 15)
    left = r ^ p[17];
    right = l ^ p[16];
}

inline void decryptInline(std::uint32_t& left, std::uint32_t& right, const BlowfishState& st) {
    const std::uint32_t* p = st.p;
    const std::uint32_t *s0 = st.s[0], *s1 = st.s[1], *s2 = st.s[2], *s3 = st.s[3];
    std::uint32_t l = left, r = right;
    // The same rounds undo the encryption because the subkeys run backwards: p[17] and p[16],
    // which encryption applied last, come off first, and p[0] and p[1] at the end.
    OSV_BF_ROUND(l, r, 17) OSV_BF_ROUND(r, l, 16) OSV_BF_ROUND(l, r, 15) OSV_BF_ROUND(r, l, 14)
    OSV_BF_ROUND(l, r, 13) OSV_BF_ROUND(r, l, 12) OSV_BF_ROUND(l, r, 11) OSV_BF_ROUND(r, l, 10)
    OSV_BF_ROUND(l, r, 9) OSV_BF_ROUND(r, l, 8) OSV_BF_ROUND(l, r, 7) OSV_BF_ROUND(r, l, 6)
    OSV_BF_ROUND(l, r, 5) OSV_BF_ROUND(r, l, 4) OSV_BF_ROUND(l, r, 3) OSV_BF_ROUND(r, l, 2)
    left = r ^ p[0];
    right = l ^ p[1];
}
// clang-format on

#undef OSV_BF_ROUND

// Runs blocks from src to dst (which may be the same bytes); the CBC chain
// value travels in chainLeft/chainRight.
template <bool Cbc, bool Encrypt>
void processBlocks(const BlowfishState& st, const std::uint8_t* src, std::uint8_t* dst, std::size_t blocks,
                   std::uint32_t& chainLeft, std::uint32_t& chainRight) {
    std::uint32_t cl = chainLeft, cr = chainRight;
    for (; blocks > 0; --blocks, src += 8, dst += 8) {
        std::uint32_t l = win::loadU32(src);
        std::uint32_t r = win::loadU32(src + 4);
        if constexpr (Encrypt) {
            if constexpr (Cbc) {
                l ^= cl;
                r ^= cr;
            }
            encryptInline(l, r, st);
            if constexpr (Cbc) {
                cl = l;
                cr = r;
            }
        } else {
            // Decryption overwrites l and r, but the next block must be chained with this block's
            // ciphertext, so it is kept here.
            const std::uint32_t inl = l, inr = r;
            decryptInline(l, r, st);
            if constexpr (Cbc) {
                l ^= cl;
                r ^= cr;
                cl = inl;
                cr = inr;
            }
        }
        win::storeU32(dst, l);
        win::storeU32(dst + 4, r);
    }
    chainLeft = cl;
    chainRight = cr;
}

template <bool Cbc>
void processBlocks(const BlowfishState& st, bool encrypt, const std::uint8_t* src, std::uint8_t* dst,
                   std::size_t blocks, std::uint32_t& chainLeft, std::uint32_t& chainRight) {
    if (encrypt)
        processBlocks<Cbc, true>(st, src, dst, blocks, chainLeft, chainRight);
    else
        processBlocks<Cbc, false>(st, src, dst, blocks, chainLeft, chainRight);
}

template <bool Cbc>
int update(tdKVXCRYPT* request) {
    BlowfishState& st = *stateOf(request);
    const bool encrypt = request->direction != 0;
    const std::uint8_t* in = request->input;
    std::size_t length = in ? request->inputLength : 0;
    std::size_t held = st.held;

    // Encrypting holds the 0-7 bytes of an incomplete block; decrypting holds
    // 1-8 bytes, so the last ciphertext block (the one with the count byte)
    // always reaches the final.
    const std::size_t total = held + length;
    // With 16 bytes in total, encrypting runs 16 / 8 = 2 blocks and holds nothing, while
    // decrypting runs 15 / 8 = 1 and holds 8. When no block is due, the total is at most 7 or 8
    // bytes and fits inputBlock.
    const std::size_t blocks = encrypt ? total / 8 : (total == 0 ? 0 : (total - 1) / 8);
    if (blocks * 8 > request->outputRoom) return 0;

    request->outputProduced = 0;
    if (blocks == 0) {
        if (length > 0) std::memcpy(st.inputBlock + held, in, length);
        st.held = static_cast<std::uint16_t>(total);
        return 1;
    }

    std::uint32_t chainLeft = win::loadU32(st.chain), chainRight = win::loadU32(st.chain + 4);
    std::uint8_t* out = request->output;
    std::size_t remaining = blocks;
    if (held > 0) {
        // At least one block is due, so the input has the bytes to fill it. Encrypting 13 bytes
        // with 3 held takes 5 here and leaves 8 for the second block. When decrypting with 8 held,
        // need is 0 and the held block runs as it stands.
        const std::size_t need = 8 - held;
        std::memcpy(st.inputBlock + held, in, need);
        in += need;
        length -= need;
        processBlocks<Cbc>(st, encrypt, st.inputBlock, out, 1, chainLeft, chainRight);
        out += 8;
        --remaining;
    }
    processBlocks<Cbc>(st, encrypt, in, out, remaining, chainLeft, chainRight);
    in += remaining * 8;
    length -= remaining * 8;
    win::storeU32(st.chain, chainLeft);
    win::storeU32(st.chain + 4, chainRight);

    std::memset(st.inputBlock, 0, sizeof st.inputBlock);
    st.inputSpare = 0;
    if (length > 0) std::memcpy(st.inputBlock, in, length);
    st.held = static_cast<std::uint16_t>(length);
    request->outputProduced = static_cast<std::uint16_t>(blocks * 8);
    return 1;
}

template <bool Cbc>
int final(tdKVXCRYPT* request) {
    BlowfishState& st = *stateOf(request);
    const bool encrypt = request->direction != 0;
    std::uint32_t chainLeft = win::loadU32(st.chain), chainRight = win::loadU32(st.chain + 4);
    const std::size_t held = st.held;
    int result = 1;

    if (encrypt) {
        // ECB: zeros with the count in byte 7; CBC: 8 - n bytes of value n.
        // Either way byte 7 tells the decryptor how many bytes are data.
        std::memset(st.inputBlock + held, Cbc ? int(held) : 0, 8 - held);
        // With 5 bytes held, bytes 5 and 6 are 0 in ECB or 5 in CBC, and byte 7 is 5. With none
        // held a whole block of zeros is encrypted, so data that ends on a block boundary still
        // grows by 8 bytes.
        st.inputBlock[7] = static_cast<std::uint8_t>(held);
        if (request->outputRoom < 8) {
            request->outputProduced = 0;
            result = 0;
        } else {
            processBlocks<Cbc>(st, true, st.inputBlock, st.outputBlock, 1, chainLeft, chainRight);
            std::memcpy(request->output, st.outputBlock, 8);
            request->outputProduced = 8;
        }
    } else {
        std::uint16_t written = 0;
        if (held > 0) {
            processBlocks<Cbc>(st, false, st.inputBlock, st.outputBlock, 1, chainLeft, chainRight);
            // A count of 0 marks a block of padding alone and writes nothing. The result is 1
            // whatever the count says, so the caller learns the size from outputProduced.
            const std::size_t n = st.outputBlock[7];
            // A wrong key or damaged data gives a meaningless count: write
            // what it says only when it is possible and fits.
            if (n != 0 && n <= 8 && n <= request->outputRoom) {
                std::memcpy(request->output, st.outputBlock, n);
                written = static_cast<std::uint16_t>(n);
            }
        }
        request->outputProduced = written;
    }
    freeState(request);
    return result;
}

}  // namespace

void blowfishKeySchedule(const std::uint8_t* key, std::size_t keyLength, BlowfishState& st) {
    std::memcpy(st.p, blowfish::kInitialP, sizeof st.p);
    std::memcpy(st.s, blowfish::kInitialS, sizeof st.s);
    std::size_t j = 0;
    for (std::uint32_t& subkey : st.p) {
        std::uint32_t word = 0;
        for (int b = 0; b < 4; ++b) {
            // Key bytes are packed high byte first, unlike the halves of a data block, and start
            // over at the end of the key: a 5-byte key gives k0 k1 k2 k3, then k4 k0 k1 k2. The 18
            // words take 72 bytes, so key bytes beyond those have no effect.
            word = (word << 8) | key[j];
            j = (j + 1) % keyLength;
        }
        subkey ^= word;
    }
    // Each encryption already uses the entries replaced before it, and l and r carry over from the
    // subkeys into the boxes, so the order of these loops decides the result. They take 9
    // encryptions for p and 4 * 128 = 512 for the boxes.
    std::uint32_t l = 0, r = 0;
    for (std::size_t i = 0; i < 18; i += 2) {
        encryptInline(l, r, st);
        st.p[i] = l;
        st.p[i + 1] = r;
    }
    for (auto& box : st.s) {
        for (std::size_t i = 0; i < 256; i += 2) {
            encryptInline(l, r, st);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

void blowfishDecryptBlock(std::uint32_t& left, std::uint32_t& right, const BlowfishState& st) {
    decryptInline(left, right, st);
}

int BlowfishEcbStart(tdKVXCRYPT* request) {
    return start(request, false);
}
int BlowfishCbcStart(tdKVXCRYPT* request) {
    return start(request, true);
}
int BlowfishEcbUpdate(tdKVXCRYPT* request) {
    return update<false>(request);
}
int BlowfishCbcUpdate(tdKVXCRYPT* request) {
    return update<true>(request);
}
int BlowfishEcbFinal(tdKVXCRYPT* request) {
    return final<false>(request);
}
int BlowfishCbcFinal(tdKVXCRYPT* request) {
    return final<true>(request);
}
// Needed after a failed update, which leaves the state attached; a failed final has already freed
// it.
void BlowfishRelease(tdKVXCRYPT* request) {
    freeState(request);
}

}  // namespace osv::kvx
