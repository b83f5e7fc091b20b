#include "agent/shutdown_query.h"

#include <QEventLoop>
#include <QTimer>

#include "agent/agent_flags.h"
#include "agent/agent_ids.h"
#include "agent/tray_state.h"

namespace osv::korvid {

namespace {
constexpr int kLockAllTries = 15;

// A driver that does not answer has nothing left to secure.
bool secured(std::uint32_t status) {
    return status == kStatusSecured || status == kStatusUnknown;
}
}  // namespace

std::uint32_t stopAndWaitForQuiet(const ShutdownQueryCalls& calls) {
    AgentFlags& flags = agentFlags();
    ++flags.busy;
    flags.stopRequested = true;
    // A flag left from an earlier stop would end the wait below before the
    // pass now running has seen this one.
    flags.scanAborted = false;
    while (flags.daemonCall) calls.waitOneSecond();
    std::uint32_t status = calls.agentStatus();
    while (status == kStatusChecking && !flags.scanAborted) {
        calls.waitOneSecond();
        status = calls.agentStatus();
    }
    return status;
}

void UninstallAgent(const ShutdownQueryCalls& calls) {
    stopAndWaitForQuiet(calls);
    calls.shutdownAgent();
}

int QueryAgentShutdown(const ShutdownQueryCalls& calls, bool noDialog) {
    AgentFlags& flags = agentFlags();
    if (flags.shutDown) return 2;
    const std::uint32_t status = stopAndWaitForQuiet(calls);
    if (!secured(status) && !noDialog) {
        switch (calls.askUser()) {
            case kDialogEndNow:
                break;
            case kDialogLockAll: {
                calls.forceEncryptAll();
                --flags.busy;
                std::uint32_t last = calls.agentStatus();
                for (int i = 1; i < kLockAllTries && !secured(last); ++i) {
                    calls.waitOneSecond();
                    last = calls.agentStatus();
                }
                if (!secured(last)) {
                    calls.errorBox(text::kCouldNotSecure);
                    flags.stopRequested = false;
                    flags.scanAborted = false;
                    return 0;
                }
                calls.shutdownAgent();
                return 2;
            }
            default:
                --flags.busy;
                flags.stopRequested = false;
                flags.scanAborted = false;
                return 0;
        }
    }
    // The busy count stays raised: nothing of the agent runs again.
    calls.shutdownAgent();
    return 2;
}

void waitOneSecondInLoop() {
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace osv::korvid
