/*
 * Sets the abstract interfaces through which the toolkit's calls reach an algorithm, one class for
 * each family of operation. Work on a holder starts with init, or reset for a codec, goes on
 * through the update calls where the family has them, and ends in a final or generate call.
 * Methods that produce bytes take the buffer, a place for the length written and the room
 * available. The template at the end ties a function that creates such a holder to the descriptor
 * an info type hands out.
 */
#pragma once
// The holder families behind the toolkit's calls. An algorithm info type
// builds one holder; a call that its family does not offer is 517.
#include <cstdint>

#include "security-library/core/toolkit/object_model.h"

namespace osv::kvx::toolkit {

class CipherHolder : public Holder {
  public:
    virtual int init(int direction, CryptoKeyObject key, CryptoChooserList chooser,
                     const CryptoSurrender* surrender) = 0;
    virtual int update(std::uint8_t* out, unsigned int* outLen, unsigned int room, const std::uint8_t* in,
                       unsigned int inLen, Md5Random* random, const CryptoSurrender* surrender) = 0;
    virtual int final(std::uint8_t* out, unsigned int* outLen, unsigned int room, Md5Random* random,
                      const CryptoSurrender* surrender) = 0;
    // Starts as kDirectionNone, so a holder with no successful init can be told from one that is
    // set up.
    int direction = kDirectionNone;  // of the last successful init
};

class DigestHolder : public Holder {
  public:
    virtual int init(CryptoChooserList chooser) = 0;
    virtual int update(const std::uint8_t* data, unsigned int length) = 0;
    virtual int final(std::uint8_t* out, unsigned int* outLen, unsigned int room) = 0;
};

class RandomHolder : public Holder {
  public:
    virtual int init(CryptoChooserList chooser) = 0;
    virtual Md5Random& generator() = 0;
};

class SignatureHolder : public Holder {
  public:
    virtual int init(int direction, CryptoKeyObject key, CryptoChooserList chooser,
                     const CryptoSurrender* surrender) = 0;
    virtual int update(const std::uint8_t* data, unsigned int length) = 0;
    virtual int signFinal(std::uint8_t* out, unsigned int* outLen, unsigned int room, Md5Random* random,
                          const CryptoSurrender* surrender) = 0;
    // The signature is input here, so the outcome can only be reported through the return code.
    virtual int verifyFinal(const std::uint8_t* signature, unsigned int length, Md5Random* random,
                            const CryptoSurrender* surrender) = 0;
    int direction = kDirectionNone;
};

class KeyGenHolder : public Holder {
  public:
    virtual int init(CryptoChooserList chooser, const CryptoSurrender* surrender) = 0;
    virtual int generate(CryptoKeyObject publicKey, CryptoKeyObject privateKey, Md5Random* random,
                         const CryptoSurrender* surrender) = 0;
};

class CodecHolder : public Holder {
  public:
    // Takes no direction: one codec holder offers both encoding and decoding.
    virtual void reset() = 0;
    virtual int encodeUpdate(std::uint8_t* out, unsigned int* outLen, unsigned int room,
                             const std::uint8_t* in, unsigned int inLen) = 0;
    virtual int encodeFinal(std::uint8_t* out, unsigned int* outLen, unsigned int room) = 0;
    virtual int decodeUpdate(std::uint8_t* out, unsigned int* outLen, unsigned int room,
                             const std::uint8_t* in, unsigned int inLen) = 0;
    virtual int decodeFinal(std::uint8_t* out, unsigned int* outLen, unsigned int room) = 0;
};

// Builds an algorithm info descriptor from a holder-creating function.
template <int (*Create)(const void*, std::unique_ptr<Holder>&)>
int algorithmInfo(const CryptoInfoDescriptor** descriptor) {
    // Static storage gives one descriptor per Create function, and the pointer handed out stays
    // valid after the call returns.
    static constexpr CryptoInfoDescriptor kDescriptor{Create, nullptr, nullptr};
    // A null descriptor is accepted; the caller then learns only the kind of info type from the
    // return value.
    if (descriptor) *descriptor = &kDescriptor;
    return CryptoInfoDescriptor::kAlgorithm;
}

}  // namespace osv::kvx::toolkit
