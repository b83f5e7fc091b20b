// The five request queues: order, numbering, answers finding their request,
// and everything dropped when the agent goes.
#include "platform/driver/request_queues.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace osv::driver {
namespace {

using State = DriverRequest::State;

// The stream queue is left out because its requests carry a StreamMessage and enter through
// submitStream.
const Queue kFileQueues[] = {Queue::kEncrypt, Queue::kDecrypt, Queue::kAccess, Queue::kFolder};

FileRequest about(const std::string& path) {
    FileRequest r;
    r.firstPath = path;
    r.driverWords = 0xDEADBEEF;  // whatever comes in is replaced by the number
    return r;
}

TEST(RequestQueues, EachQueueHandsOutInTheOrderSubmitted) {
    RequestQueues queues;
    // Collected over all the queues, so that two queues numbering on their own would show up as a
    // collision.
    std::set<std::uint64_t> numbers;
    for (Queue q : kFileQueues) {
        SCOPED_TRACE(queueIndex(q));
        auto first = queues.submit(q, about("/a"));
        auto second = queues.submit(q, about("/b"));
        EXPECT_EQ(first->queue, q);
        EXPECT_EQ(first->path, "/a");
        EXPECT_EQ(first->state, State::kQueued);
        EXPECT_EQ(first->record.driverWords, first->id) << "the number travels in the driver words";
        numbers.insert({first->id, second->id});
        // next only looks at the front request; handOut takes it off the queue and marks it as
        // held by the agent.
        EXPECT_EQ(queues.next(q), first) << "next is not taken";
        EXPECT_EQ(queues.handOut(q), first);
        EXPECT_EQ(first->state, State::kWithAgent);
        EXPECT_EQ(queues.handOut(q), second);
        EXPECT_EQ(queues.handOut(q), nullptr);
        EXPECT_EQ(queues.next(q), nullptr);
    }
    EXPECT_EQ(numbers.size(), 2 * std::size(kFileQueues)) << "every request has its own number";
    EXPECT_EQ(queues.handOut(Queue::kStream), nullptr) << "the queues are apart";
    // Handing out moves a request from the queue to the agent's side, where it counts until it is
    // answered or dropped.
    EXPECT_EQ(queues.withAgentCount(), 2 * std::size(kFileQueues));
}

TEST(RequestQueues, AnAnswerFindsOnlyARequestTheAgentHoldsFromThatQueue) {
    RequestQueues queues;
    auto held = queues.submit(Queue::kDecrypt, about("/held"));
    auto queued = queues.submit(Queue::kAccess, about("/queued"));
    // Only the decrypt request goes to the agent; the access request stays queued, so its correct
    // number and queue still find nothing.
    queues.handOut(Queue::kDecrypt);
    struct Case {
        std::uint64_t id;
        Queue queue;
        bool found;
    };
    // A match needs the number, the queue and the held state together. The queue is part of it so
    // that one queue's completion call cannot settle another queue's request.
    const Case cases[] = {
        {held->id, Queue::kDecrypt, true},
        {held->id, Queue::kEncrypt, false},   // another queue's completion call
        {queued->id, Queue::kAccess, false},  // never handed out
        {queued->id + 100, Queue::kAccess, false},
        {0, Queue::kDecrypt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(queues.withAgent(c.id, c.queue) != nullptr, c.found);
    }
    queues.answered(held);
    EXPECT_EQ(held->state, State::kAnswered);
    EXPECT_TRUE(held->settled());
    EXPECT_EQ(queues.withAgent(held->id, Queue::kDecrypt), nullptr) << "a second answer is a stray";
    EXPECT_EQ(queues.withAgentCount(), 0u);
}

TEST(RequestQueues, StreamMessagesAreNumberedToo) {
    RequestQueues queues;
    auto file = queues.submit(Queue::kEncrypt, about("/a"));
    StreamMessage m;
    // A number chosen by the caller, to be replaced by the queue's own in the message as well as
    // in the request.
    m.id = 77;
    m.record.code = stream_code::kStart;
    auto stream = queues.submitStream(m);
    EXPECT_EQ(stream->queue, Queue::kStream);
    EXPECT_NE(stream->id, file->id);
    EXPECT_EQ(stream->stream.id, stream->id);
    EXPECT_EQ(stream->stream.record.code, stream_code::kStart);
    EXPECT_EQ(queues.handOut(Queue::kStream), stream);
    EXPECT_EQ(queues.withAgent(stream->id, Queue::kStream), stream);
}

TEST(RequestQueues, DroppingEndsEveryRequestQueuedOrHeldOnce) {
    RequestQueues queues;
    // One request for each situation at the drop: answered, held by the agent, still queued as a
    // file request, and queued as a stream message.
    auto answered = queues.submit(Queue::kEncrypt, about("/answered"));
    auto held = queues.submit(Queue::kEncrypt, about("/held"));
    auto queued = queues.submit(Queue::kFolder, about("/queued"));
    auto stream = queues.submitStream({});
    // Two calls, because requests leave in order: the first takes the one answered below, the
    // second the one that stays held.
    queues.handOut(Queue::kEncrypt);
    queues.handOut(Queue::kEncrypt);
    queues.answered(answered);
    // Counts a waiting caller on a queue that has no request at all, so dropping requests must
    // leave this count alone.
    queues.startWaiting(Queue::kDecrypt);

    auto dropped = queues.dropAll();
    // Compared as sets, so the order of dropping is left open. A set would hide a request returned
    // twice, which the size check after it catches.
    EXPECT_EQ(std::set(dropped.begin(), dropped.end()), (std::set{held, queued, stream}));
    EXPECT_EQ(dropped.size(), 3u);
    for (const auto& r : dropped) EXPECT_EQ(r->state, State::kDropped);
    EXPECT_EQ(answered->state, State::kAnswered) << "an answered request stays answered";
    EXPECT_EQ(queues.queued(), RequestQueues::Counts{});
    EXPECT_EQ(queues.withAgentCount(), 0u);
    EXPECT_TRUE(queues.dropAll().empty());
    // Counts are listed in queue order: encrypt, decrypt, access, folder, stream. The 1 in second
    // place is the caller registered on the decrypt queue.
    EXPECT_EQ(queues.waiting(), (RequestQueues::Counts{0, 1, 0, 0, 0})) << "the callers still wait";
}

TEST(RequestQueues, CountsQueuedAndWaitingPerQueue) {
    RequestQueues queues;
    queues.submit(Queue::kDecrypt, about("/a"));
    queues.submit(Queue::kDecrypt, about("/b"));
    queues.submit(Queue::kFolder, about("/c"));
    queues.submitStream({});
    EXPECT_EQ(queues.queued(), (RequestQueues::Counts{0, 2, 0, 1, 1}));
    // Waiting callers are counted apart from queued requests: the encrypt queue is empty here, and
    // two starts less one stop leave 1.
    queues.startWaiting(Queue::kEncrypt);
    queues.startWaiting(Queue::kEncrypt);
    queues.startWaiting(Queue::kStream);
    queues.stopWaiting(Queue::kEncrypt);
    EXPECT_EQ(queues.waiting(), (RequestQueues::Counts{1, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace osv::driver
