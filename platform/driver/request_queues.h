#pragma once
// The driver's five request queues and the requests the agent holds. A
// request is queued, handed to one of the agent's waiting ready calls, and
// answered by the matching completion call, or dropped when the agent goes.
// The one who submitted it keeps it and waits for it to be answered or
// dropped; the queues only keep its place. Every request has a number that
// travels with it (in a file request's driver words, in front of a stream
// message), so an answer finds its request. A plain value, used under its
// owner's lock; the waiting is the owner's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/driver/records.h"

namespace osv::driver {

enum class Queue { kEncrypt, kDecrypt, kAccess, kFolder, kStream };
constexpr std::size_t kQueueCount = 5;

constexpr std::size_t queueIndex(Queue q) {
    return static_cast<std::size_t>(q);
}

struct DriverRequest {
    enum class State { kQueued, kWithAgent, kAnswered, kDropped };

    std::uint64_t id = 0;
    Queue queue = Queue::kEncrypt;
    std::string path;      // the file the request is about (encrypt, decrypt, file access)
    FileRequest record;    // file queues: as delivered
    StreamMessage stream;  // stream queue: as delivered
    State state = State::kQueued;
    FileRequest answer;
    StreamMessage streamAnswer;

    bool settled() const { return state == State::kAnswered || state == State::kDropped; }
};

class RequestQueues {
  public:
    using Counts = std::array<std::uint32_t, kQueueCount>;

    // A file request at the back of its queue; its number goes into the
    // record's driver words, its path is the record's first path.
    std::shared_ptr<DriverRequest> submit(Queue queue, FileRequest record);
    // A stream message at the back of the stream queue, numbered.
    std::shared_ptr<DriverRequest> submitStream(StreamMessage message);

    // The request next in line, or null when the queue is empty.
    std::shared_ptr<DriverRequest> next(Queue queue) const;
    // Takes the request next in line off its queue and gives it to the
    // agent; null when the queue is empty.
    std::shared_ptr<DriverRequest> handOut(Queue queue);
    // The request of that number the agent holds from that queue, or null.
    std::shared_ptr<DriverRequest> withAgent(std::uint64_t id, Queue queue) const;
    // The agent answered the request it held: it leaves the agent's hands.
    void answered(const std::shared_ptr<DriverRequest>& request);
    // Every request queued or with the agent, dropped and forgotten; each
    // is returned once, so the files they were about can be taken up again.
    std::vector<std::shared_ptr<DriverRequest>> dropAll();

    // The agent's ready calls waiting on a queue, counted for the status.
    void startWaiting(Queue queue) { ++waiting_[queueIndex(queue)]; }
    void stopWaiting(Queue queue) { --waiting_[queueIndex(queue)]; }

    Counts queued() const;
    const Counts& waiting() const { return waiting_; }
    std::size_t withAgentCount() const { return withAgent_.size(); }

  private:
    std::shared_ptr<DriverRequest> make(Queue queue);

    std::array<std::deque<std::shared_ptr<DriverRequest>>, kQueueCount> queues_;
    Counts waiting_{};
    std::map<std::uint64_t, std::shared_ptr<DriverRequest>> withAgent_;
    std::uint64_t nextId_ = 1;
};

}  // namespace osv::driver
