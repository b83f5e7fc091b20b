// MD5-with-RSA signatures: the MD5 digest in a DER DigestInfo, in a PKCS #1
// block of type 1 through the private key; verification takes the block back
// through the public key and accepts exactly that DigestInfo.
#include <cstring>

#include "security-library/core/toolkit/chooser_methods.h"
#include "security-library/core/toolkit/der.h"
#include "security-library/core/toolkit/holder_families.h"
#include "security-library/core/toolkit/rsa.h"

namespace osv::kvx::toolkit {
namespace {

// The longest block content a verification looks at.
constexpr std::size_t kMaxDigestInfo = 64;

// Handles one message per init: update feeds the digest, and the matching final call wraps it in a
// DigestInfo and runs one RSA block. Both contexts are null until an init succeeds, so update and
// the final calls rely on the operation calls having checked that first.
class SignatureHolderMd5Rsa final : public SignatureHolder {
  public:
    int init(int dir, CryptoKeyObject key, CryptoChooserList chooser,
             const CryptoSurrender* surrender) override {
        std::unique_ptr<MethodContext> digest, rsa;
        int rc =
            chooseMethod(chooser, AlgorithmType::kMd5, kDirectionNone, nullptr, nullptr, surrender, digest);
        if (rc != kOk) return rc;
        // The direction decides which half of the key pair the key object must supply: the private
        // form for signing, the public form for verifying.
        const bool sign = dir == kDirectionEncrypt;
        rc = chooseMethod(chooser, sign ? AlgorithmType::kRsaPrivateCrt : AlgorithmType::kRsaPublic,
                          sign ? kDirectionEncrypt : kDirectionDecrypt, key, nullptr, surrender, rsa);
        if (rc != kOk) return rc;
        const std::size_t k = rsaModulusBytes(*rsa, sign);
        if (k < kMinPkcs1ModulusBytes) return kNotAvailable;
        // The contexts are stored only once every check has passed, so a failed init leaves the
        // members as they were. The new digest context also drops whatever was hashed before.
        digest_ = std::move(digest);
        rsa_ = std::move(rsa);
        k_ = k;
        return kOk;
    }

    int update(const std::uint8_t* data, unsigned int length) override {
        md5().update(data, length);
        return kOk;
    }

    int signFinal(std::uint8_t* out, unsigned int* outLen, unsigned int room, Md5Random*,
                  const CryptoSurrender* surrender) override {
        // Checked before the digest is finished, so after this error the caller can repeat the
        // call with at least k_ bytes of room, such as 128 for a 1024-bit modulus.
        if (room < k_ || !out) return kOutputLength;
        std::uint8_t digest[kMd5DigestSize], info[der::kMd5DigestInfoSize];
        md5().final(digest);
        der::encodeMd5DigestInfo(digest, info);
        SecureBytes block(k_);
        // Type 1 padding is fixed 0xFF bytes, so no generator is passed. With k_ = 128 and the
        // 34-byte MD5 DigestInfo, 128 - 3 - 34 leaves 91 of them.
        int rc = pkcs1Pad(1, info, sizeof info, block.data(), k_, nullptr);
        if (rc == kOk) rc = rsaBlock(*rsa_, true, block.data(), out, surrender);
        if (rc == kOk) *outLen = static_cast<unsigned int>(k_);
        secureWipe(digest, sizeof digest);
        secureWipe(info, sizeof info);
        return rc;
    }

    int verifyFinal(const std::uint8_t* signature, unsigned int length, Md5Random*,
                    const CryptoSurrender* surrender) override {
        std::uint8_t digest[kMd5DigestSize];
        md5().final(digest);
        // The digest is finished above whatever the length is. From here a failure skips the later
        // steps but still reaches the wipe at the end.
        int rc = length == k_ ? kOk : kInputLength;
        SecureBytes block(k_);
        if (rc == kOk) rc = rsaBlock(*rsa_, false, signature, block.data(), surrender);
        std::size_t offset = 0, dataLength = 0;
        if (rc == kOk) rc = pkcs1Unpad(1, block.data(), k_, offset, dataLength);
        if (rc == kOk && dataLength > kMaxDigestInfo) rc = kInputData;
        if (rc == kOk) rc = der::checkMd5DigestInfo(block.data() + offset, dataLength, digest);
        secureWipe(digest, sizeof digest);
        return rc;
    }

  private:
    // The cast relies on init having chosen digest_ for kMd5.
    Md5& md5() { return static_cast<Md5Method&>(*digest_).md5; }
    std::unique_ptr<MethodContext> digest_, rsa_;
    std::size_t k_ = 0;
};

int createSignatureHolder(const void*, std::unique_ptr<Holder>& out) {
    out = std::make_unique<SignatureHolderMd5Rsa>();
    return kOk;
}

}  // namespace
}  // namespace osv::kvx::toolkit

int InfoMD5WithRSA(const CryptoInfoDescriptor** d) {
    return osv::kvx::toolkit::algorithmInfo<osv::kvx::toolkit::createSignatureHolder>(d);
}
