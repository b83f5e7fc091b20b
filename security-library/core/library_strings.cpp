/*
 * Builds one string table from the linked-in text on first use and returns that same table
 * afterwards.
 */
#include "security-library/core/library_strings.h"

#include <cstddef>
#include <string_view>

extern const char kvxStringsText[];
extern const std::size_t kvxStringsTextSize;

namespace osv::kvx {

const win::StringTable& libraryStrings() {
    static const win::StringTable table(std::string_view(kvxStringsText, kvxStringsTextSize));
    return table;
}

}  // namespace osv::kvx
