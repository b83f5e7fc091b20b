#pragma once
// Two rewrites that stand for encryption and decryption in the tests of the
// crash-safe rewrite: a marker line and every byte XORed, in 4096-byte chunks
// through the I/O seam, so that a kill or a failed write can land anywhere.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "security-library/protection/secure_file_io.h"
#include "security-library/protection/secure_file_names.h"
#include "security-library/protection/secure_file_rewrite.h"

namespace osv::kvx::testing {

inline const std::string kToyMarker = "SEALED\n";

inline std::string toySeal(const std::string& plain) {
    std::string out = kToyMarker;
    for (char c : plain) out.push_back(static_cast<char>(c ^ 0x5A));
    return out;
}

// Copies the source from `from` into the temporary after `prefix`, XORing
// every byte; `perChunk` (may be empty) is asked after each chunk and stops
// the copy with its code when that is not kSecureOk.
inline std::uint16_t toyCopy(int source, off_t from, int target, const std::string& prefix,
                             const std::function<std::uint16_t()>& perChunk) {
    off_t out = 0;
    if (!prefix.empty()) {
        if (!writeAllAt(target, reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size(), 0))
            return kSecureFailed;
        out = static_cast<off_t>(prefix.size());
    }
    std::vector<std::uint8_t> chunk(4096);
    for (off_t in = from;;) {
        const ssize_t n = readUpTo(source, chunk.data(), chunk.size(), in);
        if (n < 0) return kSecureFailed;
        if (n == 0) return kSecureOk;
        for (ssize_t i = 0; i < n; ++i) chunk[static_cast<std::size_t>(i)] ^= 0x5A;
        if (!writeAllAt(target, chunk.data(), static_cast<std::size_t>(n), out)) return kSecureFailed;
        in += n;
        out += n;
        if (perChunk)
            if (const std::uint16_t code = perChunk(); code != kSecureOk) return code;
    }
}

inline RewriteRequest toySealRequest(const std::string& path, std::function<std::uint16_t()> perChunk = {}) {
    RewriteRequest r;
    r.path = path;
    r.temporaryPrefix = kEncryptTemporaryPrefix;
    r.wipeOldContent = true;
    r.writeContent = [perChunk](int source, const struct stat&, int target) {
        return toyCopy(source, 0, target, kToyMarker, perChunk);
    };
    return r;
}

inline RewriteRequest toyOpenRequest(const std::string& path, std::function<std::uint16_t()> perChunk = {}) {
    RewriteRequest r;
    r.path = path;
    r.temporaryPrefix = kDecryptTemporaryPrefix;
    r.writeContent = [perChunk](int source, const struct stat&, int target) {
        return toyCopy(source, static_cast<off_t>(kToyMarker.size()), target, {}, perChunk);
    };
    return r;
}

}  // namespace osv::kvx::testing
