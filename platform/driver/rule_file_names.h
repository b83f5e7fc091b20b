#pragma once
// A protected folder's rule file: a label without a body, in the folder
// itself, whose access list and cipher settings every file encrypted in the
// folder gets. It is never decrypted or encrypted as if it were data, so the
// driver lets it through untouched, and only its own paths are tracked.
#include <string_view>

namespace osv::driver {

// The rule file's name and its short (8.3) alias.
inline constexpr std::string_view kRuleFileName =
    "~ Files in this folder are automatically encrypted and decrypted.acl";
inline constexpr std::string_view kRuleFileShortName = "~FILES~1.ACL";

// Whether a file name is either name of a rule file, in any case.
bool isRuleFileName(std::string_view name);

// Whether the last component of a path names a rule file.
bool isRuleFile(std::string_view path);

}  // namespace osv::driver
