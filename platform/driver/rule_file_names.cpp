/*
 * Compares a bare name, or a path's last component, with both fixed rule file names, ignoring
 * letter case.
 */
#include "platform/driver/rule_file_names.h"

#include "platform/driver/path_names.h"
#include "platform/win/text.h"

namespace osv::driver {

bool isRuleFileName(std::string_view name) {
    return win::equalsNoCase(name, kRuleFileName) || win::equalsNoCase(name, kRuleFileShortName);
}

bool isRuleFile(std::string_view path) {
    return isRuleFileName(leafNameOf(path));
}

}  // namespace osv::driver
