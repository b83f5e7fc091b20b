/*
 * Carries a request through its life: submit and submitStream number it and append it to a queue,
 * handOut moves the front one into a map keyed by id, and answered or dropAll takes it out. One
 * counter numbers the requests of all queues, so an id alone finds an entry in the map. State
 * changes go with these moves, and holders of the shared_ptr see them.
 */
#include "platform/driver/request_queues.h"

namespace osv::driver {

std::shared_ptr<DriverRequest> RequestQueues::make(Queue queue) {
    auto request = std::make_shared<DriverRequest>();
    request->id = nextId_++;
    request->queue = queue;
    queues_[queueIndex(queue)].push_back(request);
    return request;
}

std::shared_ptr<DriverRequest> RequestQueues::submit(Queue queue, FileRequest record) {
    auto request = make(queue);
    // Path and id are copied first, because record is moved from below.
    request->path = record.firstPath;
    record.driverWords = request->id;
    request->record = std::move(record);
    return request;
}

std::shared_ptr<DriverRequest> RequestQueues::submitStream(StreamMessage message) {
    auto request = make(Queue::kStream);
    message.id = request->id;
    request->stream = std::move(message);
    return request;
}

std::shared_ptr<DriverRequest> RequestQueues::next(Queue queue) const {
    const auto& q = queues_[queueIndex(queue)];
    return q.empty() ? nullptr : q.front();
}

std::shared_ptr<DriverRequest> RequestQueues::handOut(Queue queue) {
    auto& q = queues_[queueIndex(queue)];
    if (q.empty()) return nullptr;
    auto request = q.front();
    q.pop_front();
    request->state = DriverRequest::State::kWithAgent;
    withAgent_[request->id] = request;
    return request;
}

std::shared_ptr<DriverRequest> RequestQueues::withAgent(std::uint64_t id, Queue queue) const {
    auto it = withAgent_.find(id);
    // An id handed out from kDecrypt gives null when asked for under kEncrypt.
    return it != withAgent_.end() && it->second->queue == queue ? it->second : nullptr;
}

void RequestQueues::answered(const std::shared_ptr<DriverRequest>& request) {
    withAgent_.erase(request->id);
    request->state = DriverRequest::State::kAnswered;
}

std::vector<std::shared_ptr<DriverRequest>> RequestQueues::dropAll() {
    std::vector<std::shared_ptr<DriverRequest>> dropped;
    for (auto& q : queues_) {
        dropped.insert(dropped.end(), q.begin(), q.end());
        q.clear();
    }
    // Queued requests come first, queue by queue, then the agent's in ascending id order.
    for (auto& [id, request] : withAgent_) dropped.push_back(request);
    withAgent_.clear();
    for (auto& request : dropped) request->state = DriverRequest::State::kDropped;
    return dropped;
}

RequestQueues::Counts RequestQueues::queued() const {
    Counts n{};
    for (std::size_t i = 0; i < kQueueCount; ++i) n[i] = static_cast<std::uint32_t>(queues_[i].size());
    return n;
}

}  // namespace osv::driver
