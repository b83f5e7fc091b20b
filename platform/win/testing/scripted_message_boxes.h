#pragma once
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/win/message_box.h"

namespace osv::testing {

// For the life of the object, message boxes are answered from a script and
// recorded instead of shown. A box that finds the script empty gets its
// default answer; tests see it among shown().
class ScriptedMessageBoxes {
  public:
    explicit ScriptedMessageBoxes(std::initializer_list<int> answers = {}) : answers_(answers) {
        previous_ = win::setMessageBoxHandler([this](const win::MessageBoxRequest& request) {
            std::lock_guard lock(mutex_);
            shown_.push_back(request);
            if (answers_.empty()) return win::defaultAnswer(request.style);
            int answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
    }
    ~ScriptedMessageBoxes() { win::setMessageBoxHandler(std::move(previous_)); }
    ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
    ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

    // Queues the answer of a later box.
    void answer(int id) {
        std::lock_guard lock(mutex_);
        answers_.push_back(id);
    }
    // The boxes shown so far, oldest first.
    std::vector<win::MessageBoxRequest> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    // Scripted answers no box has taken yet.
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<win::MessageBoxRequest> shown_;
    win::MessageBoxHandler previous_;
};

}  // namespace osv::testing
