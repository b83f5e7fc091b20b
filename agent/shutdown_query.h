#pragma once
// Whether the agent may end with the session: it waits for the daemon call
// and the checking to end, asks the user when files are still exposed
// (lock them all, or end now), and runs the full shutdown when the session
// may end. Waits keep the window thread's event loop running, so that
// commands sent to the agent meanwhile are answered.
#include <cstdint>
#include <functional>

namespace osv::korvid {

struct ShutdownQueryCalls {
    std::function<std::uint32_t()> agentStatus;
    // The end-of-session question: 0 no (or closed), 2 lock all, 1 end now.
    std::function<int()> askUser;
    std::function<void()> forceEncryptAll;
    // One second passes, with the event loop running.
    std::function<void()> waitOneSecond;
    std::function<void()> shutdownAgent;
    std::function<void(std::uint32_t id)> errorBox;
};

inline constexpr int kDialogNo = 0;
inline constexpr int kDialogEndNow = 1;
inline constexpr int kDialogLockAll = 2;

// 2 when the session may end (the agent has been shut down), 0 when the
// agent refuses. With `noDialog` nobody is asked.
int QueryAgentShutdown(const ShutdownQueryCalls& calls, bool noDialog);

// One second with the calling thread's Qt event loop running.
void waitOneSecondInLoop();

}  // namespace osv::korvid
