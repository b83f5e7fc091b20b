#pragma once
#include <string>

namespace osv::kvx {

// The text new file labels carry for readers without the system: the
// library's "LabelInfo" setting, or string 1503 when the setting is missing
// or cannot be read.
std::string labelInfoSetting();

}  // namespace osv::kvx
