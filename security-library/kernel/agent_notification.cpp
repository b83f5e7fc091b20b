// The four registrations, the two notifications and the protected-folder
// command.
#include "security-library/kernel/agent_notification.h"

#include <optional>

#include "platform/win/messages.h"
#include "platform/win/single_instance.h"
#include "platform/win/window.h"
#include "security-library/kernel/kernel_export.h"
#include "security-library/kvx.h"

namespace osv::kvx {

// A lookup that throws counts as not being the agent, so mayStartOrStopAuditing then falls back on
// the logged-on user's audit right.
bool isAgentProcess() {
    try {
        return win::SingleInstance::heldHere("KORVID");
    } catch (...) {
        return false;
    }
}

namespace {

// Folds a lookup that throws into the same empty result as a missing registration, so the callers
// have one case to test and no exception leaves through them.
std::optional<AgentTarget> registeredTarget(AgentCommand command) {
    try {
        return agentTarget(command);
    } catch (...) {
        return std::nullopt;
    }
}

int prepareFor(AgentCommand command, std::uint32_t window, std::uint16_t id) {
    return kernelCall(0, [&](CKVXKernel&) {
        registerAgentCommand(command, window, id);
        return 1;
    });
}

// The post as the notification exports make it: the registration is read
// under the library's lock, the post goes out after it.
int notify(AgentCommand command) {
    // Declared outside the lambda so that the window and id outlive the locked call and can be
    // used for the post after it.
    std::optional<AgentTarget> target;
    if (!kernelCall(false, [&](CKVXKernel&) {
            target = registeredTarget(command);
            return true;
        }))
        return 0;
    if (!target) return 0;
    // A post only queues the message, so 1 does not mean that the agent has acted on it.
    return win::postMessage(target->window, win::kWmCommand, target->id, 0) ? 1 : 0;
}

}  // namespace

// Takes no lock and defers nothing: a caller that may hold the library's lock goes through
// postAgentCommandAfterLock instead.
int postAgentCommand(AgentCommand command) {
    const std::optional<AgentTarget> target = registeredTarget(command);
    if (!target) return 0;
    return win::postMessage(target->window, win::kWmCommand, target->id, 0) ? 1 : 0;
}

// The command is captured by value because the lambda can run after this function has returned.
// The registration is looked up when the lambda runs, and the result of the post is dropped.
void postAgentCommandAfterLock(AgentCommand command) {
    afterExportLock([command] { postAgentCommand(command); });
}

// With no registration nothing is sent, and the caller is not told.
void sendSecureDirCommandAfterLock() {
    afterExportLock([] {
        if (const std::optional<AgentTarget> target = registeredTarget(AgentCommand::SecureDir))
            win::sendMessage(target->window, win::kWmCommand, target->id, 0);
    });
}

}  // namespace osv::kvx

namespace kvx = osv::kvx;

extern "C" {

KVX_API int32_t PrepareForScreenLockChanges(uint32_t window, uint16_t id) {
    return kvx::prepareFor(kvx::AgentCommand::ScreenLock, window, id);
}

KVX_API int32_t PrepareForSecureDirChanges(uint32_t window, uint16_t id) {
    return kvx::prepareFor(kvx::AgentCommand::SecureDir, window, id);
}

KVX_API int32_t PrepareForAuditChanges(uint32_t window, uint16_t id) {
    return kvx::prepareFor(kvx::AgentCommand::Audit, window, id);
}

KVX_API int32_t PrepareForUninstall(uint32_t window, uint16_t id) {
    return kvx::prepareFor(kvx::AgentCommand::Uninstall, window, id);
}

KVX_API int32_t ScreenLockConfigurationChange(void) {
    return kvx::notify(kvx::AgentCommand::ScreenLock);
}

KVX_API int32_t ShutdownKorvidForUninstall(void) {
    return kvx::notify(kvx::AgentCommand::Uninstall);
}

}  // extern "C"
