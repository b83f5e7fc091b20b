// The cipher dispatcher under request records a caller fills as it likes:
// any method id, key, IV, updates of any size with any room, the record used
// again after a failure. Whatever happens, no byte is written past the room
// given, a failure leaves the record without objects, and what a method
// encrypts its counterpart decrypts back, also through a record that served
// before.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/rsa_test_key.h"
#include "security-library/core/cipher_methods.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel_crypto.h"
#include "security-library/kvx.h"

using namespace osv::kvx;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Fixture {
    KernelCrypto kernel;
    toolkit::KeyObject privateKey, publicKey;
    CryptoKeyObject privateHandle = nullptr, publicHandle = nullptr;

    Fixture() {
        OSV_FUZZ_CHECK(kernel.SeedRandom() == 1);
        OSV_FUZZ_CHECK(osv::fuzz::makeTestKeys(privateKey, publicKey) == toolkit::kOk);
        privateHandle = privateKey.get();
        publicHandle = publicKey.get();
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// What a caller keeps between its calls: the key bytes (masked in place by
// the 40-bit methods) and the IV.
struct Material {
    Bytes key;
    Bytes iv = Bytes(16, 0);
};

void prepare(tdKVXCRYPT& rq, std::uint16_t method, bool encrypt, Material& m) {
    Fixture& f = fixture();
    rq.method = method;
    rq.direction = encrypt ? 1 : 0;
    if (method == kMethodRsaPublic) {
        rq.key = &f.publicHandle;
        rq.keyLength = 0;
    } else if (method == kMethodRsaPrivate) {
        rq.key = &f.privateHandle;
        rq.keyLength = 0;
    } else {
        rq.key = m.key.empty() ? nullptr : m.key.data();
        rq.keyLength = static_cast<std::uint16_t>(m.key.size());
    }
    rq.iv = m.iv.data();
    rq.ivLength = 16;
}

bool objectsGone(const tdKVXCRYPT& rq) {
    return rq.algorithmObject == nullptr && rq.keyObject == nullptr;
}

// One call; false when it threw. A throw must leave no objects behind.
template <class Call>
bool attempt(tdKVXCRYPT& rq, Call call) {
    try {
        OSV_FUZZ_CHECK(call() == 1);
        return true;
    } catch (const CKVXException&) {
        if (!(rq.method == kMethodFileLocking || rq.method == kMethodMorvaline))
            OSV_FUZZ_CHECK(objectsGone(rq));
        return false;
    }
}

// An update or final whose output buffer is exactly the room it is given.
bool step(tdKVXCRYPT& rq, bool final, const Bytes& input, std::size_t room, Bytes& produced) {
    Fixture& f = fixture();
    Bytes out(room);
    rq.input = input.empty() ? nullptr : input.data();
    rq.inputLength = static_cast<std::uint16_t>(input.size());
    rq.output = out.empty() ? nullptr : out.data();
    rq.outputRoom = static_cast<std::uint16_t>(room);
    rq.outputProduced = 0;
    const bool ok =
        attempt(rq, [&] { return final ? f.kernel.CryptoFinal(&rq) : f.kernel.CryptoUpdate(&rq); });
    if (!ok) return false;
    OSV_FUZZ_CHECK(rq.outputProduced <= room);
    produced.insert(produced.end(), out.begin(), out.begin() + rq.outputProduced);
    return true;
}

// The whole of a request with enough room everywhere; nothing when it fails.
std::optional<Bytes> run(tdKVXCRYPT& rq, std::uint16_t method, bool encrypt, Material& m, const Bytes& data) {
    Fixture& f = fixture();
    prepare(rq, method, encrypt, m);
    if (!attempt(rq, [&] { return f.kernel.CryptoInit(&rq); })) return std::nullopt;
    Bytes out;
    if (!step(rq, false, data, data.size() + 200, out)) return std::nullopt;
    if (!step(rq, true, {}, 200, out)) return std::nullopt;
    if (method != kMethodFileLocking && method != kMethodMorvaline) OSV_FUZZ_CHECK(objectsGone(rq));
    return out;
}

// The method that reads back what this one encrypted; nothing for methods
// that have none.
std::optional<std::uint16_t> counterpart(std::uint16_t method) {
    switch (method) {
        case kMethodRsaPublic:
            return kMethodRsaPrivate;
        case kMethodRsaPrivate:
            return kMethodRsaPublic;
        case kMethodFileLocking:
        case kMethodDesCbc:
        case kMethodRc4:
        case kMethodBlowfish:
        case kMethodMorvaline:
        case kMethodInternationalRc4:
        case kMethodInternationalDes:
        case kMethodBlowfishCbc:
            return method;
        default:
            return std::nullopt;
    }
}

// Encrypts through `rq` and decrypts through a fresh record.
void roundTrip(tdKVXCRYPT& rq, std::uint16_t method, Material& m, const Bytes& data) {
    const auto back = counterpart(method);
    if (!back) return;
    const auto cipher = run(rq, method, true, m, data);
    if (!cipher) return;
    tdKVXCRYPT fresh{};
    const auto plain = run(fresh, *back, false, m, *cipher);
    OSV_FUZZ_CHECK(plain && *plain == data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Fixture& f = fixture();

    // A request as the fuzzer writes it.
    const auto method = in.ConsumeIntegralInRange<std::uint16_t>(kFirstMethod - 1, kLastMethod + 1);
    const bool encrypt = in.ConsumeBool();
    Material material;
    material.key = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 24));
    const Bytes iv = in.ConsumeBytes<std::uint8_t>(8);
    std::copy(iv.begin(), iv.end(), material.iv.begin());
    const Material original = material;

    tdKVXCRYPT rq{};
    prepare(rq, method, encrypt, material);
    bool alive = attempt(rq, [&] { return f.kernel.CryptoInit(&rq); });
    Bytes produced, consumed;
    const int updates = in.ConsumeIntegralInRange(0, 5);
    for (int i = 0; alive && i < updates; ++i) {
        const Bytes input = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 200));
        alive = step(rq, false, input, in.ConsumeIntegralInRange<std::size_t>(0, 300), produced);
        consumed.insert(consumed.end(), input.begin(), input.end());
    }
    if (alive) alive = step(rq, true, {}, in.ConsumeIntegralInRange<std::size_t>(0, 300), produced);
    if (alive && method != kMethodFileLocking && method != kMethodMorvaline) OSV_FUZZ_CHECK(objectsGone(rq));

    // An encryption that went through decrypts back to what went in.
    if (alive && encrypt) {
        if (const auto back = counterpart(method)) {
            tdKVXCRYPT fresh{};
            Material again = material;
            const auto plain = run(fresh, *back, false, again, produced);
            OSV_FUZZ_CHECK(plain && *plain == consumed);
        }
    }

    // The same record serves the next request, whatever became of this one.
    const Bytes rest = in.ConsumeRemainingBytes<std::uint8_t>();
    const std::uint16_t next =
        rest.empty() ? kMethodDesCbc : static_cast<std::uint16_t>(kFirstMethod + rest[0] % 15);
    Material nextMaterial = original;
    if (nextMaterial.key.size() < 8) nextMaterial.key.resize(8, 0x5A);
    roundTrip(rq, next, nextMaterial, rest);
    return 0;
}
