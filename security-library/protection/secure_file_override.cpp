/*
 * Sets a path's override on construction and resets it on destruction, both from the guard's own
 * copy of the path.
 */
#include "security-library/protection/secure_file_override.h"

#include <utility>

#include "security-library/driver-client/sk_functions.h"

namespace osv::kvx {

FileOverrideGuard::FileOverrideGuard(std::string path) : path_(std::move(path)) {
    SKSetFileOverride(path_.c_str());
}

FileOverrideGuard::~FileOverrideGuard() {
    SKResetFileOverride(path_.c_str());
}

}  // namespace osv::kvx
