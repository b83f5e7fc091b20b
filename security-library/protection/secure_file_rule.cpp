#include "security-library/protection/secure_file_rule.h"

#include <atomic>

#include "platform/driver/rule_file_names.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/protection/label.h"

namespace osv::kvx {

namespace {

bool readRuleFile(CKVXKernel& kernel, const std::string& folder, CKVXLABEL& label) {
    const std::string path = (folder == "/" ? "/" : folder + "/") + std::string(driver::kRuleFileName);
    try {
        label.Read(kernel, path);
        return true;
    } catch (const CKVXException& e) {
        // A rule whose signer was deleted still rules the folder.
        return e.code == kBadSignature && e.reason == 2009;
    }
}

std::atomic<DirectoryRuleReader> gReader{nullptr};

}  // namespace

bool readDirectoryRule(CKVXKernel& kernel, const std::string& folder, CKVXLABEL& label) {
    DirectoryRuleReader reader = gReader.load();
    return (reader ? reader : &readRuleFile)(kernel, folder, label);
}

DirectoryRuleReader setDirectoryRuleReader(DirectoryRuleReader reader) {
    return gReader.exchange(reader);
}

void applyRuleToFile(CKVXKernel& kernel, CKVXLABEL& label) {
    const tdKVXUUID& me = kernel.CurrentUser.Id.Get();
    try {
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
