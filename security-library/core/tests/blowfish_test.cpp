/*
 * Checks Blowfish requests in ECB and CBC against published vectors and OpenSSL, and then their
 * padding, splitting and output-room rules. runBlowfish takes a request through start, updates and
 * final, and the run's produced list holds the output size of each update with the final's last.
 * The library reads each 4-byte half little-endian, so swapHalves converts data, iv and result
 * wherever a big-endian reference is compared. Encryption appends a padding block even to
 * whole-block input. Decryption therefore holds back the latest full block until the final, since
 * its last byte tells how many bytes are data.
 */
#include "security-library/core/blowfish.h"

#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <cstring>

#include "security-library/testing/kvx_testing.h"

using namespace osv::kvx;
using namespace osv::kvx::testing;

namespace {

// Reverses the bytes of every 4-byte half: the published (big-endian) reading
// of a block turned into the library's little-endian one and back.
Bytes swapHalves(Bytes bytes) {
    // A tail shorter than 4 bytes stays as it is, and an empty iv stays empty.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
    return bytes;
}

// Drives one Blowfish request the way the dispatcher does: start, one update
// per piece (the whole input when no pieces are given), final.
RequestRun runBlowfish(bool cbc, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data,
                       std::vector<std::size_t> pieces = {}) {
    // The request holds raw pointers into key and iv, so both must stay alive and unchanged until
    // runRequest returns.
    tdKVXCRYPT rq{};
    rq.direction = encrypt ? 1 : 0;
    rq.key = const_cast<std::uint8_t*>(key.data());
    rq.keyLength = std::uint16_t(key.size());
    rq.iv = iv.data();
    const RequestCalls calls = cbc ? RequestCalls{BlowfishCbcStart, BlowfishCbcUpdate, BlowfishCbcFinal}
                                   : RequestCalls{BlowfishEcbStart, BlowfishEcbUpdate, BlowfishEcbFinal};
    return runRequest(rq, calls, data, std::move(pieces), 64);
}

Bytes encrypt(bool cbc, const Bytes& key, const Bytes& iv, const Bytes& data) {
    return runBlowfish(cbc, true, key, iv, data).out;
}
Bytes decrypt(bool cbc, const Bytes& key, const Bytes& iv, const Bytes& data) {
    return runBlowfish(cbc, false, key, iv, data).out;
}

// The padded plaintext the library enciphers: the data, then the last block
// filled (ECB: zeros, CBC: the count repeated) with the count in byte 7.
Bytes padded(bool cbc, Bytes data) {
    // Between 1 and 8 bytes are added: 13 bytes give n = 5 and grow by 3 to 16, while 8 bytes give
    // n = 0 and gain a whole block of zeros, the same in both modes.
    const std::size_t n = data.size() % 8;
    data.resize(data.size() + 8 - n, cbc ? std::uint8_t(n) : 0);
    // Set after the fill because the count takes the last byte in both modes; with 7 data bytes it
    // is the only byte added.
    data.back() = std::uint8_t(n);
    return data;
}

// OpenSSL's Blowfish on the byte-swapped halves: the same cipher in the
// published byte order.
Bytes opensslEncrypt(bool cbc, const Bytes& key, const Bytes& iv, const Bytes& blocks) {
    BF_KEY bf;
    BF_set_key(&bf, int(key.size()), key.data());
    Bytes in = swapHalves(blocks), out(in.size());
    if (cbc) {
        // BF_cbc_encrypt overwrites its iv with the last cipher block, so it gets a copy of its
        // own and the caller's iv stays reusable.
        Bytes ivec = swapHalves(iv);
        BF_cbc_encrypt(in.data(), out.data(), long(in.size()), &bf, ivec.data(), BF_ENCRYPT);
    } else {
        // BF_ecb_encrypt handles exactly one 8-byte block per call, so the input must already be
        // padded to a multiple of 8.
        for (std::size_t i = 0; i < in.size(); i += 8)
            BF_ecb_encrypt(in.data() + i, out.data() + i, &bf, BF_ENCRYPT);
    }
    return swapHalves(out);
}

const Bytes kIv = fromHex("0102030405060708");
const Bytes kKey16 = fromHex("00112233445566778899AABBCCDDEEFF");

}  // namespace

