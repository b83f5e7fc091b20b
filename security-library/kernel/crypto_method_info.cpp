// The cipher methods as outside callers see them: a 64-byte record per
// method id 1000-1014 with its display name and flags. Only the two 40-bit
// methods are offered to callers.
#include <array>
#include <cstring>
#include <string>

#include "platform/win/byte_order.h"
#include "security-library/core/cipher_methods.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel_export.h"

namespace kvx = osv::kvx;

namespace {

constexpr std::uint16_t kFirstMethod = 1000;
constexpr std::uint16_t kLastMethod = 1014;

struct MethodRow {
    std::uint16_t block, stream, available, fourth, fifth;
};

constexpr std::array<MethodRow, kLastMethod - kFirstMethod + 1> kMethodRows = {{
    {0, 1, 0, 1, 1},  // 1000 file locking
    {1, 0, 0, 1, 1},  // 1001 DES CBC
    {0, 1, 0, 1, 1},  // 1002 RC4
    {0, 0, 0, 1, 1},  // 1003 RSA public key
    {0, 0, 0, 1, 1},  // 1004 RSA private key
    {1, 0, 0, 1, 1},  // 1005 RC5
    {1, 0, 0, 1, 1},  // 1006 Blowfish
    {0, 1, 0, 0, 1},  // 1007
    {1, 0, 0, 1, 1},  // 1008 triple DES
    {1, 0, 0, 1, 1},  // 1009
    {1, 0, 0, 1, 1},  // 1010 DES on a token
    {1, 0, 0, 1, 1},  // 1011 triple DES on a token
    {0, 1, 1, 1, 1},  // 1012 international RC4
    {1, 0, 1, 1, 1},  // 1013 international DES
    {1, 0, 0, 1, 1},  // 1014 Blowfish CBC
}};

void fillInfo(tdKVXMETHODINFO& info, std::uint16_t method) {
    std::memset(&info, 0, sizeof info);
    // Outside the table the name stays empty: the string table holds other
    // texts past the method names.
    const std::string name = kvx::methodName(method);
    std::memcpy(info.name, name.data(), std::min(name.size(), sizeof info.name - 1));
    if (method < kFirstMethod || method > kLastMethod) {
        info.methodId = kFirstMethod;
        return;
    }
    const MethodRow& row = kMethodRows[method - kFirstMethod];
    info.blockCipher = row.block;
    info.streamCipher = row.stream;
    info.available = row.available;
    info.flag4 = row.fourth;
    info.flag5 = row.fifth;
    info.methodId = method;
}

}  // namespace

extern "C" {

KVX_API int32_t KVXMethodInfo(tdKVXMETHODINFO* info, uint16_t method, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel&) {
        if (!info) kvx::raise(kvx::kBadArea);
        fillInfo(*info, method);
        return 1;
    });
}

KVX_API int32_t KVXMethodCount(uint16_t* count, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel&) {
        if (!count) kvx::raise(kvx::kBadArea);
        *count = 0;
        for (const MethodRow& row : kMethodRows)
            if (row.available) ++*count;
        return 1;
    });
}

KVX_API int32_t KVXMethodList(void* output, uint16_t size, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel&) {
        if (!output) kvx::raise(kvx::kBadArea);
        auto* out = static_cast<std::uint8_t*>(output);
        std::memset(out, 0, size);
        std::size_t used = 0;
        for (std::uint16_t method = kFirstMethod; method <= kLastMethod; ++method) {
            tdKVXMETHODINFO info;
            fillInfo(info, method);
            if (!info.available) continue;
            // Records already copied stay.
            if (used + sizeof info > size) kvx::raise(kvx::kBadArea);
            std::memcpy(out + used, &info, sizeof info);
            used += sizeof info;
        }
        return 1;
    });
}

}  // extern "C"
