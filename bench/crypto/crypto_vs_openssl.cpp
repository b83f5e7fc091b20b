// The toolkit's algorithms against OpenSSL's, the same operation on the same
// data and keys, repetitions of both interleaved at random. Prints one line
// per operation: "<name> ours=<value> openssl=<value> ratio=<ours/openssl>",
// the values being medians over the repetitions (MB/s for the bulk
// algorithms, operations per second for RSA); a higher ratio is better.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "security-library/core/blowfish.h"
#include "security-library/core/toolkit/toolkit.h"

namespace tk = osv::kvx::toolkit;

namespace {

// One pass over the bulk data. 65536 is a multiple of the 8-byte block of DES and Blowfish, so no
// pass ends in a partial block.
constexpr std::size_t kBufferSize = 64 * 1024;

// The output has 64 bytes to spare because padding adds a whole block to input that already ends
// on a block boundary: 65536 bytes become 65544. The RSA benchmarks write their results here too,
// so its content means nothing from one benchmark to the next.
std::vector<unsigned char> gInput(kBufferSize), gOutput(kBufferSize + 64);
const unsigned char kKey16[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                  0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
// Twelve bytes are given and the language sets the other 22 to zero. Both libraries take all 34 as
// plain input to the RSA padding.
const unsigned char kDigestInfo[34] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08,
                                       0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d};

// Feeds each key generation of the toolkit, in makeRsaPair and keygenOurs alike, so main has to
// seed it before either runs.
tk::AlgorithmObject gRandom;
EVP_CIPHER* gDes = nullptr;
EVP_CIPHER* gRc4 = nullptr;
EVP_CIPHER* gBfEcb = nullptr;
EVP_CIPHER* gBfCbc = nullptr;

// One RSA key in both implementations, and a signature block made with it.
struct RsaPair {
    // The private key object. It serves the toolkit's public operation as well, since makeRsaPair
    // keeps no public key object.
    tk::KeyObject ours;
    // Owned by the pair without a destructor to release it; main frees it after the last
    // benchmark.
    EVP_PKEY* theirs = nullptr;
    std::vector<unsigned char> block;
    // The modulus length in bytes: 64 for 512 bits, 128 for 1024. It is also the size of `block`
    // and the output room given to the toolkit's RSA calls.
    unsigned int k = 0;
};
RsaPair gRsa512, gRsa1024;

// Ends the process, so callers go on without a check of their own after it. It is meant for the
// setup; a benchmark that fails while running reports through SkipWithError instead.
void fail(const char* what) {
    std::fprintf(stderr, "crypto_vs_openssl: %s\n", what);
    std::exit(1);
}

// Generates the key with the toolkit, exports it and lets OpenSSL parse the export, so that both
// sides compute with the same numbers. Needs gRandom seeded. The toolkit's calls return 0 on
// success, so each chain of || stops at the first step that fails.
void makeRsaPair(unsigned bits, RsaPair& pair) {
    static const unsigned char three = 3;
    CryptoRSAKeyGenParams params{bits, {const_cast<unsigned char*>(&three), 1}};
    tk::AlgorithmObject keygen;
    tk::KeyObject publicKey;
    if (keygen.create(InfoRSAKeyGen, &params) || CryptoGenerateInit(keygen.get(), CryptoChooser, nullptr) ||
        publicKey.create() || pair.ours.create() ||
        CryptoGenerateKeypair(keygen.get(), publicKey.get(), pair.ours.get(), gRandom.get(), nullptr))
        fail("key generation failed");
    void* value = nullptr;
    if (CryptoGetKeyInfo(&value, pair.ours.get(), KeyInfoPrivateBER)) fail("no private key bytes");
    const auto* der = static_cast<CryptoByteItem*>(value);
    // d2i_AutoPrivateKey moves the pointer it is given past what it has read; the copy leaves the
    // key's own item as it was.
    const unsigned char* p = der->data;
    pair.theirs = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der->len));
    if (!pair.theirs) fail("OpenSSL does not read the key");
    pair.k = bits / 8;
    pair.block.resize(pair.k);
    tk::AlgorithmObject sign;
    unsigned int len = 0;
    // Makes the block that both public key benchmarks open later. The update gets no output
    // buffer, and the k bytes are written by the final call.
    if (sign.create(InfoRSAPrivatePad) ||
        CryptoEncryptInit(sign.get(), pair.ours.get(), CryptoChooser, nullptr) ||
        CryptoEncryptUpdate(sign.get(), nullptr, &len, 0, kDigestInfo, sizeof kDigestInfo, nullptr,
                            nullptr) ||
        CryptoEncryptFinal(sign.get(), pair.block.data(), &len, pair.k, nullptr, nullptr))
        fail("signature block failed");
}

