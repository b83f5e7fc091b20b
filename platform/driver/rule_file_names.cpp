#include "platform/driver/rule_file_names.h"

#include "platform/driver/path_names.h"

namespace osv::driver {

bool isRuleFileName(std::string_view name) {
    return sameNameIgnoringCase(name, kRuleFileName) || sameNameIgnoringCase(name, kRuleFileShortName);
}

bool isRuleFile(std::string_view path) {
    return isRuleFileName(leafNameOf(path));
}

}  // namespace osv::driver