TEST(Blowfish, PublishedVectorsWithEachHalfReversed) {
    int checked = 0;
    for (const auto& row : vectorFile("blowfish_vectors.txt", 5)) {
        const std::string &kind = row[0], &key = row[1], &iv = row[2], &plain = row[3], &cipher = row[4];
        SCOPED_TRACE(kind + " " + key + " " + plain);
        const Bytes k = fromHex(key), p = swapHalves(fromHex(plain)), c = swapHalves(fromHex(cipher));

        // Every block but the last comes out of the update; the padding block
        // of the final is left off.
        const bool cbc = kind == "cbc";
        RequestRun run = runBlowfish(cbc, true, k, swapHalves(iv == "-" ? Bytes{} : fromHex(iv)), p);
        // Asserted rather than expected, because the next line takes p.size() bytes from the
        // output. It holds only for vectors of whole blocks.
        ASSERT_EQ(run.produced.front(), p.size());
        EXPECT_EQ(toHex(Bytes(run.out.begin(), run.out.begin() + p.size())), toHex(c));

        // The bare block function knows nothing of chaining, so only ECB rows can be compared with
        // it directly; a CBC block would still need the iv mixed in. Just the first 8 bytes are
        // checked.
        if (!cbc) {
            BlowfishState st;
            blowfishKeySchedule(k.data(), k.size(), st);
            // Little-endian load: bytes 01 02 03 04 become 0x04030201. The top byte is widened to
            // unsigned first, since shifting a promoted int of 0x80 or more by 24 would reach the
            // sign bit.
            std::uint32_t l = std::uint32_t(c[0]) | c[1] << 8 | c[2] << 16 | std::uint32_t(c[3]) << 24;
            std::uint32_t r = std::uint32_t(c[4]) | c[5] << 8 | c[6] << 16 | std::uint32_t(c[7]) << 24;
            blowfishDecryptBlock(l, r, st);
            std::uint32_t pl = std::uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
            std::uint32_t pr = std::uint32_t(p[4]) | p[5] << 8 | p[6] << 16 | std::uint32_t(p[7]) << 24;
            EXPECT_EQ(l, pl);
            EXPECT_EQ(r, pr);
        }
        ++checked;
    }
    // Without the count, a vector file that was cut short or read as empty would pass with few or
    // no comparisons.
    EXPECT_EQ(checked, 58);
}

TEST(Blowfish, MatchesOpensslOnSwappedHalves) {
    // A fixed seed repeats the same keys and data on each run, so a failure can be reproduced.
    std::mt19937 rng(1006);
    for (bool cbc : {false, true}) {
        for (int round = 0; round < 60; ++round) {
            // Key lengths run from 1 to 72 bytes; 0 is left out because the start call refuses it.
            // Data runs from 0 to 299 bytes, which covers empty input and every remainder modulo
            // 8.
            const Bytes key = randomBytes(rng, 1 + rng() % 72);
            const Bytes iv = randomBytes(rng, 8);
            const Bytes data = randomBytes(rng, rng() % 300);
            SCOPED_TRACE(::testing::Message()
                         << (cbc ? "cbc" : "ecb") << " key " << key.size() << " data " << data.size());
            const Bytes ours = encrypt(cbc, key, iv, data);
            EXPECT_EQ(toHex(ours), toHex(opensslEncrypt(cbc, key, iv, padded(cbc, data))));
            EXPECT_EQ(decrypt(cbc, key, iv, ours), data);
        }
    }
}

TEST(Blowfish, PaddingBlockCarriesTheCount) {
    struct Case {
        bool cbc;
        std::size_t length;
        // What the update alone delivers, which is the whole blocks of the input; the final adds 8
        // more in every case.
        std::size_t updateBytes;
        const char* lastPlainBlock;  // the final block before encryption
    };
    // For 13 bytes the update takes the first 8, and the last block holds the other five, A8 to
    // AC, two fill bytes and the count 05. The fill is 00 in ECB and 05 in CBC. With 7 bytes there
    // is no room for fill, so the modes agree.
    const Case cases[] = {
        {false, 0, 0, "0000000000000000"},  {true, 0, 0, "0000000000000000"},
        {false, 8, 8, "0000000000000000"},  {true, 8, 8, "0000000000000000"},
        {false, 13, 8, "A8A9AAABAC000005"}, {true, 13, 8, "A8A9AAABAC050505"},
        {false, 7, 0, "A0A1A2A3A4A5A607"},  {true, 7, 0, "A0A1A2A3A4A5A607"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.cbc ? "cbc " : "ecb ") << c.length);
        Bytes data(c.length);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(0xA0 + i);
        RequestRun run = runBlowfish(c.cbc, true, kKey16, kIv, data);
        ASSERT_EQ(run.produced, (std::vector<std::uint16_t>{std::uint16_t(c.updateBytes), 8}));
        Bytes expected = data;
        // Drops the tail that the padded last block already contains: of 13 bytes 8 remain, and
        // the appended block brings the length to 16.
        expected.resize(c.updateBytes);
        const Bytes last = fromHex(c.lastPlainBlock);
        expected.insert(expected.end(), last.begin(), last.end());
        EXPECT_EQ(toHex(run.out), toHex(opensslEncrypt(c.cbc, kKey16, kIv, expected)));
        EXPECT_EQ(decrypt(c.cbc, kKey16, kIv, run.out), data);
    }
}

