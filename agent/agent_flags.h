#pragma once
// The agent's process-wide flags, shared by the window thread and the worker
// threads. Each is atomic: the daemon thread sets its call flag and then
// tests the busy count, while a pass raises the busy count and then tests
// the call flag, so the two never both go ahead.
#include <atomic>

namespace osv::korvid {

struct AgentFlags {
    std::atomic<bool> loggedOn{false};
    std::atomic<bool> autoDecrypt{true};
    std::atomic<bool> autoEncrypt{true};
    std::atomic<int> busy{0};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> scanAborted{false};
    std::atomic<bool> shutDown{false};
    std::atomic<bool> daemonCall{false};
    std::atomic<bool> verifyRequest{false};
    // The end-of-session question is on screen: no lock may cover it.
    std::atomic<bool> dialogOpen{false};
    // Crash recovery or a verify pass runs (the agent's status reads 3).
    std::atomic<bool> verifyRunning{false};
    // A verify pass runs: a second one returns at once.
    std::atomic<bool> passRunning{false};
};

AgentFlags& agentFlags();

}  // namespace osv::korvid
