// DES-CBC with padding: published vectors, OpenSSL's des-cbc as reference,
// the padding layer's cases, key parity and the refused triple-DES and RC5.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "security-library/core/toolkit/toolkit.h"
#include "security-library/testing/kvx_testing.h"
#include "security-library/testing/openssl_reference.h"

using namespace osv::kvx::testing;
namespace tk = osv::kvx::toolkit;

namespace {

// Runs the toolkit's DES-CBC object through init, update and final, and compares the results with
// stored vectors, OpenSSL output or hand-built padded blocks. Cbc owns the algorithm and key
// objects for one direction, and runDes builds a fresh one per call, so every run starts again
// from the IV. opensslDes supplies the expected bytes; with padding switched off it shows the pad
// bytes or builds ciphertext whose padding is wrong. Tests about output room or held-back blocks
// drive a Cbc directly, because runDes always offers ample room.
struct Cbc {
    tk::AlgorithmObject object;
    tk::KeyObject key;
    // Returns the code of the first step that fails, or 0. The IV goes in with the algorithm info
    // and the key value is set before the init that joins the two. Key and IV are passed as bare
    // pointers without a length, so each must hold 8 bytes.
    int init(const Bytes& keyBytes, const Bytes& iv, bool encrypt) {
        if (int rc = object.create(InfoDESCBCPad, iv.data())) return rc;
        if (int rc = key.create(KeyInfoDES, keyBytes.data())) return rc;
        return encrypt ? CryptoEncryptInit(object.get(), key.get(), CryptoChooser, nullptr)
                       : CryptoDecryptInit(object.get(), key.get(), CryptoChooser, nullptr);
    }
};

// Runs the whole operation in pieces of the given size; returns the first
// error, output in out.
int runDes(bool encrypt, const Bytes& keyBytes, const Bytes& iv, const Bytes& in, Bytes& out,
           std::size_t piece = 0) {
    Cbc cbc;
    if (int rc = cbc.init(keyBytes, iv, encrypt)) return rc;
    // Padding adds at most 8 bytes, so 16 spare bytes are enough: 8 bytes in give a 24-byte
    // buffer, of which 16 are used.
    out.assign(in.size() + 16, 0);
    std::size_t produced = 0;
    // Piece 0 means one update for everything: a step longer than the input ends the loop after
    // one pass. Empty input makes no update at all, and the final alone decides the result.
    if (piece == 0) piece = in.size() + 1;
    for (std::size_t at = 0; at < in.size(); at += piece) {
        const auto n = static_cast<unsigned>(std::min(piece, in.size() - at));
        unsigned int len = 0;
        const auto update = encrypt ? CryptoEncryptUpdate : CryptoDecryptUpdate;
        if (int rc =
                update(cbc.object.get(), out.data() + produced, &len,
                       static_cast<unsigned>(out.size() - produced), in.data() + at, n, nullptr, nullptr))
            return rc;
        // An update may write fewer bytes than it took, since an incomplete block is held back, so
        // the write position follows len and not n.
        produced += len;
    }
    unsigned int len = 0;
    const auto final = encrypt ? CryptoEncryptFinal : CryptoDecryptFinal;
    // On an error out keeps its oversized length and partial content, so callers may look at it
    // only after a 0.
    if (int rc = final(cbc.object.get(), out.data() + produced, &len,
                       static_cast<unsigned>(out.size() - produced), nullptr, nullptr))
        return rc;
    out.resize(produced + len);
    return 0;
}

Bytes opensslDes(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in, bool pad = true) {
    // Single DES lives in OpenSSL's legacy provider, which has to be loaded before the fetch can
    // find the cipher.
    loadLegacyProvider();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
    // With padding off OpenSSL neither adds nor strips anything, so the input must be a multiple
    // of 8 bytes and decrypted pad bytes stay visible.
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    out.resize(static_cast<std::size_t>(n + m));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

// Every byte here already has an odd number of set bits, so odd-parity storage leaves this key
// unchanged.
const Bytes kKey = fromHex("0123456789ABCDEF");
const Bytes kIv = fromHex("1234567890ABCDEF");

}  // namespace

TEST(DesCbc, PublishedVectors) {
    // Columns 1 to 4 hold key, IV, plaintext and ciphertext in hex; a "-" in the IV column means
    // eight zero bytes.
    for (const auto& row : vectorFile("des_vectors.txt", 5)) {
        const Bytes key = fromHex(row.at(1)), plain = fromHex(row.at(3)), cipher = fromHex(row.at(4));
        const Bytes iv = row[2] == "-" ? Bytes(8, 0) : fromHex(row[2]);
        Bytes out;
        ASSERT_EQ(runDes(true, key, iv, plain, out), 0);
        ASSERT_EQ(out.size(), plain.size() + 8);  // a full padding block follows
        // The stored ciphertext has no padding block. In CBC a block does not depend on later
        // ones, so the leading plain.size() bytes must still match.
        EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + static_cast<long>(plain.size()))), toHex(cipher))
            << row[1];
        Bytes back;
        ASSERT_EQ(runDes(false, key, iv, out, back), 0);
        EXPECT_EQ(back, plain);
    }
    // The parity bits do not count: flipping every lowest bit changes nothing.
    Bytes evenParity = fromHex("133457799BBCDFF1");
    // For example 0x13 becomes 0x12 and 0x34 becomes 0x35, which turns each byte's parity from odd
    // to even.
    for (auto& b : evenParity) b ^= 1;
    Bytes out;
    ASSERT_EQ(runDes(true, evenParity, Bytes(8, 0), fromHex("0123456789ABCDEF"), out), 0);
    EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + 8)), "85e813540f0ab405");
}

