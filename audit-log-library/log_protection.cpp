/*
 * Copies a log path into the fixed field the driver reads and hands it to the driver's disable or
 * enable call. One process-wide atomic flag, once set, makes both calls return before the path is
 * touched, and nothing here clears it again.
 */
#include "audit-log-library/log_protection.h"

#include <atomic>
#include <span>

#include "platform/win/text.h"
#include "security-library/driver-client/sk_functions.h"

namespace osv::trelmark {

namespace {

std::atomic<bool> gForgone{false};

// The driver reads the path as a field of 261 bytes.
struct PathField {
    explicit PathField(const std::string& path) { win::copyToField(std::span<char>(bytes), path); }
    char bytes[261];
};

}  // namespace

void liftLogProtection(const std::string& path) {
    if (gForgone.load()) return;
    PathField field(path);
    SKOldDisableProtection(field.bytes);
}

void restoreLogProtection(const std::string& path) {
    if (gForgone.load()) return;
    PathField field(path);
    SKOldEnableProtection(field.bytes);
}

void forgoLogProtection() {
    gForgone.store(true);
}

}  // namespace osv::trelmark
