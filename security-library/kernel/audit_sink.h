#pragma once
// The codes of the events the kernel adds, and the sink that tests put in
// place of the audit log: with a sink set, the kernel's audit helper hands
// each event to it instead of adding it to the log (KVXAuditAdd).
#include <cstdint>
#include <string>

namespace osv::kvx {

struct AuditEvent {
    std::uint16_t code = 0;
    std::string text1;
    std::string text2;
    std::uint32_t value = 0;
};

class AuditSink {
  public:
    virtual ~AuditSink() = default;
    virtual void Add(const AuditEvent& event) = 0;
};

// Event codes.
enum AuditEventCode : std::uint16_t {
    kEventResetScreenLockTime = 31,
    kEventResetMinPasswordLife = 33,
    kEventResetMaxPasswordLife = 34,
    kEventResetMinPasswordLength = 35,
    kEventResetMixedCase = 52,
    kEventResetNonAlpha = 53,
    kEventResetPasswordHistory = 55,
    kEventResetKeySize = 56,
    kEventResetCaseSensitivity = 61,
    kEventResetDirectAccess = 62,
    kEventResetEnableAudit = 64,
    kEventImportUser = 73,
    kEventExportUser = 74,
};

// The longest class name an import or export event carries.
constexpr std::size_t kAuditClassNameLength = 30;

}  // namespace osv::kvx
