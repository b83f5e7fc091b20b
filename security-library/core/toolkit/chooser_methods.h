#pragma once
// The methods that the chooser's descriptors initialise, and their contexts.
#include <memory>

#include "security-library/core/toolkit/md5.h"
#include "security-library/core/toolkit/md5_random.h"
#include "security-library/core/toolkit/object_model.h"

namespace osv::kvx::toolkit {

using MethodCreate = int (*)(KeyForm* key, const void* parameter, int direction,
                             const CryptoSurrender* surrender, std::unique_ptr<MethodContext>& out);

struct Md5Method final : MethodContext {
    Md5 md5;
};

struct Md5RandomMethod final : MethodContext {
    Md5Random generator;
};

int createMd5Method(KeyForm*, const void*, int, const CryptoSurrender*, std::unique_ptr<MethodContext>& out);
int createMd5RandomMethod(KeyForm*, const void*, int, const CryptoSurrender*,
                          std::unique_ptr<MethodContext>& out);
// RSA key-pair generation; parameter: CryptoRSAKeyGenParams.
int createRsaKeyGenMethod(KeyForm*, const void* parameter, int direction, const CryptoSurrender*,
                          std::unique_ptr<MethodContext>& out);
// Raw RSA with the public key (form KeyInfoRSAPublic) or the private key with
// the CRT (form KeyInfoRSAPrivate).
int createRsaPublicMethod(KeyForm* key, const void*, int, const CryptoSurrender*,
                          std::unique_ptr<MethodContext>& out);
int createRsaPrivateMethod(KeyForm* key, const void*, int, const CryptoSurrender*,
                           std::unique_ptr<MethodContext>& out);
// RC4 (form KeyInfoBytes).
int createRc4Method(KeyForm* key, const void*, int, const CryptoSurrender*,
                    std::unique_ptr<MethodContext>& out);
// DES-CBC (form KeyInfoDES); parameter: DesCbcParameter.
int createDesCbcMethod(KeyForm* key, const void* parameter, int direction, const CryptoSurrender*,
                       std::unique_ptr<MethodContext>& out);

}  // namespace osv::kvx::toolkit
