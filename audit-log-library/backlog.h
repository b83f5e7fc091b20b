#pragma once
// Records this process accepted while the shared buffer was out of reach (the
// log busy for longer than a caller may wait, the buffer full). They go into
// the buffer first at the next chance, oldest first, ahead of anything the
// process adds later; at the latest when it stops auditing or exits.
//
// The backlog is bounded. A record that would pass the bound is dropped and
// counted; once there is room again a record of the failure code 12 ("File
// Access Error") goes in first, its line saying how many were lost ("Audit
// records lost: <n>"), so that the log shows the gap where it happened.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "audit-log-library/trelmark.h"

namespace osv::trelmark {

// The event code and text of the record that tells of lost records.
inline constexpr int kLostRecordsCode = 12;
inline constexpr const char* kLostRecordsText = "Audit records lost: ";

class Backlog {
  public:
    static constexpr std::size_t kLimit = 1 << 20;  // bytes of records held

    // Queues a record (after the note of earlier losses, when there are any);
    // false when it does not fit and is dropped.
    bool push(std::vector<std::uint8_t> record);

    // The oldest record, or null; then let go of it once it is in the buffer.
    // Once all that was kept has gone, the note of earlier losses comes next.
    const std::vector<std::uint8_t>* front();
    void pop();

    // Nothing queued and no loss left to tell.
    bool empty() const;
    std::size_t bytes() const;
    std::size_t lost() const;

  private:
    std::vector<std::uint8_t> lossNote() const;
    void queueLocked(std::vector<std::uint8_t> record);

    mutable std::mutex lock_;
    std::deque<std::vector<std::uint8_t>> records_;
    std::size_t bytes_ = 0;
    std::size_t lost_ = 0;
};

}  // namespace osv::trelmark
