// The exported one-time-password functions.
#include <cstring>
#include <span>
#include <string_view>

#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/otp.h"

namespace kvx = osv::kvx;

namespace {

// Texts from callers are read up to their zero, but never further than any
// text of this library can reach.
constexpr std::size_t kLongestText = 4096;

std::string_view callerText(const char* text) {
    return {text, strnlen(text, kLongestText)};
}

}  // namespace

extern "C" {

KVX_API int32_t KVXOTPChallengeWrite(const char* userName, char* text, void* /*unused*/, uint16_t area,
                                     tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        if (!userName || !text) kvx::raise(kvx::kBadArea);
        kvx::WriteChallenge(kernel, callerText(userName), std::span<char>(text, KVX_OTP_CHALLENGE_TEXT_SIZE),
                            area);
        return 1;
    });
}

KVX_API int32_t KVXOTPChallengeRead(const char* userName, const char* challenge, uint16_t room,
                                    char* response, void* /*unused*/, tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        if (!userName || !challenge || !response) kvx::raise(kvx::kBadArea);
        // The name only has to be a user name; the current user answers.
        CKVXUSERNAME name;
        name.Set(callerText(userName));
        kvx::ReadChallenge(kernel, callerText(challenge), room,
                           std::span<char>(response, KVX_OTP_RESPONSE_TEXT_SIZE));
        return 1;
    });
}

KVX_API int32_t KVXOTPResponseWrite(void* /*unused*/, void* /*unused*/, tdKVXVALIDATE* /*status*/) {
    return 1;
}

KVX_API int32_t KVXOTPResponseRead(const char* userName, const char* response, uint16_t room,
                                   tdKVXVALIDATE* status) {
    return kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        if (!userName || !response) kvx::raise(kvx::kBadArea);
        kvx::ReadResponse(kernel, callerText(userName), callerText(response), room);
        return 1;
    });
}

}  // extern "C"
