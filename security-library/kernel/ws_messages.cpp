// KVXWSMessageGet and KVXWSMessageSet: the six texts the logon screens show,
// kept as configuration text records and copied into the mini database's
// fixed block for the boot lock.
#include <algorithm>
#include <cstring>
#include <string>

#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/mini_database.h"
#include "security-library/kernel/ws_requests.h"

namespace osv::kvx {
namespace {

constexpr std::size_t kMessageTextRoom = 256;
// A text record holds at most this many bytes.
constexpr std::size_t kLongestMessage = 254;
constexpr std::uint16_t kEventResetLoginMessage = 65;

// Only the six logon texts: the configuration database keeps other records
// under other numbers (1 the configuration, 2000 the random seed), which a
// text must never replace.
void requireMessageNumber(std::int16_t number) {
    if (number < static_cast<std::int16_t>(kFirstLogonText) ||
        number > static_cast<std::int16_t>(kLastLogonText))
        raise(kBadArea);
}

}  // namespace

int GetMessage(CKVXKernel& kernel, tdKVXWSMESSAGE& message, tdKVXVALIDATE* status) {
    requireMessageNumber(message.number);
    if (!kernel.ConfigDb) raise(kNotOpen);
    std::string text;
    const int result = kernel.ConfigDb->GetText(text, static_cast<std::uint16_t>(message.number));
    message.length = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), INT16_MAX));
    if (text.size() >= kMessageTextRoom) {
        if (status) status->code = kBadArea;
        return 0;
    }
    std::memset(message.text, 0, sizeof message.text);
    std::memcpy(message.text, text.data(), text.size());
    return result;
}

int SetMessage(CKVXKernel& kernel, const tdKVXWSMESSAGE& message) {
    if (!kernel.CurrentUser.HasRight(kRightLogonMessage)) raise(kNoRights);
    requireMessageNumber(message.number);
    const char* end = static_cast<const char*>(std::memchr(message.text, 0, sizeof message.text));
    if (!end || static_cast<std::size_t>(end - message.text) > kLongestMessage) raise(kBadArea);
    if (!kernel.ConfigDb || !kernel.MiniDb) raise(kNotOpen);
    const std::string_view text(message.text, static_cast<std::size_t>(end - message.text));
    const int stored = kernel.ConfigDb->PutText(text, static_cast<std::uint16_t>(message.number));
    if (stored) {
        kernel.MiniDb->RefreshFixedBlock();
        if (message.number == static_cast<std::int16_t>(kFirstLogonText))
            kernel.Audit(kEventResetLoginMessage);
    }
    return stored;
}

}  // namespace osv::kvx

extern "C" KVX_API int32_t KVXWSMessageGet(tdKVXWSMESSAGE* message, tdKVXVALIDATE* status) {
    return osv::kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        if (!message) osv::kvx::raise(osv::kvx::kBadArea);
        return osv::kvx::GetMessage(kernel, *message, status);
    });
}

extern "C" KVX_API int32_t KVXWSMessageSet(tdKVXWSMESSAGE* message, tdKVXVALIDATE* status) {
    return osv::kvx::kernelExport(status, [&](CKVXKernel& kernel) {
        if (!message) osv::kvx::raise(osv::kvx::kBadArea);
        return osv::kvx::SetMessage(kernel, *message);
    });
}
