#pragma once
// The agent's process-wide flags back to their start values, so that a test
// sees nothing the one before it left.
#include "agent/agent_flags.h"

namespace osv::korvid::testing {

inline void resetAgentFlags() {
    AgentFlags& f = agentFlags();
    f.loggedOn = false;
    f.autoDecrypt = true;
    f.autoEncrypt = true;
    f.busy = 0;
    f.stopRequested = false;
    f.scanAborted = false;
    f.shutDown = false;
    f.daemonCall = false;
    f.verifyRequest = false;
    f.dialogOpen = false;
    f.verifyRunning = false;
    f.passRunning = false;
}

}  // namespace osv::korvid::testing
