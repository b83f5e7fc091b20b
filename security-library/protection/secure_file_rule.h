#pragma once
// The folder rule the protected-file operations encrypt under: the label kept
// in the folder's rule file, read by its long name with its protection lifted
// (directory_rule.h).
#include <string>

class CKVXKernel;
class CKVXLABEL;

namespace osv::kvx {

// Reads the rule of `folder` into `label`: false when the folder has none or
// it cannot be read.
bool readDirectoryRule(CKVXKernel& kernel, const std::string& folder, CKVXLABEL& label);

// Makes a rule's label the label of one file: the current user added when
// the rule does not list him, and a new file key and IV wrapped for every
// entry, also under a rule stored keyed (3201): files that shared a key
// would share a keystream. Throws CKVXException.
void applyRuleToFile(CKVXKernel& kernel, CKVXLABEL& label);

}  // namespace osv::kvx