TEST(Blowfish, SplitUpdatesEqualOneUpdate) {
    std::mt19937 rng(14);
    const Bytes data = randomBytes(rng, 61);
    for (bool cbc : {false, true}) {
        const Bytes whole = encrypt(cbc, kKey16, kIv, data);
        // Three pieces of 3 bytes cross the block border inside the third, so the held 6 bytes
        // must be joined with 2 new ones and 1 kept over.
        EXPECT_EQ(runBlowfish(cbc, true, kKey16, kIv, Bytes(data.begin(), data.begin() + 9), {3, 3, 3}).out,
                  encrypt(cbc, kKey16, kIv, Bytes(data.begin(), data.begin() + 9)));
        for (int round = 0; round < 200; ++round) {
            // Random cut points, including pieces that exactly complete a
            // held partial block at the end of the ciphertext.
            auto cut = [&](std::size_t total) {
                std::vector<std::size_t> pieces;
                for (std::size_t left = total; left > 0;) {
                    // Pieces are 0 to 11 bytes long, so empty updates occur as well as pieces
                    // longer than a block. A zero leaves the remainder unchanged and the loop
                    // draws again.
                    std::size_t p = std::min<std::size_t>(left, rng() % 12);
                    pieces.push_back(p);
                    left -= p;
                }
                return pieces;
            };
            EXPECT_EQ(runBlowfish(cbc, true, kKey16, kIv, data, cut(data.size())).out, whole);
            EXPECT_EQ(runBlowfish(cbc, false, kKey16, kIv, whole, cut(whole.size())).out, data);
        }
        // 3 + 5 bytes of an 8-byte ciphertext: the second piece completes the
        // held block, which must still wait for the final.
        const Bytes single = encrypt(cbc, kKey16, kIv, Bytes{1, 2, 3});
        RequestRun run = runBlowfish(cbc, false, kKey16, kIv, single, {3, 5, 0});
        // Three updates and the final give four counts; the 3 data bytes appear only in the last.
        EXPECT_EQ(run.produced, (std::vector<std::uint16_t>{0, 0, 0, 3}));
        EXPECT_EQ(run.out, (Bytes{1, 2, 3}));
    }
}

