// The toolkit's operation calls (encrypt, decrypt, sign, verify, digest,
// random, key generation, base64): each checks the object, finds the holder
// of the family the call needs and hands the work to it.
#include <sys/random.h>

#include <cerrno>

#include "platform/win/secure_memory.h"
#include "security-library/core/toolkit/holder_families.h"
#include "security-library/core/toolkit/md5_random.h"

using namespace osv::kvx::toolkit;

namespace {

// The holder of family H behind an object: 516, 515 or 517 when there is none.
template <class H>
int holderOf(CryptoAlgorithmObject object, H*& out) {
    out = nullptr;
    // The handle is validated before any other member is read, because a caller may pass a pointer
    // to something else.
    if (!validObject(object)) return kBadAlgorithmObject;
    if (!object->info || !object->holder) return kNoAlgorithmInfo;
    // The cast is the family check: an object set up for MD5-with-RSA holds a SignatureHolder, so
    // asking it for a CipherHolder yields null and the call ends with kNotOffered.
    out = dynamic_cast<H*>(object->holder.get());
    return out ? kOk : kNotOffered;
}

// As holderOf, and the object must have been initialised.
template <class H>
int readyHolderOf(CryptoAlgorithmObject object, H*& out) {
    int rc = holderOf(object, out);
    // Tested only when the lookup succeeded, so a bad handle or a missing info type is reported in
    // preference to a missing init.
    if (rc == kOk && !object->initialised) rc = kNotInitialised;
    return rc;
}

// Initialises the holder of family H behind an object: the object counts as
// initialised only when the holder's init succeeded.
template <class H, class Init>
int initHolder(CryptoAlgorithmObject object, Init init) {
    H* holder;
    // A failed lookup returns before the flag is touched, so calling the init of the wrong family
    // leaves an already initialised object usable.
    if (int rc = holderOf(object, holder)) return rc;
    return guarded([&] {
        // Cleared before init runs, so that an init which throws, and is turned into an error code
        // by guarded, also leaves the object uninitialised. Otherwise a second init that failed
        // could leave the flag set from the first one.
        object->initialised = false;
        const int rc = init(*holder);
        object->initialised = rc == kOk;
        return rc;
    });
}

// Encryption and decryption share this path and differ only in the direction, which goes to the
// holder and is remembered there for the later update and final calls.
int cipherInit(CryptoAlgorithmObject object, int direction, CryptoKeyObject key, CryptoChooserList chooser,
               const CryptoSurrender* surrender) {
    return initHolder<CipherHolder>(object, [&](CipherHolder& holder) {
        const int rc = holder.init(direction, key, chooser, surrender);
        // Recorded only on success. After a failure the old direction remains, but it does no harm
        // because the initialised flag is then false and is tested first.
        if (rc == kOk) holder.direction = direction;
        return rc;
    });
}

// Does the checks common to both directions, in a fixed order: object, direction, random object,
// length pointer, input. The first failing one decides the code returned, and the holder is
// reached only when all have passed.
int cipherUpdate(CryptoAlgorithmObject object, int direction, unsigned char* output, unsigned int* outputLen,
                 unsigned int maxOutputLen, const unsigned char* input, unsigned int inputLen,
                 CryptoAlgorithmObject random, const CryptoSurrender* surrender) {
    CipherHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    // An object initialised for encryption counts as not initialised for decryption, and the
    // reverse.
    if (holder->direction != direction) return kNotInitialised;
    Md5Random* generator;
    // The random object is optional here. A null handle gives a null generator, which is passed on
    // so that the holder can decide whether it needs one; a handle that is given must be valid and
    // initialised.
    if (int rc = randomGenerator(random, generator)) return rc;
    if (!outputLen) return kOutputLength;
    *outputLen = 0;
    // Null input is accepted with a zero length, so an empty update is legal. The reported output
    // length is already zero by now, so this error leaves it at zero.
    if (!input && inputLen) return kInputData;
    // Holders allocate memory, for instance when they collect input, so their exceptions are
    // turned into return codes here and do not leave the toolkit call.
    return guarded([&] {
        return holder->update(output, outputLen, maxOutputLen, input, inputLen, generator, surrender);
    });
}

// Makes the same checks as cipherUpdate apart from the input. It leaves the initialised flag set,
// so whether the object can be used again after final is up to the holder: the RC4 holder refuses
// until the next init, while the PKCS #1 holder starts another block.
int cipherFinal(CryptoAlgorithmObject object, int direction, unsigned char* output, unsigned int* outputLen,
                unsigned int maxOutputLen, CryptoAlgorithmObject random, const CryptoSurrender* surrender) {
    CipherHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    if (holder->direction != direction) return kNotInitialised;
    Md5Random* generator;
    if (int rc = randomGenerator(random, generator)) return rc;
    if (!outputLen) return kOutputLength;
    *outputLen = 0;
    return guarded([&] { return holder->final(output, outputLen, maxOutputLen, generator, surrender); });
}

// Signing is passed as kDirectionEncrypt and verification as kDirectionDecrypt, so the signature
// calls use the same direction values as the ciphers.
int signatureInit(CryptoAlgorithmObject object, int direction, CryptoKeyObject key, CryptoChooserList chooser,
                  const CryptoSurrender* surrender) {
    return initHolder<SignatureHolder>(object, [&](SignatureHolder& holder) {
        const int rc = holder.init(direction, key, chooser, surrender);
        if (rc == kOk) holder.direction = direction;
        return rc;
    });
}

// Takes no random object and no output: the data only goes into the holder's running state, and
// the result appears in the final call.
int signatureUpdate(CryptoAlgorithmObject object, int direction, const unsigned char* data,
                    unsigned int dataLen) {
    SignatureHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    if (holder->direction != direction) return kNotInitialised;
    if (!data && dataLen) return kInputData;
    return guarded([&] { return holder->update(data, dataLen); });
}

}  // namespace

