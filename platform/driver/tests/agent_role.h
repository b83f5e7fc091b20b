#pragma once
// The tests' side of the agent: a driver client whose calls reach a driver
// core in the same process (or the real service), and helpers that take a
// request from a queue and answer it as the agent's worker threads do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/driver/driver_core.h"
#include "platform/driver/records.h"
#include "platform/driver/window_notifier.h"
#include "security-library/driver-client/driver_client.h"

namespace osv::driver::testing {

// Calls reach the core as if they came from process `pid`.
class CoreTransport : public DeviceTransport {
public:
    CoreTransport(DriverCore& core, pid_t pid) : core_(core), pid_(pid) {}
    std::unique_ptr<DeviceChannel> open(std::string_view) override { return std::make_unique<Channel>(core_, pid_); }

private:
    class Channel : public DeviceChannel {
    public:
        Channel(DriverCore& core, pid_t pid) : core_(core), pid_(pid) {}
        std::optional<IoReply> call(const IoRequest& request) override { return core_.handle(Caller{pid_}, request); }

    private:
        DriverCore& core_;
        pid_t pid_;
    };
    DriverCore& core_;
    pid_t pid_;
};

class FakeNotifier : public WindowNotifier {
public:
    void post(std::uint32_t window, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override {
        std::lock_guard lock(mutex_);
        posts_.push_back({window, message, wParam, lParam});
    }
    std::vector<WindowPost> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        posts_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<WindowPost> posts_;
};

}  // namespace osv::driver::testing

namespace osv::driver {
inline void PrintTo(const WindowPost& p, std::ostream* os) {
    *os << "{window " << p.window << ", message " << p.message << ", wParam " << p.wParam << "}";
}
}  // namespace osv::driver

namespace osv::driver::testing {

inline WindowPost command(std::uint32_t window, std::uint32_t id) { return {window, kWmCommand, id, 0}; }

// The four file queues, by their ready and completion calls.
struct FileQueue {
    int (DriverClient::*ready)(void*, std::uint32_t);
    int (DriverClient::*complete)(const void*, std::uint32_t);
};
inline const FileQueue kEncryptQueue{&DriverClient::readyToEncrypt, &DriverClient::encryptComplete};
inline const FileQueue kDecryptQueue{&DriverClient::readyToDecrypt, &DriverClient::decryptComplete};
inline const FileQueue kAccessQueue{&DriverClient::readyToACL, &DriverClient::aclComplete};
inline const FileQueue kFolderQueue{&DriverClient::readyToSecureDir, &DriverClient::dirComplete};

// Blocks until the queue hands out a request.
inline FileRequest take(DriverClient& agent, const FileQueue& q) {
    std::uint8_t record[kFileRequestSize] = {};
    EXPECT_EQ((agent.*q.ready)(record, sizeof record), kSkOk);
    return *FileRequest::decode(record, sizeof record);
}

inline void answer(DriverClient& agent, const FileQueue& q, FileRequest request, std::uint16_t status) {
    request.status = status;
    Bytes b = request.encode();
    EXPECT_EQ((agent.*q.complete)(b.data(), static_cast<std::uint32_t>(b.size())), kSkOk);
}

// Waits for a condition that another thread or process brings about.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline Bytes folderRecord(const std::string& first, const std::string& second = {}) {
    FolderRecord f;
    f.firstPath = first;
    f.secondPath = second;
    return f.encode();
}

}  // namespace osv::driver::testing