void md5Ours(benchmark::State& state) {
    unsigned char digest[16];
    // The object is made anew in each pass, so creation and initialisation are timed along with
    // the hashing. EVP_Digest on the other side likewise sets up and drops its context within the
    // call.
    for (auto _ : state) {
        tk::AlgorithmObject md5;
        unsigned int len = 0;
        md5.create(InfoMD5);
        CryptoDigestInit(md5.get(), CryptoChooser);
        CryptoDigestUpdate(md5.get(), gInput.data(), kBufferSize);
        CryptoDigestFinal(md5.get(), digest, &len, sizeof digest);
        // Keeps the compiler from dropping work whose result nobody reads.
        benchmark::DoNotOptimize(digest);
    }
    // The library turns this total into the counter bytes_per_second, which the reporter reads.
    // 10000 passes are 655360000 bytes; done in 2 s they come out as 327.68 MB/s.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}

void md5OpenSsl(benchmark::State& state) {
    unsigned char digest[16];
    for (auto _ : state) {
        unsigned int len = 0;
        EVP_Digest(gInput.data(), kBufferSize, digest, &len, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}

void desOurs(benchmark::State& state) {
    // Key object and cipher start are inside the loop, so the DES key schedule is part of the
    // figure, as it is in desOpenSsl.
    for (auto _ : state) {
        tk::AlgorithmObject des;
        tk::KeyObject key;
        unsigned int len = 0, last = 0;
        des.create(InfoDESCBCPad, kIv);
        key.create(KeyInfoDES, kKey16);
        CryptoEncryptInit(des.get(), key.get(), CryptoChooser, nullptr);
        CryptoEncryptUpdate(des.get(), gOutput.data(), &len, static_cast<unsigned>(gOutput.size()),
                            gInput.data(), kBufferSize, nullptr, nullptr);
        // `len` is what the update has written, so the last block lands right behind it. The input
        // fills its blocks exactly, which leaves one block of padding and makes 8 bytes of room
        // enough.
        CryptoEncryptFinal(des.get(), gOutput.data() + len, &last, 8, nullptr, nullptr);
        benchmark::DoNotOptimize(gOutput.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}

void desOpenSsl(benchmark::State& state) {
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0, last = 0;
        // DES takes an 8-byte key, so OpenSSL reads just the first half of kKey16.
        EVP_EncryptInit_ex(ctx, gDes, nullptr, kKey16, kIv);
        EVP_EncryptUpdate(ctx, gOutput.data(), &len, gInput.data(), kBufferSize);
        EVP_EncryptFinal_ex(ctx, gOutput.data() + len, &last);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(gOutput.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}

void rc4Ours(benchmark::State& state) {
    // Carries the length with the pointer, so the toolkit uses all 16 bytes; that is also
    // OpenSSL's default key length for RC4. The item is only read, so one outside the loop serves
    // each pass.
    CryptoByteItem item{const_cast<unsigned char*>(kKey16), sizeof kKey16};
    for (auto _ : state) {
        tk::AlgorithmObject rc4;
        tk::KeyObject key;
        unsigned int len = 0;
        rc4.create(InfoRC4);
        key.create(KeyInfoBytes, &item);
        CryptoEncryptInit(rc4.get(), key.get(), CryptoChooser, nullptr);
        CryptoEncryptUpdate(rc4.get(), gOutput.data(), &len, static_cast<unsigned>(gOutput.size()),
                            gInput.data(), kBufferSize, nullptr, nullptr);
        // A stream cipher holds no partial block back, so the final call has nothing to write and
        // gets no buffer.
        CryptoEncryptFinal(rc4.get(), nullptr, &len, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(gOutput.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}

void rc4OpenSsl(benchmark::State& state) {
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0, last = 0;
        // No IV, since RC4 has none.
        EVP_EncryptInit_ex(ctx, gRc4, nullptr, kKey16, nullptr);
        EVP_EncryptUpdate(ctx, gOutput.data(), &len, gInput.data(), kBufferSize);
        EVP_EncryptFinal_ex(ctx, gOutput.data() + len, &last);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(gOutput.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}

// Blowfish: the library's own cipher through its request record (start with
// the key schedule, two updates of 32 KiB since the record counts in 16 bits,
// final) against OpenSSL's BF with its key schedule. OpenSSL reads a block's
// halves big-endian and the library little-endian: the same work on
// byte-swapped halves.
void blowfishOurs(benchmark::State& state, bool cbc) {
    // 32768 fits in 16 bits, while the whole buffer of 65536 would become 0 there.
    constexpr std::size_t kChunk = kBufferSize / 2;
    for (auto _ : state) {
        // A zeroed record for each pass, so nothing carries over from the pass before and the key
        // schedule is built again.
        tdKVXCRYPT rq{};
        rq.direction = 1;
        rq.key = const_cast<unsigned char*>(kKey16);
        rq.keyLength = sizeof kKey16;
        rq.iv = kIv;
        if (!(cbc ? osv::kvx::BlowfishCbcStart(&rq) : osv::kvx::BlowfishEcbStart(&rq))) {
            state.SkipWithError("start failed");
            // The updates need a record that has been started, so the loop is left at once.
            break;
        }
        std::size_t at = 0;
        for (std::size_t in = 0; in < kBufferSize; in += kChunk) {
            rq.input = gInput.data() + in;
            rq.inputLength = kChunk;
            rq.output = gOutput.data() + at;
            // Capped before the cast, which would otherwise turn the 65600 bytes free at the start
            // into 64. The first update is offered 65535; once 32768 bytes are written, the second
            // is offered 32832.
            rq.outputRoom = static_cast<std::uint16_t>(std::min<std::size_t>(gOutput.size() - at, 0xFFFF));
            cbc ? osv::kvx::BlowfishCbcUpdate(&rq) : osv::kvx::BlowfishEcbUpdate(&rq);
            // Moves on by what the update reports and not by the chunk size, so that the next
            // output and the final one follow without a gap even if an update holds bytes back.
            at += rq.outputProduced;
        }
        rq.output = gOutput.data() + at;
        rq.outputRoom = 8;
        cbc ? osv::kvx::BlowfishCbcFinal(&rq) : osv::kvx::BlowfishEcbFinal(&rq);
        benchmark::DoNotOptimize(gOutput.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}

void blowfishOpenSsl(benchmark::State& state, EVP_CIPHER** cipher) {
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0, last = 0;
        // The cipher is read through the pointer when the benchmark runs, so one function serves
        // both modes. ECB makes no use of the IV. No key length is set, as OpenSSL's default for
        // Blowfish is the 16 bytes of kKey16.
        EVP_EncryptInit_ex(ctx, *cipher, nullptr, kKey16, kIv);
        EVP_EncryptUpdate(ctx, gOutput.data(), &len, gInput.data(), kBufferSize);
        EVP_EncryptFinal_ex(ctx, gOutput.data() + len, &last);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(gOutput.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}

// Private key: a PKCS #1 type 1 block around a DigestInfo-sized input (the
// work of a signature without its digest).
void rsaPrivateOurs(benchmark::State& state, RsaPair* pair) {
    for (auto _ : state) {
        tk::AlgorithmObject rsa;
        unsigned int len = 0;
        rsa.create(InfoRSAPrivatePad);
        CryptoEncryptInit(rsa.get(), pair->ours.get(), CryptoChooser, nullptr);
        // The update only hands over the input; the modular exponentiation needs the whole padded
        // block, and the result is taken from the final call, k bytes long.
        CryptoEncryptUpdate(rsa.get(), nullptr, &len, 0, kDigestInfo, sizeof kDigestInfo, nullptr, nullptr);
        if (CryptoEncryptFinal(rsa.get(), gOutput.data(), &len, pair->k, nullptr, nullptr))
            state.SkipWithError("private operation failed");
    }
    // Counts operations instead of bytes, so the reporter finds items_per_second and prints
    // operations per second.
    state.SetItemsProcessed(state.iterations());
}

void rsaPrivateOpenSsl(benchmark::State& state, RsaPair* pair) {
    // Key and padding are bound to the context once, before timing starts, and the context is used
    // again for each signature.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pair->theirs, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    for (auto _ : state) {
        // Holds the room on entry and the length written on return, so it is set again before each
        // call.
        std::size_t len = gOutput.size();
        // No digest is set on the context, so OpenSSL pads the 34 bytes as they are. Type 1
        // padding takes at least 11 bytes, which leaves 53 of the 64 in a 512-bit block.
        if (EVP_PKEY_sign(ctx, gOutput.data(), &len, kDigestInfo, sizeof kDigestInfo) != 1)
            state.SkipWithError("private operation failed");
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

// Public key: the type 1 block recovered and its padding checked (the work
// of a signature check without its digest).
void rsaPublicOurs(benchmark::State& state, RsaPair* pair) {
    for (auto _ : state) {
        tk::AlgorithmObject rsa;
        unsigned int len = 0;
        rsa.create(InfoRSAPublicPad);
        CryptoDecryptInit(rsa.get(), pair->ours.get(), CryptoChooser, nullptr);
        // Takes in the block made by makeRsaPair, which is exactly as long as the modulus.
        CryptoDecryptUpdate(rsa.get(), nullptr, &len, 0, pair->block.data(), pair->k, nullptr, nullptr);
        if (CryptoDecryptFinal(rsa.get(), gOutput.data(), &len, pair->k, nullptr, nullptr))
            state.SkipWithError("public operation failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void rsaPublicOpenSsl(benchmark::State& state, RsaPair* pair) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pair->theirs, nullptr);
    EVP_PKEY_verify_recover_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    for (auto _ : state) {
        std::size_t len = gOutput.size();
        // The block comes from the toolkit's private operation, so success here also shows that
        // OpenSSL accepts the toolkit's padding. The recovered bytes are not compared with
        // kDigestInfo.
        if (EVP_PKEY_verify_recover(ctx, gOutput.data(), &len, pair->block.data(), pair->k) != 1)
            state.SkipWithError("public operation failed");
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

// The parameters match keygenOpenSsl: 512 bits and public exponent 3. The search for primes takes
// a different time for each key, so single repetitions scatter more than in the other benchmarks.
void keygenOurs(benchmark::State& state) {
    static const unsigned char three = 3;
    CryptoRSAKeyGenParams params{512, {const_cast<unsigned char*>(&three), 1}};
    for (auto _ : state) {
        tk::AlgorithmObject keygen;
        tk::KeyObject publicKey, privateKey;
        keygen.create(InfoRSAKeyGen, &params);
        CryptoGenerateInit(keygen.get(), CryptoChooser, nullptr);
        publicKey.create();
        privateKey.create();
        // gRandom is not seeded again between passes; each key continues from the state the last
        // one left.
        if (CryptoGenerateKeypair(keygen.get(), publicKey.get(), privateKey.get(), gRandom.get(), nullptr))
            state.SkipWithError("key generation failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void keygenOpenSsl(benchmark::State& state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 512);
    BIGNUM* e = BN_new();
    BN_set_word(e, 3);
    // A set1 call leaves the caller its own number, so `e` is freed right after it.
    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e);
    BN_free(e);
    for (auto _ : state) {
        // Null makes OpenSSL allocate a new key in each pass. It is freed in the same pass, so the
        // release is timed too, and freeing null after a failure does nothing.
        EVP_PKEY* key = nullptr;
        if (EVP_PKEY_keygen(ctx, &key) != 1) state.SkipWithError("key generation failed");
        EVP_PKEY_free(key);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

// Collects every repetition and prints the median of each side per operation.
class ComparisonReporter : public benchmark::BenchmarkReporter {
  public:
    // Prints nothing about the machine, which leaves only result lines on standard output. False
    // would stop the library from running the benchmarks.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The library also passes its own aggregates, such as the mean over the repetitions;
            // taken as samples they would distort the median.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            // The last slash parts operation and side: "rsa512-public/ours" gives "rsa512-public"
            // and "ours". A name without a slash is ignored.
            const auto slash = name.rfind('/');
            if (slash == std::string::npos) continue;
            double value = 0;
            // The bulk benchmarks set bytes and the RSA ones set items, so the counter that is
            // present decides the unit. MB means 10^6 bytes here.
            if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
                value = it->second.value / 1e6;
            else if (auto it2 = run.counters.find("items_per_second"); it2 != run.counters.end())
                value = it2->second.value;
            samples_[name.substr(0, slash)][name.substr(slash + 1)].push_back(value);
            if (std::find(order_.begin(), order_.end(), name.substr(0, slash)) == order_.end())
                order_.push_back(name.substr(0, slash));
        }
    }
    void Finalize() override {
        // Random interleaving brings results in by chance, so the lines are put back in the order
        // given to setOrder.
        std::sort(order_.begin(), order_.end(),
                  [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
        for (const std::string& operation : order_) {
            auto& sides = samples_[operation];
            // A filter on the command line can leave out one side. The lookup then creates an
            // empty list, and the operation is skipped because there is nothing to compare; this
            // also keeps empty lists away from median.
            if (sides["ours"].empty() || sides["openssl"].empty()) continue;
            const double ours = median(sides["ours"]), theirs = median(sides["openssl"]);
            std::printf("%s ours=%.1f openssl=%.1f ratio=%.2f\n", operation.c_str(), ours, theirs,
                        theirs > 0 ? ours / theirs : 0.0);
        }
        std::fflush(stdout);
    }
    void setOrder(std::vector<std::string> names) { registered_ = std::move(names); }

  private:
    // Sorts its own copy, so the samples keep their order. The list must not be empty, since n / 2
    // - 1 would wrap below zero. For 100, 200, 300 and 400 the result is 250, the mean of the
    // middle two.
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    // The position in the registered list; a name that is not there gets the list's size and so
    // sorts behind the known ones.
    std::size_t rank(const std::string& name) const {
        return static_cast<std::size_t>(std::find(registered_.begin(), registered_.end(), name) -
                                        registered_.begin());
    }
    // Operation, then side ("ours" or "openssl"), then one value for each repetition.
    std::map<std::string, std::map<std::string, std::vector<double>>> samples_;
    std::vector<std::string> order_, registered_;
};

}  // namespace

int main(int argc, char** argv) {
    // Once a program loads a provider itself, OpenSSL no longer brings in the default one on its
    // own, so it is loaded by name beside the legacy one. MD5 and RSA come from it.
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    if (!base || !legacy) fail("OpenSSL's legacy provider (DES, RC4) is not available");
    gDes = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    gRc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    gBfEcb = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
    gBfCbc = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
    if (!gDes || !gRc4 || !gBfEcb || !gBfCbc) fail("OpenSSL lacks DES, RC4 or Blowfish");
    // The same input in each run of the program, and not constant: 3, 10, 17 and so on, kept to a
    // byte, so index 36 gives 255 and index 37 gives 6.
    for (std::size_t i = 0; i < gInput.size(); ++i) gInput[i] = static_cast<unsigned char>(i * 7 + 3);
    // Has to come before makeRsaPair, which draws from this generator.
    if (gRandom.create(InfoMD5Random) || CryptoRandomInit(gRandom.get(), CryptoChooser) ||
        CryptoRandomUpdateFromSystem(gRandom.get()) || CryptoRandomUpdateFromSystem(gRandom.get()))
        fail("random generator failed");
    makeRsaPair(512, gRsa512);
    makeRsaPair(1024, gRsa1024);

    // The order of the printed lines. Each entry must equal the part before the slash in the
    // registrations below, or its line moves to the end.
    const std::vector<std::string> names = {"md5",           "des-cbc",         "rc4",
                                            "blowfish-ecb",  "blowfish-cbc",    "rsa512-private",
                                            "rsa512-public", "rsa1024-private", "rsa512-keygen"};
    benchmark::RegisterBenchmark("md5/ours", md5Ours);
    benchmark::RegisterBenchmark("md5/openssl", md5OpenSsl);
    benchmark::RegisterBenchmark("des-cbc/ours", desOurs);
    benchmark::RegisterBenchmark("des-cbc/openssl", desOpenSsl);
    benchmark::RegisterBenchmark("rc4/ours", rc4Ours);
    benchmark::RegisterBenchmark("rc4/openssl", rc4OpenSsl);
    // Arguments after the function are passed on to it at each run; here false selects ECB and
    // true, further down, CBC.
    benchmark::RegisterBenchmark("blowfish-ecb/ours", blowfishOurs, false);
    benchmark::RegisterBenchmark("blowfish-ecb/openssl", blowfishOpenSsl, &gBfEcb);
    benchmark::RegisterBenchmark("blowfish-cbc/ours", blowfishOurs, true);
    benchmark::RegisterBenchmark("blowfish-cbc/openssl", blowfishOpenSsl, &gBfCbc);
    benchmark::RegisterBenchmark("rsa512-private/ours", rsaPrivateOurs, &gRsa512);
    benchmark::RegisterBenchmark("rsa512-private/openssl", rsaPrivateOpenSsl, &gRsa512);
    benchmark::RegisterBenchmark("rsa512-public/ours", rsaPublicOurs, &gRsa512);
    benchmark::RegisterBenchmark("rsa512-public/openssl", rsaPublicOpenSsl, &gRsa512);
    benchmark::RegisterBenchmark("rsa1024-private/ours", rsaPrivateOurs, &gRsa1024);
    benchmark::RegisterBenchmark("rsa1024-private/openssl", rsaPrivateOpenSsl, &gRsa1024);
    benchmark::RegisterBenchmark("rsa512-keygen/ours", keygenOurs);
    benchmark::RegisterBenchmark("rsa512-keygen/openssl", keygenOpenSsl);

    // Defaults: 15 interleaved repetitions of 0.1 s each; flags given on the
    // command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    // Named strings, because `args` holds bare pointers into them and they must live as long as it
    // does.
    std::string repetitions = "--benchmark_repetitions=15",
                interleave = "--benchmark_enable_random_interleaving=true",
                minTime = "--benchmark_min_time=0.1";
    // Inserted behind the program name, which has to stay first.
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), minTime.data()});
    int count = static_cast<int>(args.size());
    // Takes the flags it knows out of `args` and lowers `count`, so whatever is left is unknown
    // and ends the program before anything is measured.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    ComparisonReporter reporter;
    reporter.setOrder(names);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    EVP_PKEY_free(gRsa512.theirs);
    EVP_PKEY_free(gRsa1024.theirs);
    // The fetched ciphers are released before the providers that supply them are unloaded.
    EVP_CIPHER_free(gDes);
    EVP_CIPHER_free(gRc4);
    EVP_CIPHER_free(gBfEcb);
    EVP_CIPHER_free(gBfCbc);
    OSSL_PROVIDER_unload(legacy);
    OSSL_PROVIDER_unload(base);
    return 0;
}