TEST(DesCbc, MatchesOpenSslInAnyPieces) {
    // Lengths on both sides of one and two blocks, then one just past the 16-bit range.
    for (std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 100, 4096, 65536 + 3}) {
        const Bytes plain = patternBytes(n, static_cast<std::uint32_t>(n + 1));
        const Bytes key = patternBytes(8, static_cast<std::uint32_t>(n + 2)), iv = patternBytes(8, 99);
        const Bytes expected = opensslDes(true, key, iv, plain);
        for (std::size_t piece : {0, 1, 3, 8, 13, 4096}) {
            // Only the 65539-byte input is affected. It runs with pieces 8, 13 and 4096, at most
            // 8193 updates each way; piece 0, the single update, is below 8 and skipped too.
            if (n > 5000 && piece < 8) continue;
            Bytes out, back;
            ASSERT_EQ(runDes(true, key, iv, plain, out, piece), 0);
            ASSERT_EQ(out, expected) << n << " in pieces of " << piece;
            ASSERT_EQ(runDes(false, key, iv, out, back, piece), 0);
            ASSERT_EQ(back, plain);
        }
    }
}

TEST(DesCbc, PaddingAlwaysAddsOneToEightBytes) {
    // The ciphertext length is (data / 8 + 1) * 8 with integer division: 7 bytes give 8, while 8
    // bytes give 16 because a full block gains another.
    const struct {
        std::size_t data, cipher;
    } cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {16, 24}, {23, 24}};
    for (const auto& c : cases) {
        Bytes out;
        ASSERT_EQ(runDes(true, kKey, kIv, Bytes(c.data, 0x41), out), 0);
        EXPECT_EQ(out.size(), c.cipher) << c.data;
        // The pad bytes hold the pad count.
        const Bytes raw = opensslDes(false, kKey, kIv, out, false);
        // For 8 data bytes this is 16 - 8 = 8, so the last eight raw bytes must each be 0x08.
        const std::size_t pad = c.cipher - c.data;
        for (std::size_t k = c.data; k < raw.size(); ++k) EXPECT_EQ(raw[k], pad);
    }
}

