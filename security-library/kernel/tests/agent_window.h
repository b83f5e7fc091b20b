#pragma once
// An agent's window for the tests: on a thread of its own, it keeps the ids
// of the commands it receives and calls into the library for each, as the
// agent's window thread does.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/message_loop.h"
#include "platform/win/window.h"
#include "security-library/kvx.h"

namespace osv::kvx::testing {

class AgentWindowThread {
  public:
    AgentWindowThread() {
        thread_ = std::thread([this] {
            win::Window window("KVXTESTAGENT", "",
                               [this](win::Hwnd h, win::Msg m, win::WParam wp, win::LParam lp) {
                                   if (m == win::kWmCommand) {
                                       // The library's lock is free by the time the command comes.
                                       KVXGetBootsafePresent();
                                       std::lock_guard guard(mutex_);
                                       commands_.push_back(static_cast<int>(wp));
                                       changed_.notify_all();
                                       return win::LResult{1};
                                   }
                                   if (m == win::kWmClose) {
                                       win::postQuitMessage(0);
                                       return win::LResult{0};
                                   }
                                   return win::defWindowProc(h, m, wp, lp);
                               });
            handle_.set_value(window.handle());
            win::runMessageLoop();
        });
        window_ = handle_.get_future().get();
    }
    ~AgentWindowThread() {
        win::postMessage(window_, win::kWmClose, 0, 0);
        thread_.join();
    }
    win::Hwnd handle() const { return window_; }
    std::vector<int> commands() {
        std::lock_guard guard(mutex_);
        return commands_;
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, limit, [&] { return commands_.size() >= count; });
    }

  private:
    std::thread thread_;
    std::promise<win::Hwnd> handle_;
    win::Hwnd window_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> commands_;
};

}  // namespace osv::kvx::testing
