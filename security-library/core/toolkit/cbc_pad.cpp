// The padded CBC layer: an 8-byte IV given at set-info time, PKCS #5 padding
// (P bytes of value P, 1 <= P <= 8) over the chooser's CBC method. Triple DES
// and RC5 have the layer but no method, so their init finds none (545).
#include <cstring>

#include "security-library/core/toolkit/chooser_methods.h"
#include "security-library/core/toolkit/des.h"
#include "security-library/core/toolkit/holder_families.h"

namespace osv::kvx::toolkit {
namespace {

constexpr unsigned int kBlock = 8;

// Sits between the holder interface and a DesCbcMethod: init picks the method, update streams
// through it, and final adds or checks the padding. A successful init must come before update and
// final, since both dereference method_ without a test.
class PaddedCbcHolder final : public CipherHolder {
  public:
    PaddedCbcHolder(AlgorithmType type, const std::uint8_t* iv) : type_(type) {
        // Reads exactly 8 bytes, so the caller must supply at least that many. The copy lets a
        // later init start again from the same IV.
        std::memcpy(iv_, iv, kBlock);
    }
    ~PaddedCbcHolder() override { secureWipe(iv_, sizeof iv_); }

    int init(int dir, CryptoKeyObject key, CryptoChooserList chooser,
             const CryptoSurrender* surrender) override {
        // A holdBack of 1 makes decryption keep its last whole block back, so that final can check
        // the padding before that block's plaintext is handed out.
        const DesCbcParameter parameter{iv_, dir == kDirectionDecrypt ? 1 : 0};
        std::unique_ptr<MethodContext> context;
        const int rc = chooseMethod(chooser, type_, dir, key, &parameter, surrender, context);
        if (rc != kOk) return rc;
        // Replaced only after chooseMethod succeeds, so a failed init leaves the earlier method
        // and count in place.
        method_ = std::move(context);
        count_ = 0;
        return kOk;
    }

    int update(std::uint8_t* out, unsigned int* outLen, unsigned int room, const std::uint8_t* in,
               unsigned int inLen, Md5Random*, const CryptoSurrender*) override {
        const int rc = cbc().update(out, outLen, room, in, inLen);
        // Input counts only when the method took it. Should the 32-bit sum wrap, the remainder
        // stays right because 2^32 is a multiple of 8.
        if (rc == kOk) count_ = (count_ + inLen) % kBlock;
        return rc;
    }

    int final(std::uint8_t* out, unsigned int* outLen, unsigned int room, Md5Random*,
              const CryptoSurrender*) override {
        return direction == kDirectionEncrypt ? encryptFinal(out, outLen, room)
                                              : decryptFinal(out, outLen, room);
    }

  private:
    // The cast is unchecked: a method chosen for this holder's type has to be a DesCbcMethod, as
    // createDesCbcMethod makes.
    DesCbcMethod& cbc() { return static_cast<DesCbcMethod&>(*method_); }

    int encryptFinal(std::uint8_t* out, unsigned int* outLen, unsigned int room) {
        // Ranges from 1 to 8. With 13 bytes of input count_ is 5 and three bytes of value 3
        // follow; with 16 it is 0 and a whole block of eights follows, so the reader can always
        // find a pad.
        const unsigned int pad = kBlock - count_;
        std::uint8_t padding[kBlock];
        std::memset(padding, static_cast<int>(pad), pad);
        unsigned int written = 0;
        // The padding completes the held block, so this writes 8 bytes. With less room it fails
        // before changing any state, and final can be called again with a larger buffer.
        int rc = cbc().update(out, &written, room, padding, pad);
        secureWipe(padding, sizeof padding);
        if (rc != kOk) return rc;
        count_ = 0;
        unsigned int rest = 0;
        // Nothing is held by now, so this succeeds without setting rest, which is why rest starts
        // at 0.
        rc = cbc().final(out + written, &rest, room - written);
        *outLen = written + rest;
        return rc;
    }

    int decryptFinal(std::uint8_t* out, unsigned int* outLen, unsigned int room) {
        // Nothing changes unless the padding is good and the data fits.
        std::uint8_t block[kBlock];
        // Decrypts the held block without using it up. It fails unless exactly 8 bytes are held,
        // which catches empty ciphertext and lengths that are no multiple of 8.
        int rc = cbc().peekHeldBlock(block);
        if (rc == kOk) {
            const unsigned int pad = block[kBlock - 1];
            bool good = pad >= 1 && pad <= kBlock;
            // Compares the last pad bytes, going backwards. A block ending in 07 03 03 03 has a
            // pad of 3 and yields 5 data bytes.
            for (unsigned int k = 0; good && k < pad; ++k) good = block[kBlock - 1 - k] == pad;
            if (!good) {
                rc = kInputData;
            } else if (room < kBlock - pad || (!out && pad != kBlock)) {
                // The block stays held, so the caller can repeat the call with enough room.
                rc = kOutputLength;
            } else {
                std::memcpy(out, block, kBlock - pad);
                *outLen = kBlock - pad;
                // Must come after the copy succeeds, because it discards the held ciphertext and
                // moves the chain on.
                cbc().releaseHeldBlock();
            }
        }
        secureWipe(block, sizeof block);
        return rc;
    }

    AlgorithmType type_;
    std::uint8_t iv_[kBlock];
    // Input length modulo 8 since init or the last encryptFinal; only encryptFinal uses it to size
    // the pad.
    unsigned int count_ = 0;
    std::unique_ptr<MethodContext> method_;
};

int createDesCbcPad(const void* parameter, std::unique_ptr<Holder>& out) {
    if (!parameter) return kAlgorithmParameter;
    out = std::make_unique<PaddedCbcHolder>(AlgorithmType::kDesCbc,
                                            static_cast<const std::uint8_t*>(parameter));
    return kOk;
}

int createTripleDesCbcPad(const void* parameter, std::unique_ptr<Holder>& out) {
    if (!parameter) return kAlgorithmParameter;
    out = std::make_unique<PaddedCbcHolder>(AlgorithmType::kTripleDesCbc,
                                            static_cast<const std::uint8_t*>(parameter));
    return kOk;
}

int createRc5CbcPad(const void* parameter, std::unique_ptr<Holder>& out) {
    const auto* p = static_cast<const CryptoRC5CBCParams*>(parameter);
    // Version and rounds are checked here but not kept; only the IV goes into the holder.
    if (!p || !p->iv || p->version > 16 || p->rounds >= 256 || p->wordSizeInBits != 32)
        return kAlgorithmParameter;
    out = std::make_unique<PaddedCbcHolder>(AlgorithmType::kRc5Cbc, p->iv);
    return kOk;
}

}  // namespace
}  // namespace osv::kvx::toolkit

// The creator is a template argument, so each of these three entry points differs only in the
// function it binds.
int InfoDESCBCPad(const CryptoInfoDescriptor** d) {
    return osv::kvx::toolkit::algorithmInfo<osv::kvx::toolkit::createDesCbcPad>(d);
}
int InfoTripleDESCBCPad(const CryptoInfoDescriptor** d) {
    return osv::kvx::toolkit::algorithmInfo<osv::kvx::toolkit::createTripleDesCbcPad>(d);
}
int InfoRC5CBCPad(const CryptoInfoDescriptor** d) {
    return osv::kvx::toolkit::algorithmInfo<osv::kvx::toolkit::createRc5CbcPad>(d);
}
