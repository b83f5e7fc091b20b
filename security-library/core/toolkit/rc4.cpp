#include "security-library/core/toolkit/rc4.h"

#include <cstring>

#include "platform/win/secure_memory.h"
#include "security-library/core/toolkit/chooser_methods.h"
#include "security-library/core/toolkit/holder_families.h"

namespace osv::kvx::toolkit {

Rc4::Rc4(const std::uint8_t* key, std::size_t length) noexcept {
    for (std::uint32_t k = 0; k < 256; ++k) s_[k] = k;
    std::uint32_t j = 0;
    std::size_t at = 0;
    for (std::uint32_t k = 0; k < 256; ++k) {
        const std::uint32_t t = s_[k];
        j = (j + t + key[at]) & 0xff;
        if (++at == length) at = 0;
        s_[k] = s_[j];
        s_[j] = t;
    }
}

Rc4::~Rc4() {
    secureWipe(s_, sizeof s_);
    i_ = j_ = 0;
}

// Measured against the other usual forms and kept: a byte state, j kept as a
// running sum cut to a byte only where it indexes, the next S[i] loaded ahead
// of the swap with a fix-up when j lands on it, and keystream bytes stored
// straight into the output were each no faster through the toolkit (some
// faster alone, slower here). What separates this from hand-written code is
// the work per byte: a zero-extension of every index and a shift and an OR
// per keystream byte, where assembly adds to the low byte of an index
// register and rotates the keystream word.
void Rc4::process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) noexcept {
    std::uint32_t i = i_, j = j_;
    std::uint32_t* const s = s_;
    auto next = [&]() -> std::uint64_t {
        i = (i + 1) & 0xff;
        const std::uint32_t a = s[i];
        j = (j + a) & 0xff;
        const std::uint32_t b = s[j];
        s[i] = b;
        s[j] = a;
        return s[(a + b) & 0xff];
    };
    // Eight keystream bytes at a time against one 64-bit word of input. While
    // i does not wrap within the eight steps, S[i] is read through a pointer
    // that moves with it.
    while (length >= 8) {
        std::uint64_t k;
        if (i < 248) {
            std::uint32_t* const p = s + i + 1;
            auto step = [&](int o) -> std::uint64_t {
                const std::uint32_t a = p[o];
                j = (j + a) & 0xff;
                const std::uint32_t b = s[j];
                p[o] = b;
                s[j] = a;
                return s[(a + b) & 0xff];
            };
            k = step(0);
            k |= step(1) << 8;
            k |= step(2) << 16;
            k |= step(3) << 24;
            k |= step(4) << 32;
            k |= step(5) << 40;
            k |= step(6) << 48;
            k |= step(7) << 56;
            i += 8;
        } else {
            k = next();
            k |= next() << 8;
            k |= next() << 16;
            k |= next() << 24;
            k |= next() << 32;
            k |= next() << 40;
            k |= next() << 48;
            k |= next() << 56;
        }
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        k = __builtin_bswap64(k);
#endif
        std::uint64_t v;
        std::memcpy(&v, in, 8);
        v ^= k;
        std::memcpy(out, &v, 8);
        in += 8;
        out += 8;
        length -= 8;
    }
    while (length--) *out++ = static_cast<std::uint8_t>(*in++ ^ next());
    i_ = i;
    j_ = j;
}

namespace {

struct Rc4Method final : MethodContext {
    Rc4Method(const std::uint8_t* key, std::size_t length) : rc4(key, length) {}
    Rc4 rc4;
};

class Rc4Holder final : public CipherHolder {
  public:
    int init(int dir, CryptoKeyObject key, CryptoChooserList chooser,
             const CryptoSurrender* surrender) override {
        std::unique_ptr<MethodContext> context;
        const int rc = chooseMethod(chooser, AlgorithmType::kRc4, dir, key, nullptr, surrender, context);
        if (rc != kOk) return rc;
        method_ = std::move(context);
        started_ = true;
        return kOk;
    }
    int update(std::uint8_t* out, unsigned int* outLen, unsigned int room, const std::uint8_t* in,
               unsigned int inLen, Md5Random*, const CryptoSurrender*) override {
        if (!started_) return kAfterFinal;
        if (room < inLen || (inLen && !out)) return kOutputLength;
        static_cast<Rc4Method&>(*method_).rc4.process(in, out, inLen);
        *outLen = inLen;
        return kOk;
    }
    int final(std::uint8_t*, unsigned int*, unsigned int, Md5Random*, const CryptoSurrender*) override {
        if (!started_) return kAfterFinal;
        started_ = false;
        method_.reset();  // the keystream state is not needed any more
        return kOk;
    }

  private:
    std::unique_ptr<MethodContext> method_;
    bool started_ = false;
};

int createRc4Holder(const void*, std::unique_ptr<Holder>& out) {
    out = std::make_unique<Rc4Holder>();
    return kOk;
}

}  // namespace

int createRc4Method(KeyForm* key, const void*, int, const CryptoSurrender*,
                    std::unique_ptr<MethodContext>& out) {
    auto* form = static_cast<ByteKeyForm*>(key);
    if (!form || form->bytes.empty() || form->bytes.size() > 256) return kKeyLength;
    out = std::make_unique<Rc4Method>(form->bytes.data(), form->bytes.size());
    return kOk;
}

}  // namespace osv::kvx::toolkit

int InfoRC4(const CryptoInfoDescriptor** d) {
    return osv::kvx::toolkit::algorithmInfo<osv::kvx::toolkit::createRc4Holder>(d);
}