int CryptoEncryptInit(CryptoAlgorithmObject object, CryptoKeyObject key, CryptoChooserList chooser,
                      const CryptoSurrender* surrender) {
    return cipherInit(object, kDirectionEncrypt, key, chooser, surrender);
}

int CryptoDecryptInit(CryptoAlgorithmObject object, CryptoKeyObject key, CryptoChooserList chooser,
                      const CryptoSurrender* surrender) {
    return cipherInit(object, kDirectionDecrypt, key, chooser, surrender);
}

int CryptoEncryptUpdate(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                        unsigned int maxOutputLen, const unsigned char* input, unsigned int inputLen,
                        CryptoAlgorithmObject random, const CryptoSurrender* surrender) {
    return cipherUpdate(object, kDirectionEncrypt, output, outputLen, maxOutputLen, input, inputLen, random,
                        surrender);
}

int CryptoDecryptUpdate(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                        unsigned int maxOutputLen, const unsigned char* input, unsigned int inputLen,
                        CryptoAlgorithmObject random, const CryptoSurrender* surrender) {
    return cipherUpdate(object, kDirectionDecrypt, output, outputLen, maxOutputLen, input, inputLen, random,
                        surrender);
}

int CryptoEncryptFinal(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                       unsigned int maxOutputLen, CryptoAlgorithmObject random,
                       const CryptoSurrender* surrender) {
    return cipherFinal(object, kDirectionEncrypt, output, outputLen, maxOutputLen, random, surrender);
}

int CryptoDecryptFinal(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                       unsigned int maxOutputLen, CryptoAlgorithmObject random,
                       const CryptoSurrender* surrender) {
    return cipherFinal(object, kDirectionDecrypt, output, outputLen, maxOutputLen, random, surrender);
}

// A key that can give the private form is needed for an RSA signature, since the holder picks its
// method from the direction passed here.
int CryptoSignInit(CryptoAlgorithmObject object, CryptoKeyObject key, CryptoChooserList chooser,
                   const CryptoSurrender* surrender) {
    return signatureInit(object, kDirectionEncrypt, key, chooser, surrender);
}

int CryptoVerifyInit(CryptoAlgorithmObject object, CryptoKeyObject key, CryptoChooserList chooser,
                     const CryptoSurrender* surrender) {
    return signatureInit(object, kDirectionDecrypt, key, chooser, surrender);
}

// The surrender context is accepted but not passed on; the holder's update has no parameter for
// it.
int CryptoSignUpdate(CryptoAlgorithmObject object, const unsigned char* data, unsigned int dataLen,
                     const CryptoSurrender*) {
    return signatureUpdate(object, kDirectionEncrypt, data, dataLen);
}

