/*
 * Supplies the two readers, one for numbers and one for strings, that fetch settings from the
 * "Intl" profile section.
 */
#include "audit-log-library/regional_settings.h"

#include "platform/win/profile.h"

namespace osv::trelmark {

IntlSection systemIntlSection() {
    return IntlSection{
        [](const char* key, int fallback) { return win::getProfileInt("Intl", key, fallback); },
        [](const char* key, const char* fallback) { return win::getProfileString("Intl", key, fallback); }};
}

}  // namespace osv::trelmark