TEST(DesCbc, DecryptingChecksThePadding) {
    // Each row gives the plaintext of the last block, the expected code and the data bytes left in
    // that block. 4141414141030303 ends in three 03 bytes, so 5 data bytes remain.
    const struct {
        const char* lastBlock;
        int code;
        std::size_t bytes;
    } cases[] = {
        {"4141414141414100", tk::kInputData, 0},  // pad count 0
        {"4141414141414109", tk::kInputData, 0},  // pad count 9
        {"4141414141410302", tk::kInputData, 0},  // pad bytes that differ
        {"4141414141030303", 0, 5},
        {"0808080808080808", 0, 0},  // a block of padding only
        {"4141414141414101", 0, 7},
    };
    for (const auto& c : cases) {
        Bytes plain = patternBytes(8, 5);
        const Bytes last = fromHex(c.lastBlock);
        plain.insert(plain.end(), last.begin(), last.end());
        // Encrypting without padding lets the row's block stand as the padding, including forms a
        // padding encryptor cannot produce.
        const Bytes cipher = opensslDes(true, kKey, kIv, plain, false);
        Bytes out;
        ASSERT_EQ(runDes(false, kKey, kIv, cipher, out), c.code) << c.lastBlock;
        if (c.code == 0) {
            // The first block is all data and must come through whole, so the 5-byte row yields 13
            // bytes and the padding-only row 8.
            EXPECT_EQ(out.size(), 8 + c.bytes);
        }
    }
}

