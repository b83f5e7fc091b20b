/*
 * Stands in for the device behind the client, so tests can script its behaviour and inspect what
 * was sent. FakeTransport passes each open to a shared FakeDriver, which hands out channels that
 * record requests and fetch answers from it. One mutex guards the driver's state. Channels refer
 * to the driver without owning it, so it must outlive them.
 */
#pragma once
// A driver that lives in the test: it records every control call, answers
// through a function the test sets, and can be absent, refuse one device
// name, or break its connections.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "security-library/driver-client/device_transport.h"

namespace osv::driver::testing {

class FakeDriver {
  public:
    using Answer = std::function<IoReply(const IoRequest&)>;

    // Affects later opens only; channels already open keep answering until breakConnections is
    // called.
    void setPresent(bool present) {
        std::lock_guard lock(mutex_);
        present_ = present;
    }
    void setOnlyDevice(std::string name) {
        std::lock_guard lock(mutex_);
        onlyDevice_ = std::move(name);
    }
    // Every open connection fails its next call.
    void breakConnections() {
        std::lock_guard lock(mutex_);
        // Channels opened at generation 0 fail once this becomes 1, while a channel opened
        // afterwards carries 1 and works.
        ++breakGeneration_;
    }
    void setAnswer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

    int openAttempts() const {
        std::lock_guard lock(mutex_);
        return openAttempts_;
    }
    int opens() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(openedNames_.size());
    }
    std::vector<std::string> openedNames() const {
        std::lock_guard lock(mutex_);
        return openedNames_;
    }
    std::vector<IoRequest> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Needs at least one recorded call, as back() on an empty vector is undefined.
    IoRequest lastCall() const {
        std::lock_guard lock(mutex_);
        return calls_.back();
    }

    std::unique_ptr<DeviceChannel> open(std::string_view name);

  private:
    class Channel;
    friend class Channel;

    mutable std::mutex mutex_;
    bool present_ = false;
    std::string onlyDevice_;
    int breakGeneration_ = 0;
    int openAttempts_ = 0;
    std::vector<std::string> openedNames_;
    std::vector<IoRequest> calls_;
    Answer answer_;
};

class FakeDriver::Channel : public DeviceChannel {
  public:
    Channel(FakeDriver& driver, int generation) : driver_(driver), generation_(generation) {}

    std::optional<IoReply> call(const IoRequest& request) override {
        Answer answer;
        {
            std::lock_guard lock(driver_.mutex_);
            // A broken channel returns before recording, so the failed call does not appear in
            // calls().
            if (generation_ != driver_.breakGeneration_) return std::nullopt;
            driver_.calls_.push_back(request);
            // Copied so that setAnswer can replace the function while an earlier answer is still
            // running.
            answer = driver_.answer_;
        }
        // Outside the lock: an answer may block, like a "ready" call does.
        if (!answer) return IoReply{true, 0, {}, {}};
        return answer(request);
    }

  private:
    FakeDriver& driver_;
    int generation_;
};

inline std::unique_ptr<DeviceChannel> FakeDriver::open(std::string_view name) {
    std::lock_guard lock(mutex_);
    // Counted before the checks: one refused open and one successful open give openAttempts() 2
    // and opens() 1.
    ++openAttempts_;
    // An empty onlyDevice_ lets every name through.
    if (!present_ || (!onlyDevice_.empty() && name != onlyDevice_)) return nullptr;
    openedNames_.emplace_back(name);
    return std::make_unique<Channel>(*this, breakGeneration_);
}

class FakeTransport : public DeviceTransport {
  public:
    explicit FakeTransport(std::shared_ptr<FakeDriver> driver) : driver_(std::move(driver)) {}
    std::unique_ptr<DeviceChannel> open(std::string_view name) override { return driver_->open(name); }

  private:
    std::shared_ptr<FakeDriver> driver_;
};

}  // namespace osv::driver::testing
