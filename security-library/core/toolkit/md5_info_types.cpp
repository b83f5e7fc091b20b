// The MD5 and MD5-random info types: the digest and the random generator as
// toolkit objects, their holders and their methods.
#include <cstring>

#include "security-library/core/toolkit/chooser_methods.h"
#include "security-library/core/toolkit/holder_families.h"

namespace osv::kvx::toolkit {
namespace {

// Forwards the digest calls to the Md5 inside the method that the chooser supplied. A successful
// init must come first, because update and final use that method without a check.
class Md5DigestHolder final : public DigestHolder {
  public:
    int init(CryptoChooserList chooser) override {
        std::unique_ptr<MethodContext> context;
        const int rc =
            chooseMethod(chooser, AlgorithmType::kMd5, kDirectionNone, nullptr, nullptr, nullptr, context);
        // The method is replaced only on success, so a failed init leaves an earlier one and its
        // running digest in place.
        if (rc == kOk) method_ = std::move(context);
        return rc;
    }
    int update(const std::uint8_t* data, unsigned int length) override {
        md5().update(data, length);
        return kOk;
    }
    int final(std::uint8_t* out, unsigned int* outLen, unsigned int room) override {
        // Checked before the digest is closed, so after this error the caller can call final again
        // with enough room and lose nothing.
        if (room < kMd5DigestSize || !out) return kOutputLength;
        md5().final(out);
        *outLen = kMd5DigestSize;
        return kOk;
    }

  private:
    // The unchecked cast holds only while the method chosen for kMd5 is an Md5Method.
    Md5& md5() { return static_cast<Md5Method&>(*method_).md5; }
    std::unique_ptr<MethodContext> method_;
};

class Md5RandomHolder final : public RandomHolder {
  public:
    int init(CryptoChooserList chooser) override {
        std::unique_ptr<MethodContext> context;
        const int rc = chooseMethod(chooser, AlgorithmType::kMd5Random, kDirectionNone, nullptr, nullptr,
                                    nullptr, context);
        if (rc == kOk) method_ = std::move(context);
        return rc;
    }
    // The reference points into the current method. It needs an earlier successful init, and the
    // next successful one destroys the generator it refers to.
    Md5Random& generator() override { return static_cast<Md5RandomMethod&>(*method_).generator; }

  private:
    std::unique_ptr<MethodContext> method_;
};

int createMd5DigestHolder(const void*, std::unique_ptr<Holder>& out) {
    out = std::make_unique<Md5DigestHolder>();
    return kOk;
}

int createMd5RandomHolder(const void*, std::unique_ptr<Holder>& out) {
    out = std::make_unique<Md5RandomHolder>();
    return kOk;
}

}  // namespace

// MD5 is set up without a key, parameter or direction, so those arguments are ignored.
int createMd5Method(KeyForm*, const void*, int, const CryptoSurrender*, std::unique_ptr<MethodContext>& out) {
    out = std::make_unique<Md5Method>();
    return kOk;
}

int createMd5RandomMethod(KeyForm*, const void*, int, const CryptoSurrender*,
                          std::unique_ptr<MethodContext>& out) {
    out = std::make_unique<Md5RandomMethod>();
    return kOk;
}

}  // namespace osv::kvx::toolkit

int InfoMD5(const CryptoInfoDescriptor** d) {
    return osv::kvx::toolkit::algorithmInfo<osv::kvx::toolkit::createMd5DigestHolder>(d);
}
int InfoMD5Random(const CryptoInfoDescriptor** d) {
    return osv::kvx::toolkit::algorithmInfo<osv::kvx::toolkit::createMd5RandomHolder>(d);
}
