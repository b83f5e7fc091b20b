#pragma once
// The regional date and time settings the formatters and parsers follow.
#include <functional>
#include <string>

#include "audit-log-library/trelmark.h"

namespace osv::trelmark {

// The [Intl] section of a profile, as two lookups with defaults.
struct IntlSection {
    std::function<int(const char* key, int fallback)> getInt;
    std::function<std::string(const char* key, const char* fallback)> getString;
};

// The block as [Intl] gives it: "iTime", "iTLZero", "iDate" (default 0) and
// "sTime", "s1159", "s2359", "sDate" (at most 4 bytes each).
DATETIME_INFO readRegionalSettings(const IntlSection& intl);

// The [Intl] section of this machine's Windows profile.
IntlSection systemIntlSection();

// The block in force: all zero until DateTimeInit (or a test) sets it.
DATETIME_INFO regionalSettings();
void setRegionalSettings(const DATETIME_INFO& info);

}  // namespace osv::trelmark
