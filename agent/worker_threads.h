#pragma once
// The threads that serve the driver: five wait inside a driver call for a
// request of their kind (decrypt, encrypt, access, folder, stream), one gives
// the driver its periodic turn (daemon) and one waits for verify requests.
// All are created behind a start gate and run only once released, in the
// order the start-up needs.
#include <functional>
#include <memory>

namespace osv::korvid {

class WorkerThreads {
  public:
    enum class Group { Serving, Verify };

    WorkerThreads();
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Creates every thread, each held at its gate. False when a thread could
    // not be created (those created are stopped again by stop()).
    bool create();
    // Lets the encrypt, decrypt, access, folder and stream threads run.
    void releaseServing();
    // Lets the verify thread run (it releases the daemon thread).
    void releaseVerify();
    // Stops the daemon and verify threads, then SKShutdown releases the
    // driver calls with quit requests, and every thread is joined, the
    // stream thread's too. Threads never released end at their gate.
    // False when a thread did not end within the time allowed (it is then
    // left running, detached, and the library must stay up). `whileWaiting`
    // runs every few tens of milliseconds while it waits (the window thread
    // keeps answering what is sent to it).
    bool stop(const std::function<void()>& whileWaiting = {});

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace osv::korvid
