#include "audit-log-library/backlog.h"

#include <string>
#include <string_view>
#include <utility>

#include "audit-log-library/audit_record.h"

namespace osv::trelmark {

std::vector<std::uint8_t> Backlog::lossNote() const {
    const std::string text = kLostRecordsText + std::to_string(lost_);
    const std::string_view line = text;
    return encodeRecord(auditStampNow(), kLostRecordsCode, std::span(&line, 1));
}

void Backlog::queueLocked(std::vector<std::uint8_t> record) {
    bytes_ += record.size();
    records_.push_back(std::move(record));
}

bool Backlog::push(std::vector<std::uint8_t> record) {
    std::lock_guard guard(lock_);
    // The note of earlier losses goes in only together with the record it
    // comes before; while neither fits, the count goes on.
    std::vector<std::uint8_t> note;
    if (lost_ != 0) note = lossNote();
    if (bytes_ + note.size() + record.size() > kLimit) {
        ++lost_;
        return false;
    }
    if (!note.empty()) queueLocked(std::move(note));
    lost_ = 0;
    queueLocked(std::move(record));
    return true;
}

const std::vector<std::uint8_t>* Backlog::front() {
    std::lock_guard guard(lock_);
    // All that was kept is in the buffer: the losses are told now rather
    // than with the next record.
    if (records_.empty() && lost_ != 0) {
        queueLocked(lossNote());
        lost_ = 0;
    }
    return records_.empty() ? nullptr : &records_.front();
}

void Backlog::pop() {
    std::lock_guard guard(lock_);
    if (records_.empty()) return;
    bytes_ -= records_.front().size();
    records_.pop_front();
}

bool Backlog::empty() const {
    std::lock_guard guard(lock_);
    return records_.empty() && lost_ == 0;
}

std::size_t Backlog::bytes() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

std::size_t Backlog::lost() const {
    std::lock_guard guard(lock_);
    return lost_;
}

}  // namespace osv::trelmark
