// The body of a protected file through the cipher, chunk by chunk: the same
// bytes as OpenSSL (RC4) and as the dispatcher on the whole buffer at once,
// whatever the size against the 4096-byte chunk and the 1 MiB batch (a body
// of several batches is ciphered on a thread of its own while the caller's
// thread reads and writes); progress after each chunk and a cancel that
// stops the work.
#include <fcntl.h>
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc4.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/win/testing/temp_root.h"
#include "platform/win/unique_fd.h"
#include "security-library/core/cipher_methods.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/protection/secure_file_body.h"
#include "security-library/protection/secure_file_rewrite.h"
#include "security-library/protection/tests/support/recording_file_io.h"
#include "security-library/testing/openssl_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace osv::kvx;

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

class Body : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(crypto.SeedRandom(), 1);
        keys.fill(0);
        for (std::size_t i = 0; i < 8; ++i) keys[i] = 0xFF;  // masked by the 40-bit rule to 0E FE ...
        for (std::size_t i = 16; i < 32; ++i) keys[i] = static_cast<std::uint8_t>(i * 7);
    }

    // A file with these bytes behind `offset` bytes of something else.
    osv::win::UniqueFd fileWith(const Bytes& bytes, off_t offset = 0) {
        char path[] = "/tmp/osv-body-XXXXXX";
        osv::win::UniqueFd fd(::mkstemp(path));
        ::unlink(path);
        const Bytes head(static_cast<std::size_t>(offset), 0xEE);
        EXPECT_EQ(::pwrite(fd.get(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        EXPECT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
        return fd;
    }
    Bytes contentOf(int fd, off_t from) {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        Bytes out(static_cast<std::size_t>(end - from));
        EXPECT_EQ(::pread(fd, out.data(), out.size(), from), static_cast<ssize_t>(out.size()));
        return out;
    }
    // The body of `plain` (read from `from`) written at `at` of a new file.
    Bytes runBody(std::uint16_t method, bool encrypt, const Bytes& data, off_t from, off_t at,
                  std::vector<std::uint64_t>* seen = nullptr) {
        osv::win::UniqueFd source = fileWith(data, from);
        osv::win::UniqueFd target = fileWith({}, at);
        const std::uint16_t code = cipherBody(
            crypto, source.get(), from, target.get(), at, {method, encrypt, keys},
            [&](std::uint64_t done) {
                if (seen) seen->push_back(done);
                return true;
            },
            1000);
        EXPECT_EQ(code, kSecureOk);
        return contentOf(target.get(), at);
    }
    // The dispatcher over the whole buffer in one update.
    Bytes oneShot(std::uint16_t method, bool encrypt, const Bytes& data) {
        std::array<std::uint8_t, 32> k = keys;
        tdKVXCRYPT rq{};
        rq.method = method;
        rq.direction = encrypt ? 1 : 0;
        rq.key = k.data();
        rq.keyLength = 16;
        rq.iv = k.data() + 16;
        rq.ivLength = 16;
        EXPECT_EQ(crypto.CryptoInit(&rq), 1);
        Bytes out;
        Bytes buffer(kBodyOutputRoom);
        for (std::size_t i = 0; i <= data.size(); i += 4000) {
            const std::size_t n = std::min<std::size_t>(4000, data.size() - i);
            if (n == 0) break;
            rq.input = data.data() + i;
            rq.inputLength = static_cast<std::uint16_t>(n);
            rq.output = buffer.data();
            rq.outputRoom = static_cast<std::uint16_t>(buffer.size());
            EXPECT_EQ(crypto.CryptoUpdate(&rq), 1);
            out.insert(out.end(), buffer.begin(), buffer.begin() + rq.outputProduced);
        }
        rq.output = buffer.data();
        rq.outputRoom = static_cast<std::uint16_t>(buffer.size());
        EXPECT_EQ(crypto.CryptoFinal(&rq), 1);
        out.insert(out.end(), buffer.begin(), buffer.begin() + rq.outputProduced);
        return out;
    }

    KernelCrypto crypto;
    std::array<std::uint8_t, 32> keys{};
    osv::testing::TempRoot root;
};

TEST_F(Body, SizesAroundTheChunkMatchTheReferenceAndGoBack) {
    osv::kvx::testing::loadLegacyProvider();
    for (std::size_t size :
         {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{1} << 20,
          (std::size_t{1} << 20) + 1, (std::size_t{3} << 20) + 4097}) {
        SCOPED_TRACE(size);
        const Bytes plain = randomBytes(size, static_cast<unsigned>(size));

        // 1012 is RC4 under the masked 40-bit key, from the first keystream byte.
        const Bytes rc4 = runBody(kMethodInternationalRc4, true, plain, 0, 1024);
        const Bytes masked = {0x0E, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE};
        RC4_KEY reference;
        RC4_set_key(&reference, 8, masked.data());
        Bytes expected(plain.size());
        RC4(&reference, plain.size(), plain.data(), expected.data());
        EXPECT_EQ(rc4, expected);
        EXPECT_EQ(runBody(kMethodInternationalRc4, false, rc4, 1024, 0), plain);

        // 1013 and 1014 as the dispatcher makes them from the whole buffer.
        for (std::uint16_t method : {kMethodInternationalDes, kMethodBlowfishCbc}) {
            SCOPED_TRACE(method);
            const Bytes sealed = runBody(method, true, plain, 0, 2048);
            EXPECT_EQ(sealed, oneShot(method, true, plain));
            EXPECT_EQ(runBody(method, false, sealed, 2048, 0), plain);
        }
    }
}

// Progress comes after every 4096-byte chunk read, counted on from where the
// caller starts; a cancel after the second chunk stops the work there.
TEST_F(Body, ProgressAfterEachChunkAndCancel) {
    const Bytes plain = randomBytes(3 * 4096 + 10, 5);
    std::vector<std::uint64_t> seen;
    runBody(kMethodInternationalRc4, true, plain, 0, 0, &seen);
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{1000 + 4096, 1000 + 8192, 1000 + 12288, 1000 + 12298}));

    osv::win::UniqueFd source = fileWith(plain);
    osv::win::UniqueFd target = fileWith({});
    int calls = 0;
    EXPECT_EQ(cipherBody(
                  crypto, source.get(), 0, target.get(), 0, {kMethodInternationalRc4, true, keys},
                  [&](std::uint64_t) { return ++calls < 2; }, 0),
              kSecureFailed);
    EXPECT_EQ(calls, 2) << "no chunk is read after the cancel";
    EXPECT_LE(contentOf(target.get(), 0).size(), 8192u);
}

