#pragma once
#include "platform/win/string_table.h"

namespace osv::kvx {

// The security library's string table: status texts (2000 + code), value-class
// names (3000 + class) and the other texts other modules load from it.
const win::StringTable& libraryStrings();

}  // namespace osv::kvx