int CryptoVerifyUpdate(CryptoAlgorithmObject object, const unsigned char* data, unsigned int dataLen,
                       const CryptoSurrender*) {
    return signatureUpdate(object, kDirectionDecrypt, data, dataLen);
}

// The signature is written in one piece. The length is set to zero before the holder runs, and the
// MD5-with-RSA holder sets it only on success, so a failed call reports no bytes.
int CryptoSignFinal(CryptoAlgorithmObject object, unsigned char* signature, unsigned int* signatureLen,
                    unsigned int maxSignatureLen, CryptoAlgorithmObject random,
                    const CryptoSurrender* surrender) {
    SignatureHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    // Keeps an object prepared with a public key for verification from being used to sign.
    if (holder->direction != kDirectionEncrypt) return kNotInitialised;
    Md5Random* generator;
    if (int rc = randomGenerator(random, generator)) return rc;
    if (!signatureLen) return kOutputLength;
    *signatureLen = 0;
    return guarded(
        [&] { return holder->signFinal(signature, signatureLen, maxSignatureLen, generator, surrender); });
}

// The result is the return code alone: kOk means that the signature matched, and every other value
// must be treated as a refusal, whether the cause was the signature or a bad argument.
int CryptoVerifyFinal(CryptoAlgorithmObject object, const unsigned char* signature, unsigned int signatureLen,
                      CryptoAlgorithmObject random, const CryptoSurrender* surrender) {
    SignatureHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    if (holder->direction != kDirectionDecrypt) return kNotInitialised;
    Md5Random* generator;
    if (int rc = randomGenerator(random, generator)) return rc;
    // A null signature with zero length passes this test and is left to the holder; the
    // MD5-with-RSA holder then rejects it because its length is not that of the modulus.
    if (!signature && signatureLen) return kInputData;
    return guarded([&] { return holder->verifyFinal(signature, signatureLen, generator, surrender); });
}

// A digest has neither key nor direction, so the chooser is all that the holder needs to find its
// method.
int CryptoDigestInit(CryptoAlgorithmObject object, CryptoChooserList chooser) {
    return initHolder<DigestHolder>(object, [&](DigestHolder& holder) { return holder.init(chooser); });
}

int CryptoDigestUpdate(CryptoAlgorithmObject object, const unsigned char* data, unsigned int dataLen) {
    DigestHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    if (!data && dataLen) return kInputData;
    return guarded([&] { return holder->update(data, dataLen); });
}

// maxDigestLen is handed to the holder, which knows the size of its digest; here only the length
// pointer is checked.
int CryptoDigestFinal(CryptoAlgorithmObject object, unsigned char* digest, unsigned int* digestLen,
                      unsigned int maxDigestLen) {
    DigestHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    if (!digestLen) return kOutputLength;
    *digestLen = 0;
    return guarded([&] { return holder->final(digest, digestLen, maxDigestLen); });
}

int CryptoRandomInit(CryptoAlgorithmObject object, CryptoChooserList chooser) {
    return initHolder<RandomHolder>(object, [&](RandomHolder& holder) { return holder.init(chooser); });
}

// Mixes caller-supplied bytes into the generator of an initialised random object. The work goes
// straight to the generator, with no error code of its own to return.
int CryptoRandomUpdate(CryptoAlgorithmObject object, const unsigned char* seed, unsigned int seedLen) {
    RandomHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    if (!seed && seedLen) return kInputData;
    holder->generator().seed(seed, seedLen);
    return kOk;
}

// A null output buffer is reported as kOutputLength, the code used for other output problems, and
// is accepted when count is zero.
int CryptoGenerateRandomBytes(CryptoAlgorithmObject object, unsigned char* output, unsigned int count) {
    RandomHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    if (!output && count) return kOutputLength;
    holder->generator().generate(output, count);
    return kOk;
}