TEST(Blowfish, DecryptHoldsBackTheLastBlock) {
    const Bytes data{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    for (bool cbc : {false, true}) {
        const Bytes cipher = encrypt(cbc, kKey16, kIv, data);
        ASSERT_EQ(cipher.size(), 16u);
        RequestRun run = runBlowfish(cbc, false, kKey16, kIv, cipher);
        // Ten bytes were padded to 16. The update releases the first 8, and the final reads the
        // count 2 from the held block and releases just those bytes.
        EXPECT_EQ(run.produced, (std::vector<std::uint16_t>{8, 2}));
        EXPECT_EQ(run.out, data);
        // Nothing encrypted decrypts to nothing.
        EXPECT_TRUE(decrypt(cbc, kKey16, kIv, encrypt(cbc, kKey16, kIv, {})).empty());
        EXPECT_TRUE(decrypt(cbc, kKey16, kIv, {}).empty());
    }
}

// A wrong key turns the count byte into an arbitrary value, which must not make the final write
// more than a block. The 40 data bytes encrypt to 48, so the update still releases 40 and holds 8.
TEST(Blowfish, WrongKeyNeverFailsAndWritesAtMostOneBlock) {
    std::mt19937 rng(7);
    const Bytes data = randomBytes(rng, 40);
    for (bool cbc : {false, true}) {
        const Bytes cipher = encrypt(cbc, kKey16, kIv, data);
        for (int k = 0; k < 20; ++k) {
            RequestRun run = runBlowfish(cbc, false, randomBytes(rng, 16), kIv, cipher);
            EXPECT_EQ(run.produced.front(), 40u);
            EXPECT_LE(run.produced.back(), 8u);
        }
    }
}

// The Blowfish key schedule cycles through the key bytes to fill 32-bit words, so one byte and
// four copies of it must give identical tables.
TEST(Blowfish, OneByteKeyEqualsTheByteRepeated) {
    BlowfishState one, four;
    const std::uint8_t b = 0x5C, bbbb[4] = {0x5C, 0x5C, 0x5C, 0x5C};
    blowfishKeySchedule(&b, 1, one);
    blowfishKeySchedule(bbbb, 4, four);
    EXPECT_EQ(std::memcmp(one.p, four.p, sizeof one.p), 0);
    EXPECT_EQ(std::memcmp(one.s, four.s, sizeof one.s), 0);
}

// The key pointer and iv are valid, which leaves the zero length as the reason for refusal. No
// state object may be left behind in the request.
TEST(Blowfish, EmptyKeyIsRefused) {
    const std::uint8_t key[1] = {0};
    tdKVXCRYPT rq{};
    rq.direction = 1;
    rq.key = const_cast<std::uint8_t*>(key);
    rq.keyLength = 0;
    rq.iv = kIv.data();
    EXPECT_EQ(BlowfishEcbStart(&rq), 0);
    EXPECT_EQ(BlowfishCbcStart(&rq), 0);
    EXPECT_EQ(rq.algorithmObject, nullptr);
}

// Twenty bytes make two whole blocks and leave 4 held. An update refused for lack of room consumes
// nothing, so the same input can be offered again with more room. A refused final is different: it
// ends the request and releases the state.
TEST(Blowfish, OutputRoomIsChecked) {
    Bytes data(20, 0x41), out(64, 0);
    tdKVXCRYPT rq{};
    rq.direction = 1;
    rq.key = const_cast<std::uint8_t*>(kKey16.data());
    rq.keyLength = 16;
    ASSERT_EQ(BlowfishEcbStart(&rq), 1);
    rq.input = data.data();
    rq.inputLength = 20;
    rq.output = out.data();
    rq.outputRoom = 15;  // two blocks would be written
    // A marker value that shows the refused update leaves the count alone.
    rq.outputProduced = 77;
    EXPECT_EQ(BlowfishEcbUpdate(&rq), 0);
    EXPECT_EQ(rq.outputProduced, 77);
    EXPECT_EQ(out, Bytes(64, 0));
    rq.outputRoom = 16;
    EXPECT_EQ(BlowfishEcbUpdate(&rq), 1);
    EXPECT_EQ(rq.outputProduced, 16);
    rq.output = out.data() + 16;
    rq.outputRoom = 7;
    EXPECT_EQ(BlowfishEcbFinal(&rq), 0);  // the padding block does not fit
    EXPECT_EQ(rq.outputProduced, 0);
    EXPECT_EQ(rq.algorithmObject, nullptr);
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(48, 0));
}

// An empty update must not release the held block just because it is full, as it may still be the
// last one.
TEST(Blowfish, DecryptUpdateWithFullHeldBlockAndNoInputDoesNothing) {
    const Bytes cipher = encrypt(false, kKey16, kIv, Bytes{9, 8, 7});
    RequestRun run = runBlowfish(false, false, kKey16, kIv, cipher, {8, 0, 0});
    EXPECT_EQ(run.produced, (std::vector<std::uint16_t>{0, 0, 0, 3}));
    EXPECT_EQ(run.out, (Bytes{9, 8, 7}));
}

// The update succeeds with 4 bytes of room because it only holds the single block. The final then
// has 5 bytes to deliver, so it writes none of them, not the first 4, and still returns 1 with a
// count of 0.
TEST(Blowfish, DecryptFinalWritesOnlyWhatFits) {
    const Bytes cipher = encrypt(true, kKey16, kIv, Bytes{1, 2, 3, 4, 5});
    Bytes out(8, 0);
    tdKVXCRYPT rq{};
    rq.direction = 0;
    rq.key = const_cast<std::uint8_t*>(kKey16.data());
    rq.keyLength = 16;
    rq.iv = kIv.data();
    ASSERT_EQ(BlowfishCbcStart(&rq), 1);
    rq.input = cipher.data();
    rq.inputLength = 8;
    rq.output = out.data();
    rq.outputRoom = 4;
    ASSERT_EQ(BlowfishCbcUpdate(&rq), 1);
    EXPECT_EQ(BlowfishCbcFinal(&rq), 1);
    EXPECT_EQ(rq.outputProduced, 0);
    EXPECT_EQ(out, Bytes(8, 0));
}
