/*
 * Turns a method id into its display name through the string table, 1002 giving string 1402.
 */
#include "security-library/core/cipher_methods.h"

#include "security-library/core/library_strings.h"

namespace osv::kvx {

std::string methodName(std::uint16_t method) {
    if (method < kFirstMethod || method > kLastMethod) return {};
    return libraryStrings().load(kMethodNameBase + (method - kFirstMethod));
}

}  // namespace osv::kvx
