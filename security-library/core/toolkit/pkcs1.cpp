// PKCS #1 v1.5 encryption through the RSA methods: one block per request.
// The public-key form pads with type 2 and expects type 1 back; the
// private-key form pads with type 1 and expects type 2 back.
#include <cstring>

#include "security-library/core/toolkit/chooser_methods.h"
#include "security-library/core/toolkit/holder_families.h"
#include "security-library/core/toolkit/rsa.h"

namespace osv::kvx::toolkit {
namespace {

// Gathers the input in data_ across updates and does the whole RSA operation in final, since the
// block can be built only from the complete input. One class serves both key halves: privateKey_
// picks the method and, together with encrypt_, the block type.
class Pkcs1Holder final : public CipherHolder {
  public:
    explicit Pkcs1Holder(bool privateKey) : privateKey_(privateKey) {}

    int init(int dir, CryptoKeyObject key, CryptoChooserList chooser,
             const CryptoSurrender* surrender) override {
        std::unique_ptr<MethodContext> context;
        const int rc =
            chooseMethod(chooser, privateKey_ ? AlgorithmType::kRsaPrivateCrt : AlgorithmType::kRsaPublic,
                         dir, key, nullptr, surrender, context);
        if (rc != kOk) return rc;
        const std::size_t k = rsaModulusBytes(*context, privateKey_);
        // update computes k_ - 11 in unsigned arithmetic, so it relies on this lower bound having
        // been passed before k_ is stored.
        if (k < kMinPkcs1ModulusBytes) return kNotAvailable;
        method_ = std::move(context);
        k_ = k;
        encrypt_ = dir == kDirectionEncrypt;
        // Input left over from an unfinished earlier run must not join the new block.
        data_.clear();
        return kOk;
    }

    int update(std::uint8_t*, unsigned int* outLen, unsigned int, const std::uint8_t* in, unsigned int inLen,
               Md5Random*, const CryptoSurrender*) override {
        // Encryption gives up 11 bytes to the two leading bytes, at least eight padding bytes and
        // the zero separator, so a 128-byte modulus takes 117 bytes of data. Decryption takes a
        // full block.
        const std::size_t limit = encrypt_ ? k_ - 11 : k_;
        // A piece that would go over the limit is refused whole and the bytes already held stay:
        // with a limit of 117 and 110 held, 8 more fail but 7 fit.
        if (data_.size() + inLen > limit) return kInputLength;
        data_.insert(data_.end(), in, in + inLen);
        *outLen = 0;
        return kOk;
    }

    int final(std::uint8_t* out, unsigned int* outLen, unsigned int room, Md5Random* random,
              const CryptoSurrender* surrender) override {
        SecureBytes block(k_);
        int rc;
        if (encrypt_) {
            if (room < k_ || !out) return kOutputLength;
            rc = pkcs1Pad(privateKey_ ? 1 : 2, data_.data(), data_.size(), block.data(), k_, random);
            if (rc == kOk) rc = rsaBlock(*method_, privateKey_, block.data(), out, surrender);
            if (rc == kOk) *outLen = static_cast<unsigned int>(k_);
        } else {
            if (data_.size() != k_) return kInputLength;
            rc = rsaBlock(*method_, privateKey_, data_.data(), block.data(), surrender);
            std::size_t offset = 0, length = 0;
            if (rc == kOk) rc = pkcs1Unpad(privateKey_ ? 2 : 1, block.data(), k_, offset, length);
            // The plaintext length is known only after unpadding. data_ is kept on this error, so
            // final can be called again with more room. An empty plaintext accepts a null out.
            if (rc == kOk && (room < length || (length && !out))) rc = kOutputLength;
            if (rc == kOk) {
                if (length) std::memcpy(out, block.data() + offset, length);
                *outLen = static_cast<unsigned int>(length);
            }
        }
        // Success empties the buffer, so another block can follow under the same init.
        if (rc == kOk) data_.clear();
        return rc;
    }

  private:
    bool privateKey_;
    bool encrypt_ = true;
    std::size_t k_ = 0;
    SecureBytes data_;
    std::unique_ptr<MethodContext> method_;
};

int createPublicPad(const void*, std::unique_ptr<Holder>& out) {
    out = std::make_unique<Pkcs1Holder>(false);
    return kOk;
}

int createPrivatePad(const void*, std::unique_ptr<Holder>& out) {
    out = std::make_unique<Pkcs1Holder>(true);
    return kOk;
}

}  // namespace
}  // namespace osv::kvx::toolkit

int InfoRSAPublicPad(const CryptoInfoDescriptor** d) {
    return osv::kvx::toolkit::algorithmInfo<osv::kvx::toolkit::createPublicPad>(d);
}
int InfoRSAPrivatePad(const CryptoInfoDescriptor** d) {
    return osv::kvx::toolkit::algorithmInfo<osv::kvx::toolkit::createPrivatePad>(d);
}
