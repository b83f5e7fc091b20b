#pragma once
// Helpers shared by the toolkit's tests: hex text, vector files, and OpenSSL
// with its legacy provider (DES and RC4) as the reference implementation.
#include <openssl/provider.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "security-library/core/toolkit/toolkit.h"

namespace osv::kvx::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes unhex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Lines of a vector file under the test data folder, without blank lines and
// '#' comments; each line split at tabs.
inline std::vector<std::vector<std::string>> vectorFile(const std::string& name) {
    std::ifstream in(std::string(OSV_TEST_DATA_DIR) + "/" + name);
    if (!in) throw std::runtime_error("missing vector file " + name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) fields.push_back(field);
        if (!line.empty() && line.back() == '\t') fields.emplace_back();
        rows.push_back(fields);
    }
    return rows;
}

// Loads OpenSSL's legacy provider (for DES and RC4) next to the default one,
// once per process.
inline void loadLegacyProvider() {
    struct Providers {
        OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        ~Providers() {
            if (legacy) OSSL_PROVIDER_unload(legacy);
            if (base) OSSL_PROVIDER_unload(base);
        }
    };
    static const Providers providers;
    if (!providers.legacy) throw std::runtime_error("OpenSSL legacy provider not available");
}

// Deterministic test bytes.
inline Bytes patternBytes(std::size_t n, std::uint32_t seed = 1) {
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
}

}  // namespace osv::kvx::testing
