#pragma once
// DES (FIPS 46) and its CBC mode (FIPS 81) as the chooser's DES-CBC method.
#include <cstddef>
#include <cstdint>

#include "security-library/core/toolkit/object_model.h"

namespace osv::kvx::toolkit {

// The 16 round keys, each as two words laid out for the round function.
struct DesKeySchedule {
    std::uint32_t k[32];
};

// Builds the schedule for enciphering, or for deciphering (keys reversed).
void desKeySchedule(const std::uint8_t key[8], bool decrypt, DesKeySchedule& schedule) noexcept;

// What the padding layer gives the DES-CBC method.
struct DesCbcParameter {
    const std::uint8_t* iv;  // 8 bytes
    int holdBack;            // decrypting: 0 = hold nothing, 1 = always hold the last block
};

// DES-CBC context: round keys, chaining value and up to 16 held bytes.
class DesCbcMethod final : public MethodContext {
  public:
    DesCbcMethod(const std::uint8_t key[8], bool encrypt, const DesCbcParameter& parameter) noexcept;
    ~DesCbcMethod() override;

    // Whole blocks of held plus new input (decrypting with hold-back: all but
    // the last block); the rest is held. Input and output may be the same
    // buffer only while nothing is held.
    int update(std::uint8_t* out, unsigned int* outLen, unsigned int room, const std::uint8_t* in,
               unsigned int inLen) noexcept;
    // Encrypting: nothing; held bytes are 525. Decrypting with hold-back: the
    // held block must be exactly 8 bytes (525) and is deciphered into out.
    int final(std::uint8_t* out, unsigned int* outLen, unsigned int room) noexcept;
    // The final of the hold-back mode in two steps, so that a layer above can
    // look at the last block before anything changes: the held block
    // deciphered (525 unless exactly 8 bytes are held), then its release.
    int peekHeldBlock(std::uint8_t block[8]) const noexcept;
    void releaseHeldBlock() noexcept;

  private:
    void run(const std::uint8_t* in, std::uint8_t* out) noexcept;

    DesKeySchedule schedule_;
    std::uint32_t chain_[2];
    std::uint8_t held_[16];
    unsigned int heldCount_;
    bool encrypt_;
    int holdBack_;
};

}  // namespace osv::kvx::toolkit
