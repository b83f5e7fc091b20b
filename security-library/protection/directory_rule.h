#pragma once
// Reading a folder's rule. The rule file is protected by the driver and kept
// read-only; a reader lifts both for the length of its read. Lifts are
// counted per process and path: only the first lift and the last restore
// reach the driver and the file, so two threads reading one rule never put
// its protection back under each other.
#include <string>

#include "security-library/kvx.h"

class CKVXKernel;
class CKVXLABEL;

namespace osv::kvx {

// The path of a folder's rule file.
std::string ruleFilePath(const std::string& folder);

// Holds the rule file's protection and read-only attribute lifted for its
// life.
class KVX_API RuleProtectionLift {
  public:
    explicit RuleProtectionLift(std::string path);
    ~RuleProtectionLift();
    RuleProtectionLift(const RuleProtectionLift&) = delete;
    RuleProtectionLift& operator=(const RuleProtectionLift&) = delete;

  private:
    std::string path_;
};

// The folder's rule into `label`, the protection lifted meanwhile: false when
// there is none or it cannot be read (a rule whose signer was deleted is
// read). The protected-file operations read rules through this.
bool readFolderRule(CKVXKernel& kernel, const std::string& folder, CKVXLABEL& label);

}  // namespace osv::kvx
