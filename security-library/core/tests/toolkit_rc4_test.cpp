// RC4: RFC 6229 keystream vectors, OpenSSL's rc4 as reference, key lengths,
// and use after the final.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "security-library/core/toolkit/toolkit.h"
#include "security-library/testing/kvx_testing.h"
#include "security-library/testing/openssl_reference.h"

using namespace osv::kvx::testing;
namespace tk = osv::kvx::toolkit;

namespace {

// Checks the toolkit's RC4 against stored keystreams and OpenSSL, then its key length limits and
// its states after a final. Rc4Object ties an algorithm object to its key, and its run method
// encrypts a buffer in place, piece by piece, while the cipher state carries on between pieces.
// The run method calls only the encrypt update, so an object initialised for decryption has to be
// driven directly. A new object is needed to start a keystream again from its beginning.
struct Rc4Object {
    tk::AlgorithmObject object;
    tk::KeyObject key;
    int init(const Bytes& keyBytes, bool encrypt = true) {
        if (int rc = object.create(InfoRC4)) return rc;
        // The item only points at keyBytes, which must stay alive until the key is created. The
        // const_cast is needed because the item's pointer is not const.
        CryptoByteItem item{const_cast<std::uint8_t*>(keyBytes.data()),
                            static_cast<unsigned>(keyBytes.size())};
        if (int rc = key.create(KeyInfoBytes, &item)) return rc;
        return encrypt ? CryptoEncryptInit(object.get(), key.get(), CryptoChooser, nullptr)
                       : CryptoDecryptInit(object.get(), key.get(), CryptoChooser, nullptr);
    }
    // Processes data in place, in pieces.
    void run(Bytes& data, std::size_t piece) {
        for (std::size_t at = 0; at < data.size(); at += piece) {
            const auto n = static_cast<unsigned>(std::min(piece, data.size() - at));
            unsigned int len = 0;
            // Input and output are the same memory and the room is exactly n, since RC4 gives one
            // byte for each byte taken.
            ASSERT_EQ(CryptoEncryptUpdate(object.get(), data.data() + at, &len, n, data.data() + at, n,
                                          nullptr, nullptr),
                      0);
            ASSERT_EQ(len, n);
        }
    }
};

Bytes keystream(const Bytes& key, std::size_t n, std::size_t piece = 4096) {
    Rc4Object rc4;
    EXPECT_EQ(rc4.init(key), 0);
    // RC4 XORs the data with its keystream, so encrypting zeros yields the keystream itself.
    Bytes data(n, 0);
    rc4.run(data, piece);
    return data;
}

Bytes opensslRc4(const Bytes& key, const Bytes& in) {
    loadLegacyProvider();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // This first init picks the cipher without a key. The length must be set before the key is
    // scheduled, or a 5-byte key would be read at the cipher's default length; the second init
    // then supplies the key.
    EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, 1);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, 1);
    Bytes out(in.size());
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

}  // namespace

TEST(Rc4, Rfc6229Keystreams) {
    for (const auto& row : vectorFile("rc4_rfc6229.txt", 3)) {
        const std::size_t offset = std::stoul(row.at(1));
        // The stream is produced from its start up to 16 bytes past the offset. Pieces of 7 split
        // even the first 16 bytes into 7, 7 and 2, so the state has to survive between updates.
        const Bytes stream = keystream(fromHex(row.at(0)), offset + 16, 7);
        EXPECT_EQ(toHex(Bytes(stream.begin() + static_cast<long>(offset), stream.end())), row.at(2))
            << row[0] << " at " << offset;
    }
}

TEST(Rc4, MatchesOpenSslForEveryKeyLengthAndPiece) {
    const Bytes plain = patternBytes(65536 + 5, 3);
    for (std::size_t keyLength : {1, 2, 5, 16, 100, 255, 256}) {
        const Bytes key = patternBytes(keyLength, static_cast<std::uint32_t>(keyLength));
        const Bytes expected = opensslRc4(key, plain);
        for (std::size_t piece : {1, 7, 8, 9, 65536}) {
            // Single-byte pieces need 65541 updates, so they run for the 16-byte key only.
            if (piece == 1 && keyLength != 16) continue;
            Rc4Object rc4;
            ASSERT_EQ(rc4.init(key), 0);
            // A copy, because run overwrites its buffer and plain is compared again later.
            Bytes data = plain;
            rc4.run(data, piece);
            ASSERT_EQ(data, expected) << keyLength << " in pieces of " << piece;
            // Decrypting is the same operation.
            Rc4Object back;
            ASSERT_EQ(back.init(key, false), 0);
            unsigned int len = 0;
            ASSERT_EQ(
                CryptoDecryptUpdate(back.object.get(), data.data(), &len, static_cast<unsigned>(data.size()),
                                    data.data(), static_cast<unsigned>(data.size()), nullptr, nullptr),
                0);
            ASSERT_EQ(data, plain);
        }
    }
}

TEST(Rc4, KeyLengthsOneTo256) {
    // Both limits with their neighbours: 1 and 256 bytes are accepted, 0 and 257 are refused with
    // a key length code.
    for (const auto& [length, code] :
         {std::pair<std::size_t, int>{0, tk::kKeyLength}, {1, 0}, {256, 0}, {257, tk::kKeyLength}}) {
        Rc4Object rc4;
        EXPECT_EQ(rc4.init(Bytes(length, 0)), code) << length;
    }
    // A one-byte zero key repeats to the same schedule as 256 zero bytes.
    EXPECT_EQ(keystream(Bytes(1, 0), 64), keystream(Bytes(256, 0), 64));
}

TEST(Rc4, FinalEndsTheStream) {
    Rc4Object rc4;
    ASSERT_EQ(rc4.init(bytesOf("key")), 0);
    std::uint8_t buffer[4] = {};
    unsigned int len = 0;
    // Four bytes do not fit in a room of 3. The refusal does not end the stream, as the final
    // below still succeeds.
    EXPECT_EQ(CryptoEncryptUpdate(rc4.object.get(), buffer, &len, 3, buffer, 4, nullptr, nullptr),
              tk::kOutputLength);
    // A stream cipher holds nothing back, so its final needs no room and reports 0 bytes.
    ASSERT_EQ(CryptoEncryptFinal(rc4.object.get(), buffer, &len, 0, nullptr, nullptr), 0);
    EXPECT_EQ(len, 0u);
    // The room is large enough this time, so the error can only come from the finished state.
    EXPECT_EQ(CryptoEncryptUpdate(rc4.object.get(), buffer, &len, 4, buffer, 4, nullptr, nullptr),
              tk::kAfterFinal);
    EXPECT_EQ(CryptoEncryptFinal(rc4.object.get(), buffer, &len, 0, nullptr, nullptr), tk::kAfterFinal);
    // The other direction was not initialised.
    EXPECT_EQ(CryptoDecryptUpdate(rc4.object.get(), buffer, &len, 4, buffer, 4, nullptr, nullptr),
              tk::kNotInitialised);
}
