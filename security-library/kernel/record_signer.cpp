#include "security-library/kernel/record_signer.h"

#include <algorithm>
#include <span>

#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/user_database.h"

namespace osv::kvx {

std::string recordSignerName(CKVXKernel& kernel, const KVXDBSignatureBlock& block) {
    std::string name = win::readField(std::span<const std::uint8_t>(block.signerName));
    // Every record the system writes names its signer: one without is not
    // taken on trust.
    if (name.empty()) raise(kBadSignature);
    const bool carriesId =
        std::any_of(block.signerId.begin(), block.signerId.end(), [](std::uint8_t b) { return b != 0; });
    if (carriesId && kernel.UserDb) {
        std::string current;
        if (kernel.UserDb->FindNameById(block.signerId.data(), current) && !current.empty()) return current;
    }
    return name;
}

}  // namespace osv::kvx