// A body of several batches: a cancel in the second batch stops the work
// there (no progress after it, at most the first batch written); a failed
// write of a later batch fails the work; and a caller holding the library's
// lock, which the cipher takes for each chunk, gets the same bytes as
// anyone (no thread of the cipher waits on it).
TEST_F(Body, ABodyOfSeveralBatchesCancelsFailsAndRunsUnderTheLock) {
    constexpr std::size_t kBatch = std::size_t{1} << 20;
    const Bytes plain = randomBytes(3 * kBatch + 10, 8);
    const Bytes expected = runBody(kMethodInternationalRc4, true, plain, 0, 0);

    osv::win::UniqueFd source = fileWith(plain);
    {
        osv::win::UniqueFd target = fileWith({});
        std::uint64_t last = 0;
        int after = 0;
        EXPECT_EQ(cipherBody(
                      crypto, source.get(), 0, target.get(), 0, {kMethodInternationalRc4, true, keys},
                      [&](std::uint64_t done) {
                          if (last > kBatch) ++after;
                          last = done;
                          return done <= kBatch;
                      },
                      0),
                  kSecureFailed);
        EXPECT_EQ(last, kBatch + 4096);
        EXPECT_EQ(after, 0) << "progress after the cancel";
        EXPECT_LE(contentOf(target.get(), 0).size(), kBatch);
    }
    for (std::size_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE("failed write " + std::to_string(n));
        osv::win::UniqueFd target = fileWith({});
        osv::kvx::testing::RecordingFileIo io;
        io.failCall(n);
        ScopedFileIo scoped(io);
        EXPECT_EQ(cipherBody(crypto, source.get(), 0, target.get(), 0, {kMethodInternationalRc4, true, keys},
                             {}, 0),
                  kSecureFailed);
    }
    {
        osv::win::UniqueFd target = fileWith({});
        ExportLock held;
        ASSERT_EQ(cipherBody(crypto, source.get(), 0, target.get(), 0, {kMethodInternationalRc4, true, keys},
                             {}, 0),
                  kSecureOk);
        EXPECT_EQ(contentOf(target.get(), 0), expected);
    }
}

// A change of key in one pass: the body under the old key (1013) becomes
// exactly the body under the new one (1012 and 1013), for sizes around the
// chunk.
TEST_F(Body, RecipheringEqualsEncryptingThePlaintextUnderTheNewKey) {
    for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                             std::size_t{70000}, (std::size_t{2} << 20) + 100}) {
        SCOPED_TRACE(size);
        const Bytes plain = randomBytes(size, static_cast<unsigned>(size + 1));
        const Bytes oldBody = runBody(kMethodInternationalDes, true, plain, 0, 0);
        std::array<std::uint8_t, 32> newKeys{};
        for (std::size_t i = 0; i < newKeys.size(); ++i) newKeys[i] = static_cast<std::uint8_t>(0xA0 + i);
        for (std::uint16_t method : {kMethodInternationalRc4, kMethodInternationalDes}) {
            SCOPED_TRACE(method);
            osv::win::UniqueFd source = fileWith(oldBody, 1024);
            osv::win::UniqueFd target = fileWith({}, 2048);
            ASSERT_EQ(recipherBody(crypto, source.get(), 1024, target.get(), 2048,
                                   {kMethodInternationalDes, false, keys}, {method, true, newKeys}, {}, 0),
                      kSecureOk);
            const std::array<std::uint8_t, 32> saved = keys;
            keys = newKeys;
            EXPECT_EQ(contentOf(target.get(), 2048), oneShot(method, true, plain));
            keys = saved;
        }
    }
}

// A method the dispatcher refuses, and a target that cannot be written.
TEST_F(Body, CipherAndWriteFailuresAreFailures) {
    const Bytes plain = randomBytes(100, 6);
    osv::win::UniqueFd source = fileWith(plain);
    osv::win::UniqueFd target = fileWith({});
    EXPECT_EQ(cipherBody(crypto, source.get(), 0, target.get(), 0, {1009, true, keys}, {}, 0), kSecureFailed);
    osv::win::UniqueFd readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(
        cipherBody(crypto, source.get(), 0, readOnly.get(), 0, {kMethodInternationalRc4, true, keys}, {}, 0),
        kSecureFailed);
}

}  // namespace
