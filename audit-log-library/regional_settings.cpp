/*
 * Builds a settings block through two lookup functions and keeps one block for the process behind
 * a mutex. Reading does not store: the caller passes the result to the setter. Blocks go in and
 * out as whole copies under the lock, so a reader cannot see one half changed.
 */
#include "audit-log-library/regional_settings.h"

#include <cstring>
#include <mutex>

#include "platform/win/text.h"

namespace osv::trelmark {

namespace {

std::mutex gLock;
DATETIME_INFO gInfo{};

void copyField(char (&field)[5], const std::string& text) {
    win::copyToField(std::span<char>(field), text);
}

}  // namespace

DATETIME_INFO readRegionalSettings(const IntlSection& intl) {
    DATETIME_INFO info{};
    // A nonzero number counts as on, so 2 is stored as 1.
    info.clock24 = intl.getInt("iTime", 0) != 0 ? 1 : 0;
    copyField(info.timeSep, intl.getString("sTime", ":"));
    copyField(info.amSuffix, intl.getString("s1159", "am"));
    copyField(info.pmSuffix, intl.getString("s2359", "pm"));
    info.leadingZero = intl.getInt("iTLZero", 0) != 0 ? 1 : 0;
    info.dateOrder = static_cast<std::uint8_t>(intl.getInt("iDate", 0));
    copyField(info.dateSep, intl.getString("sDate", "/"));
    return info;
}

DATETIME_INFO regionalSettings() {
    std::lock_guard guard(gLock);
    return gInfo;
}

void setRegionalSettings(const DATETIME_INFO& info) {
    std::lock_guard guard(gLock);
    gInfo = info;
}

}  // namespace osv::trelmark