TEST(DesCbc, TheLastBlockWaitsForTheFinal) {
    Bytes cipher;
    ASSERT_EQ(runDes(true, kKey, kIv, bytesOf("abcde"), cipher), 0);
    ASSERT_EQ(cipher.size(), 8u);
    Cbc cbc;
    ASSERT_EQ(cbc.init(kKey, kIv, false), 0);
    std::uint8_t out[16];
    // A start value of 99 proves that the update really writes 0 to len.
    unsigned int len = 99;
    // A complete block goes in but nothing comes out: it could be the last one, and only the final
    // knows that its padding must be removed.
    ASSERT_EQ(
        CryptoDecryptUpdate(cbc.object.get(), out, &len, sizeof out, cipher.data(), 8, nullptr, nullptr), 0);
    EXPECT_EQ(len, 0u);
    // The final needs room for the 5 data bytes only.
    EXPECT_EQ(CryptoDecryptFinal(cbc.object.get(), out, &len, 4, nullptr, nullptr), tk::kOutputLength);
    // The same final succeeds after the refusal above, so a room error must keep the held block.
    ASSERT_EQ(CryptoDecryptFinal(cbc.object.get(), out, &len, 5, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "abcde");
}

TEST(DesCbc, LengthAndRoomErrors) {
    Bytes out;
    // 12 bytes are one and a half blocks, which no padded ciphertext can be.
    EXPECT_EQ(runDes(false, kKey, kIv, Bytes(12, 0), out), tk::kInputLength);
    // Padded ciphertext has at least one block, so empty input is an error as well. No update runs
    // here; the code comes from the final.
    EXPECT_EQ(runDes(false, kKey, kIv, Bytes(), out), tk::kInputLength);

    Cbc cbc;
    ASSERT_EQ(cbc.init(kKey, kIv, true), 0);
    std::uint8_t buffer[32];
    unsigned int len = 0;
    const Bytes data(10, 1);
    EXPECT_EQ(CryptoEncryptUpdate(cbc.object.get(), buffer, &len, 7, data.data(), 10, nullptr, nullptr),
              tk::kOutputLength);
    // Ten bytes complete one block and leave 2 held, so 8 bytes of room suffice. The same data is
    // passed again, so the refused call must not have consumed any of it.
    ASSERT_EQ(CryptoEncryptUpdate(cbc.object.get(), buffer, &len, 8, data.data(), 10, nullptr, nullptr), 0);
    EXPECT_EQ(CryptoEncryptFinal(cbc.object.get(), buffer + 8, &len, 7, nullptr, nullptr), tk::kOutputLength);
    // The 2 held bytes and six pad bytes fill one block, hence 8 bytes of room where 7 failed.
    ASSERT_EQ(CryptoEncryptFinal(cbc.object.get(), buffer + 8, &len, 8, nullptr, nullptr), 0);
    EXPECT_EQ(Bytes(buffer, buffer + 16), opensslDes(true, kKey, kIv, data));
}

TEST(DesCbc, KeysAreStoredWithOddParity) {
    tk::KeyObject key;
    // 0x00 has no set bits, so the stored form must set the lowest bit of each byte, giving 0x01.
    ASSERT_EQ(key.create(KeyInfoDES, fromHex("0000000000000000").data()), 0);
    void* value = nullptr;
    ASSERT_EQ(CryptoGetKeyInfo(&value, key.get(), KeyInfoDES), 0);
    EXPECT_EQ(toHex(static_cast<const std::uint8_t*>(value), 8), "0101010101010101");

    // Eight bytes given as a byte item become a DES key only with odd parity.
    const Bytes odd = fromHex("0123456789ABCDEF"), even = fromHex("0022446688AACCEE");
    for (const auto& [bytes, code] : {std::pair{odd, 0}, std::pair{even, tk::kWrongKeyInfo}}) {
        tk::KeyObject item;
        CryptoByteItem b{const_cast<std::uint8_t*>(bytes.data()), 8};
        ASSERT_EQ(item.create(KeyInfoBytes, &b), 0);
        EXPECT_EQ(CryptoGetKeyInfo(&value, item.get(), KeyInfoDES), code);
    }
    // A key of the wrong kind finds no DES method.
    tk::KeyObject shortKey;
    std::uint8_t seven[7] = {};
    CryptoByteItem b7{seven, 7};
    ASSERT_EQ(shortKey.create(KeyInfoBytes, &b7), 0);
    tk::AlgorithmObject object;
    ASSERT_EQ(object.create(InfoDESCBCPad, kIv.data()), 0);
    // Seven bytes cannot be read as a DES key. The init reports the key's kind, not a missing
    // method.
    EXPECT_EQ(CryptoEncryptInit(object.get(), shortKey.get(), CryptoChooser, nullptr), tk::kWrongKeyInfo);
}

TEST(DesCbc, TripleDesAndRc5HaveNoMethod) {
    std::uint8_t key24[24] = {};
    tk::KeyObject tripleKey;
    ASSERT_EQ(tripleKey.create(KeyInfoTripleDES, key24), 0);
    void* value;
    EXPECT_EQ(CryptoGetKeyInfo(&value, tripleKey.get(), KeyInfoTripleDES), 0);
    tk::AlgorithmObject triple;
    ASSERT_EQ(triple.create(InfoTripleDESCBCPad, kIv.data()), 0);
    // Creating the key and setting the algorithm info both succeed; the refusal comes only at
    // init, when the chooser is searched.
    EXPECT_EQ(CryptoEncryptInit(triple.get(), tripleKey.get(), CryptoChooser, nullptr), tk::kNoMethod);

    std::uint8_t key16[16] = {};
    CryptoByteItem item16{key16, 16};
    tk::KeyObject sixteen;
    ASSERT_EQ(sixteen.create(KeyInfoBytes, &item16), 0);
    // A 16-byte item is not accepted as a triple-DES key, which takes 24 bytes.
    EXPECT_EQ(CryptoGetKeyInfo(&value, sixteen.get(), KeyInfoTripleDES), tk::kWrongKeyInfo);

    // Parameters are checked when the info is set: version 17, 256 rounds and a 64-bit word are
    // each refused, while 255 rounds still pass.
    const struct {
        unsigned version, rounds, word;
        int code;
    } rc5[] = {{16, 16, 32, 0},
               {17, 16, 32, tk::kAlgorithmParameter},
               {16, 256, 32, tk::kAlgorithmParameter},
               {16, 255, 32, 0},
               {16, 16, 64, tk::kAlgorithmParameter}};
    for (const auto& c : rc5) {
        CryptoRC5CBCParams params{c.version, c.rounds, c.word, kIv.data()};
        tk::AlgorithmObject object;
        EXPECT_EQ(object.create(InfoRC5CBCPad, &params), c.code);
        if (c.code == 0) {
            // Accepted parameters do not mean the cipher can run: the init still finds no method
            // for it.
            EXPECT_EQ(CryptoEncryptInit(object.get(), sixteen.get(), CryptoChooser, nullptr), tk::kNoMethod);
        }
    }
}
