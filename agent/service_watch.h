#pragma once
// The driver service under a running agent. The service can end and be
// started again (a crash, an upgrade, its unit restarted) while the agent
// runs on; the new service knows nothing of the agent, its folders or the
// files it left decrypted. The agent looks every second with a call only
// its agent may make: when that fails the service is lost, and the agent
// connects again as soon as a service answers (then takes up its folders
// and what it left decrypted, as at start), or, when none answers within
// the allowed time or another agent took its place, protects what it can by
// itself and ends, so that its single-instance claim goes with it.
#include <chrono>
#include <functional>

namespace osv::korvid {

enum class ConnectAnswer { Connected, AnotherAgent, NoService };

struct ServiceWatchCalls {
    // The service still knows this process as its agent.
    std::function<bool()> stillAgent;
    // SKInitialize with the agent's window.
    std::function<ConnectAnswer()> connect;
    // Connected again: the folders, settings and decrypted files handed over.
    std::function<void()> takeUp;
    // Ends the agent; `serviceGone` when no service answered (the agent's own
    // files are then protected here), false when another agent took over.
    std::function<void(bool serviceGone)> giveUp;
};

class ServiceWatch {
  public:
    using Clock = std::chrono::steady_clock;
    enum class State { Connected, Lost, Ended };

    ServiceWatch(ServiceWatchCalls calls, Clock::duration allowed)
        : calls_(std::move(calls)), allowed_(allowed) {}

    // One look, at `now`.
    void tick(Clock::time_point now);
    State state() const { return state_; }

  private:
    ServiceWatchCalls calls_;
    Clock::duration allowed_;
    State state_ = State::Connected;
    Clock::time_point deadline_{};
};

}  // namespace osv::korvid
