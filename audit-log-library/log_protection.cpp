#include "audit-log-library/log_protection.h"

#include <span>

#include "platform/win/text.h"
#include "security-library/driver-client/sk_functions.h"

namespace osv::trelmark {

namespace {

// The driver reads the path as a field of 261 bytes.
struct PathField {
    explicit PathField(const std::string& path) { win::copyToField(std::span<char>(bytes), path); }
    char bytes[261];
};

}  // namespace

void liftLogProtection(const std::string& path) {
    PathField field(path);
    SKOldDisableProtection(field.bytes);
}

void restoreLogProtection(const std::string& path) {
    PathField field(path);
    SKOldEnableProtection(field.bytes);
}

}  // namespace osv::trelmark
