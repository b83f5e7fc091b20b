#include "security-library/protection/directory_rule.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/driver/rule_file_names.h"
#include "platform/win/attributes.h"
#include "platform/win/path_join.h"
#include "security-library/core/status.h"
#include "security-library/driver-client/sk_functions.h"
#include "security-library/protection/korvid.h"
#include "security-library/protection/label.h"

namespace osv::kvx {
namespace {

// How many readers of this process hold each rule file lifted.
struct Lifts {
    std::mutex mutex;
    std::map<std::string, int> count;
};

Lifts& lifts() {
    static Lifts* all = new Lifts;  // lives as long as any thread of the process
    return *all;
}

}  // namespace

std::string ruleFilePath(const std::string& folder) {
    return win::joinPath(folder, driver::kRuleFileName);
}

RuleProtectionLift::RuleProtectionLift(std::string path) : path_(std::move(path)) {
    Lifts& all = lifts();
    std::lock_guard lock(all.mutex);
    if (all.count[path_]++ > 0) return;
    // The driver lets this process at the file, then the file lets it write
    // (a rule is read through a descriptor opened for both).
    SKOldDisableProtection(path_.c_str());
    try {
        win::setReadOnly(path_, false);
    } catch (...) {
        // No file: nothing to lift; the read fails and says so.
    }
}

RuleProtectionLift::~RuleProtectionLift() {
    Lifts& all = lifts();
    std::lock_guard lock(all.mutex);
    auto it = all.count.find(path_);
    if (it == all.count.end() || --it->second > 0) return;
    all.count.erase(it);
    try {
        win::setReadOnly(path_, true);
    } catch (...) {
    }
    SKOldEnableProtection(path_.c_str());
}

bool readFolderRule(CKVXKernel& kernel, const std::string& folder, CKVXLABEL& label) {
    const std::string path = ruleFilePath(folder);
    RuleProtectionLift lift(path);
    try {
        label.Read(kernel, path);
        return true;
    } catch (const CKVXException& e) {
        // A rule whose signer was deleted still rules the folder; any other
        // signature failure is a rule nobody may trust.
        return e.code == kBadSignature && e.reason == 2009;
    }
}

}  // namespace osv::kvx

int KORVID_ReadDirectoryRule(const char* folder, tdKVXFILE* label) {
    if (folder == nullptr || label == nullptr) return 0;
    const std::string path = osv::kvx::ruleFilePath(folder);
    label->label = nullptr;
    label->fileHandle = -1;
    if (path.size() >= sizeof label->name) return 0;
    std::memcpy(label->name, path.c_str(), path.size() + 1);
    tdKVXVALIDATE status{};
    if (!KVXLabelConstructor(label, &status)) return 0;
    bool accepted;
    {
        osv::kvx::RuleProtectionLift lift(path);
        accepted = KVXLabelRead(label, &status) == 1 ||
                   (status.code == osv::kvx::kBadSignature && status.reason == 2009);
    }
    if (!accepted) KVXLabelDestructor(label, &status);
    return accepted ? 1 : 0;
}
