/*
 * Hands rule reading on to readFolderRule, and turns a rule's label into one file's: the user's
 * entry first, then the new key, so that it is wrapped for him too.
 */
#include "security-library/protection/secure_file_rule.h"

#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/protection/directory_rule.h"
#include "security-library/protection/label.h"

namespace osv::kvx {

bool readDirectoryRule(CKVXKernel& kernel, const std::string& folder, CKVXLABEL& label) {
    return readFolderRule(kernel, folder, label);
}

void applyRuleToFile(CKVXKernel& kernel, CKVXLABEL& label) {
    const tdKVXUUID& me = kernel.CurrentUser.Id.Get();
    try {
        // Called only for its throw, which means the user has no entry yet.
        label.AccessList.Find(me);
    } catch (const CKVXException&) {
        label.UserAddUuid(kernel, me);
    }
    if (label.LabelType.Get() == label::kTypeKeyed)
        label.ResetKey(kernel);
    else
        label.SetType(kernel, label::kTypeKeyed);
}

}  // namespace osv::kvx
