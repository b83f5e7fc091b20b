#include "security-library/protection/secure_file_body.h"

#include "platform/win/secure_memory.h"
#include "security-library/core/status.h"
#include "security-library/protection/secure_file_io.h"
#include "security-library/protection/secure_file_rewrite.h"

namespace osv::kvx {

namespace {

// Ends a request that stopped early, so that its objects are freed; what it
// produces is dropped.
void abandon(KernelCrypto& crypto, tdKVXCRYPT& rq, win::SecureBytes& scratch) {
    rq.output = scratch.data();
    rq.outputRoom = static_cast<std::uint16_t>(scratch.size());
    try {
        crypto.CryptoFinal(&rq);
    } catch (const CKVXException&) {
    }
    win::secureWipe(scratch.data(), scratch.size());
}

}  // namespace

std::uint16_t cipherBody(KernelCrypto& crypto, int source, off_t from, int target, off_t at,
                         const BodyCipher& cipher, const ChunkProgress& progress, std::uint64_t doneFrom) {
    win::SecureBytes input(kBodyChunk);
    win::SecureBytes output(kBodyOutputRoom);
    win::SecureBytes keys(cipher.keys.begin(), cipher.keys.end());
    tdKVXCRYPT rq{};
    rq.method = cipher.method;
    rq.direction = cipher.encrypt ? 1 : 0;
    rq.key = keys.data();
    rq.keyLength = 16;
    rq.iv = keys.data() + 16;
    rq.ivLength = 16;
    try {
        crypto.CryptoInit(&rq);
    } catch (const CKVXException&) {
        return kSecureFailed;
    }
    std::uint64_t done = doneFrom;
    for (off_t in = from;;) {
        const ssize_t n = readUpTo(source, input.data(), input.size(), in);
        if (n < 0) {
            abandon(crypto, rq, output);
            return kSecureFailed;
        }
        if (n == 0) break;
        rq.input = input.data();
        rq.inputLength = static_cast<std::uint16_t>(n);
        rq.output = output.data();
        rq.outputRoom = static_cast<std::uint16_t>(output.size());
        try {
            crypto.CryptoUpdate(&rq);
        } catch (const CKVXException&) {
            abandon(crypto, rq, output);
            return kSecureFailed;
        }
        if (!writeAllAt(target, output.data(), rq.outputProduced, at)) {
            abandon(crypto, rq, output);
            return kSecureFailed;
        }
        at += rq.outputProduced;
        in += n;
        done += static_cast<std::uint64_t>(n);
        if (progress && !progress(done)) {
            abandon(crypto, rq, output);
            return kSecureFailed;
        }
    }
    rq.output = output.data();
    rq.outputRoom = static_cast<std::uint16_t>(output.size());
    try {
        crypto.CryptoFinal(&rq);
    } catch (const CKVXException&) {
        return kSecureFailed;
    }
    return writeAllAt(target, output.data(), rq.outputProduced, at) ? kSecureOk : kSecureFailed;
}

}  // namespace osv::kvx
