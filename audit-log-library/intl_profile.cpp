#include "audit-log-library/regional_settings.h"

namespace osv::trelmark {

IntlSection systemIntlSection() {
    // Until the profile layer is in place every key takes its default.
    return IntlSection{[](const char*, int fallback) { return fallback; },
                       [](const char*, const char* fallback) { return std::string(fallback); }};
}

}  // namespace osv::trelmark
