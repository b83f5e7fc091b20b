#pragma once
// Holds the audit log mutex from a thread of the test, as the collection
// agent does while it copies the log, until released.
#include <atomic>
#include <chrono>
#include <thread>

#include "audit-log-library/shared_section.h"
#include "platform/win/named_mutex.h"

namespace osv::trelmark::testing {

class LogHolder {
  public:
    LogHolder()
        : thread_([this] {
              auto mutex = win::NamedMutex::openOrCreate(kLogMutexName);
              if (mutex.lock(std::chrono::milliseconds(0)) != win::LockResult::Acquired) {
                  failed_ = true;
                  return;
              }
              held_ = true;
              while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              mutex.unlock();
          }) {
        while (!held_ && !failed_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LogHolder() { release(); }
    LogHolder(const LogHolder&) = delete;
    LogHolder& operator=(const LogHolder&) = delete;

    bool held() const { return held_; }
    void release() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::atomic<bool> held_{false}, failed_{false}, release_{false};
    std::thread thread_;
};

}  // namespace osv::trelmark::testing
