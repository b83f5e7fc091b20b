#include "agent/shutdown_query.h"

#include <QEventLoop>
#include <QTimer>

#include "agent/agent_flags.h"
#include "agent/tray_state.h"

namespace osv::korvid {

namespace {
constexpr std::uint32_t kCouldNotSecure = 637;
constexpr int kLockAllTries = 15;

// A driver that does not answer has nothing left to secure.
bool secured(std::uint32_t status) {
    return status == kStatusSecured || status == kStatusUnknown;
}
}  // namespace

int QueryAgentShutdown(const ShutdownQueryCalls& calls, bool noDialog) {
    AgentFlags& flags = agentFlags();
    if (flags.shutDown) return 2;
    ++flags.busy;
    flags.stopRequested = true;
    flags.scanAborted = false;
    while (flags.daemonCall) calls.waitOneSecond();
    std::uint32_t status = calls.agentStatus();
    while (status == kStatusChecking && !flags.scanAborted) {
        calls.waitOneSecond();
        status = calls.agentStatus();
    }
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
                    calls.errorBox(kCouldNotSecure);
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