// Seeds the generator with 32 bytes from the kernel. The seed is applied only once all 32 have
// arrived, so a failed call leaves the generator as it was.
int CryptoRandomUpdateFromSystem(CryptoAlgorithmObject object) {
    RandomHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    osv::kvx::SecureArray<32> entropy;
    std::size_t have = 0;
    // getrandom may deliver less than was asked for, so the loop goes on from the bytes already
    // held: if the first call gives 20, the next asks for 12 at offset 20. With flags 0 it can
    // block until the kernel's pool is ready.
    while (have < entropy->size()) {
        const ssize_t got = ::getrandom(entropy->data() + have, entropy->size() - have, 0);
        if (got < 0) {
            // A signal that interrupts the wait is no failure; the same request is made again.
            if (errno == EINTR) continue;
            return kInternal;
        }
        have += static_cast<std::size_t>(got);
    }
    holder->generator().seed(entropy->data(), entropy->size());
    return kOk;
}

int CryptoGenerateInit(CryptoAlgorithmObject object, CryptoChooserList chooser,
                       const CryptoSurrender* surrender) {
    return initHolder<KeyGenHolder>(object,
                                    [&](KeyGenHolder& holder) { return holder.init(chooser, surrender); });
}

// Both key objects must exist and be empty beforehand; the holder fills them with the two halves
// of the new pair.
int CryptoGenerateKeypair(CryptoAlgorithmObject object, CryptoKeyObject publicKey, CryptoKeyObject privateKey,
                          CryptoAlgorithmObject random, const CryptoSurrender* surrender) {
    KeyGenHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    Md5Random* generator;
    if (int rc = randomGenerator(random, generator)) return rc;
    if (!generator) return kBadRandomObject;  // key generation cannot go without one
    if (!validKey(publicKey) || !validKey(privateKey)) return kBadKeyObject;
    // A key object's first form is the key as it was set, so generation refuses to add to an
    // object that already holds one.
    if (!publicKey->forms.empty() || !privateKey->forms.empty()) return kKeyAlreadySet;
    return guarded([&] { return holder->generate(publicKey, privateKey, generator, surrender); });
}

namespace {

// Resetting a codec needs no chooser or key and returns no result, so once the holder is found the
// object is ready. No direction is stored, which is why encoding and decoding share this function.
int codecInit(CryptoAlgorithmObject object) {
    CodecHolder* holder;
    if (int rc = holderOf(object, holder)) return rc;
    holder->reset();
    object->initialised = true;
    return kOk;
}

// Wraps the four codec calls below: it finds the ready holder, zeroes the output length and runs
// the given call under guarded. The callers check their own input first, so null input with a
// length is reported even before a bad object.
template <class Call>
int codecCall(CryptoAlgorithmObject object, unsigned int* outputLen, Call&& call) {
    CodecHolder* holder;
    if (int rc = readyHolderOf(object, holder)) return rc;
    if (!outputLen) return kOutputLength;
    *outputLen = 0;
    return guarded([&] { return call(*holder); });
}

}  // namespace

int CryptoEncodeInit(CryptoAlgorithmObject object) {
    return codecInit(object);
}
int CryptoDecodeInit(CryptoAlgorithmObject object) {
    return codecInit(object);
}

int CryptoEncodeUpdate(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                       unsigned int maxOutputLen, const unsigned char* input, unsigned int inputLen) {
    if (!input && inputLen) return kInputData;
    return codecCall(object, outputLen, [&](CodecHolder& h) {
        return h.encodeUpdate(output, outputLen, maxOutputLen, input, inputLen);
    });
}

// Takes no input, but must be called to end the data, since base64 turns groups of three bytes
// into four characters and the last group may be incomplete.
int CryptoEncodeFinal(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                      unsigned int maxOutputLen) {
    return codecCall(object, outputLen,
                     [&](CodecHolder& h) { return h.encodeFinal(output, outputLen, maxOutputLen); });
}

int CryptoDecodeUpdate(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                       unsigned int maxOutputLen, const unsigned char* input, unsigned int inputLen) {
    if (!input && inputLen) return kInputData;
    return codecCall(object, outputLen, [&](CodecHolder& h) {
        return h.decodeUpdate(output, outputLen, maxOutputLen, input, inputLen);
    });
}

int CryptoDecodeFinal(CryptoAlgorithmObject object, unsigned char* output, unsigned int* outputLen,
                      unsigned int maxOutputLen) {
    return codecCall(object, outputLen,
                     [&](CodecHolder& h) { return h.decodeFinal(output, outputLen, maxOutputLen); });
}
