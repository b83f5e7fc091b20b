// The toolkit's chooser: the methods an object may pick, in the order the
// walk tries them.
#include "security-library/core/toolkit/chooser_methods.h"

namespace {

using namespace osv::kvx::toolkit;

// The fields are the algorithm type, the direction, the key form and the creator. Entries with a
// null key form and kDirectionNone are for work that takes no key and has no direction.
constexpr CryptoMethodDescriptor kMd5{AlgorithmType::kMd5, kDirectionNone, nullptr, createMd5Method};
constexpr CryptoMethodDescriptor kMd5Random{AlgorithmType::kMd5Random, kDirectionNone, nullptr,
                                            createMd5RandomMethod};
constexpr CryptoMethodDescriptor kRsaKeyGen{AlgorithmType::kRsaKeyGen, kDirectionNone, nullptr,
                                            createRsaKeyGenMethod};
// Each direction has its own descriptor even where both share one creator, so a lookup by type and
// direction can tell them apart.
constexpr CryptoMethodDescriptor kRsaPublicEncrypt{AlgorithmType::kRsaPublic, kDirectionEncrypt,
                                                   KeyInfoRSAPublic, createRsaPublicMethod};
constexpr CryptoMethodDescriptor kRsaPublicDecrypt{AlgorithmType::kRsaPublic, kDirectionDecrypt,
                                                   KeyInfoRSAPublic, createRsaPublicMethod};
constexpr CryptoMethodDescriptor kRc4Encrypt{AlgorithmType::kRc4, kDirectionEncrypt, KeyInfoBytes,
                                             createRc4Method};
constexpr CryptoMethodDescriptor kRc4Decrypt{AlgorithmType::kRc4, kDirectionDecrypt, KeyInfoBytes,
                                             createRc4Method};
// Differs from the public pair in both type and key form, since the CRT needs the primes and their
// exponents.
constexpr CryptoMethodDescriptor kRsaPrivateEncrypt{AlgorithmType::kRsaPrivateCrt, kDirectionEncrypt,
                                                    KeyInfoRSAPrivate, createRsaPrivateMethod};
constexpr CryptoMethodDescriptor kRsaPrivateDecrypt{AlgorithmType::kRsaPrivateCrt, kDirectionDecrypt,
                                                    KeyInfoRSAPrivate, createRsaPrivateMethod};
// createDesCbcMethod casts the key form to ByteKeyForm and wants 8 bytes in it, so the key form
// named here must match that. It also turns the direction it is given into the order of the round
// keys.
constexpr CryptoMethodDescriptor kDesCbcEncrypt{AlgorithmType::kDesCbc, kDirectionEncrypt, KeyInfoDES,
                                                createDesCbcMethod};
constexpr CryptoMethodDescriptor kDesCbcDecrypt{AlgorithmType::kDesCbc, kDirectionDecrypt, KeyInfoDES,
                                                createDesCbcMethod};

}  // namespace

// The null entry ends the list, as the array carries no count, so new methods go before it. A
// descriptor that is defined above but not listed here cannot be found through this chooser. The
// entries point at constants with static lifetime, so the pointers stay valid while the program
// runs.
const CryptoMethodDescriptor* const CryptoChooser[] = {
    &kMd5,           &kMd5Random,  &kRsaKeyGen,         &kRsaPublicEncrypt,  &kRsaPublicDecrypt,
    &kRc4Encrypt,    &kRc4Decrypt, &kRsaPrivateEncrypt, &kRsaPrivateDecrypt, &kDesCbcEncrypt,
    &kDesCbcDecrypt, nullptr,
};
