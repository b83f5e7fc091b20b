// KVXAuditAdd, InitializeAuditing, AuditConfigurationChange, PurgeTrelmark,
// FlushAuditBuffer and ShutdownAuditing.
#include "security-library/kernel/audit_client.h"

#include <memory>
#include <new>
#include <string>

#include "audit-log-library/trelmark.h"
#include "security-library/core/library_strings.h"
#include "security-library/kernel/agent_notification.h"
#include "security-library/kernel/audit_sink.h"
#include "security-library/kernel/boot_audit_file.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kernel/library_sections.h"
#include "security-library/kvx.h"

namespace osv::kvx {
namespace {

constexpr std::uint32_t kStringOn = 3207;
constexpr std::uint32_t kStringOff = 3208;

// A log object for one operation; null when it cannot be made.
std::unique_ptr<CTrelmark> temporaryLog() {
    try {
        return std::make_unique<CTrelmark>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Whether auditing is enabled in the workstation configuration; nullopt when
// the configuration cannot be read.
std::optional<bool> auditingConfigured() {
    tdKVXWSCONFIG cfg{};
    tdKVXVALIDATE status{};
    if (!KVXWSConfigGet(&cfg, &status)) return std::nullopt;
    const std::uint16_t auditing = cfg.auditing;
    return auditing != 0;
}

// Starting and stopping auditing for the whole workstation is the agent's, or
// a user's who holds the audit right; anyone else would switch the log off
// for every program. The control center's switch goes through
// AuditConfigurationChange, which follows the stored configuration.
bool mayStartOrStopAuditing(const CKVXKernel& kernel) {
    return isAgentProcess() || (kernel.LoggedOn && kernel.CurrentUser.HasRight(kRightClearAudit));
}

int shutdownAuditing() {
    if (auditActive()) {
        setAuditActive(0);
        if (auto log = temporaryLog()) log->StopAudit();
    }
    return 1;
}

}  // namespace

int addAuditEvent(std::uint16_t code, std::string_view text1, std::string_view text2, std::uint32_t value) {
    const std::string first(text1);
    const std::string second(text2);
    tagAuditEvent event{};
    event.code = static_cast<std::int16_t>(code);
    event.text1 = first.c_str();
    event.text2 = second.c_str();
    event.value = static_cast<std::int32_t>(value);
    tdKVXVALIDATE status{};
    return KVXAuditAdd(&event, &status);
}

}  // namespace osv::kvx

namespace kvx = osv::kvx;

extern "C" {

KVX_API int32_t KVXAuditAdd(tagAuditEvent* event, tdKVXVALIDATE* /*status*/) {
    return kvx::kernelCall(0, [&](CKVXKernel&) {
        if (!kvx::auditActive()) return 0;
        auto log = kvx::temporaryLog();
        return log ? log->AddRecord(event) : 0;
    });
}

KVX_API int32_t InitializeAuditing(void) {
    return kvx::kernelCall(0, [](CKVXKernel& kernel) {
        if (!kvx::mayStartOrStopAuditing(kernel)) return 0;
        kvx::setAuditActive(0);
        const std::optional<bool> enabled = kvx::auditingConfigured();
        if (!enabled) return 0;
        if (!*enabled) {
            // The boot lock's events are not wanted: they go.
            kvx::importBootAudit(false);
            return 1;
        }
        kvx::importBootAudit(true);
        auto log = kvx::temporaryLog();
        const int flag = log ? log->PrepareToAudit() : 0;
        kvx::setAuditActive(flag);
        return flag;
    });
}

KVX_API int32_t AuditConfigurationChange(void) {
    return kvx::kernelCall(0, [](CKVXKernel&) {
        const std::optional<bool> enabled = kvx::auditingConfigured();
        if (!enabled) return 0;
        const std::string on = kvx::libraryStrings().load(kvx::kStringOn);
        const std::string off = kvx::libraryStrings().load(kvx::kStringOff);
        if (!*enabled && kvx::auditActive()) {
            // The last event before the flag drops.
            kvx::addAuditEvent(kvx::kEventResetEnableAudit, off);
            kvx::shutdownAuditing();
            kvx::postAgentCommandAfterLock(kvx::AgentCommand::Audit);
            kvx::setAuditActive(0);
            return 0;
        }
        if (*enabled && !kvx::auditActive()) {
            auto log = kvx::temporaryLog();
            const int flag = log ? log->PrepareToAudit() : 0;
            kvx::setAuditActive(flag);
            // The first event after the flag rises.
            kvx::addAuditEvent(kvx::kEventResetEnableAudit, on);
            kvx::postAgentCommandAfterLock(kvx::AgentCommand::Audit);
            return flag;
        }
        return 0;
    });
}

KVX_API int32_t PurgeTrelmark(void) {
    return kvx::kernelCall(0, [](CKVXKernel& kernel) {
        // Clearing the log erases the evidence of what was done: only a user
        // holding the audit right may. The system's own purges (the
        // audit-collection agent's, after it has copied the log) go through
        // the audit log library directly and are not asked for a user.
        if (!kernel.LoggedOn || !kernel.CurrentUser.HasRight(kvx::kRightClearAudit)) return 0;
        if (!kvx::auditActive()) return 0;
        auto log = kvx::temporaryLog();
        return log ? log->PurgeFile() : 0;
    });
}

KVX_API int32_t FlushAuditBuffer(void) {
    return kvx::kernelCall(0, [](CKVXKernel&) {
        if (!kvx::auditActive()) return 0;
        auto log = kvx::temporaryLog();
        return log ? log->WriteFile() : 0;
    });
}

KVX_API int32_t ShutdownAuditing(void) {
    return kvx::kernelCall(1, [](CKVXKernel& kernel) {
        if (!kvx::mayStartOrStopAuditing(kernel)) return 0;
        return kvx::shutdownAuditing();
    });
}

}  // extern "C"
