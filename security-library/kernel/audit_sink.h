#pragma once
// Where the kernel's audit events go, and the codes of the events the user
// and configuration operations add. Until the audit client is in place the
// kernel hands each event to a sink: none by default (events are dropped),
// a recording one in tests.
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
    kEventImportUser = 73,
    kEventExportUser = 74,
};

// The longest class name an import or export event carries.
constexpr std::size_t kAuditClassNameLength = 30;

}  // namespace osv::kvx
