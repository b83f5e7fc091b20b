#include "security-library/core/label_info_setting.h"

#include <optional>

#include "security-library/core/library_strings.h"
#include "security-library/core/value_classes.h"

namespace osv::kvx {

namespace {

// The stored "LabelInfo" value. The library's settings are not kept in the
// registry yet, so the value counts as missing and the default text applies.
std::optional<std::string> readLabelInfoValue() {
    return std::nullopt;
}

}  // namespace

std::string labelInfoSetting() {
    if (auto value = readLabelInfoValue()) return *value;
    return libraryStrings().load(kLabelInfoDefaultString);
}

}  // namespace osv::kvx
