/*
 * Manages this process's hold on the shared audit buffer from first use to exit. auditState makes
 * one AuditState per machine root, whose constructor opens the mutexes and then the section, with
 * carryOverSection to refill a fresh section from a leftover. The two counts are read and written
 * as one atomic word; the buffer, the size and the path are plain bytes and need the locks. At
 * exit the destructor drains the backlog first, then closes the section, which may flush the
 * buffer.
 */
#include "audit-log-library/shared_section.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "audit-log-library/audit_paths.h"
#include "audit-log-library/buffer_writer.h"
#include "audit-log-library/log_protection.h"
#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"

namespace osv::trelmark {

static_assert(std::endian::native == std::endian::little, "the section's words are stored little-endian");

namespace {

// At exit the backlog may wait longer for the log than an event would: it has
// no later chance.
constexpr std::chrono::milliseconds kExitWait{10000};

// The atomic access needs base aligned to 8 bytes; as kFillOffset is 0, the word is the section's
// first.
std::atomic_ref<std::uint64_t> fillWord(std::byte* base) {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base + kFillOffset));
}

}  // namespace

SharedSection::Fill SharedSection::fill() const {
    const std::uint64_t word = fillWord(base_).load(std::memory_order_relaxed);
    // The low 16 bits are the used count and the next 16 the pending one: 0x00100040 gives used 64
    // and pending 16.
    return Fill{static_cast<std::uint16_t>(word & 0xFFFF), static_cast<std::uint16_t>(word >> 16 & 0xFFFF)};
}

void SharedSection::setFill(Fill fill) const {
    // Relaxed order keeps the pair whole but does not order the buffer's bytes around it; that is
    // left to the mutex.
    fillWord(base_).store(std::uint64_t(fill.used) | std::uint64_t(fill.pending) << 16,
                          std::memory_order_relaxed);
}

std::int64_t SharedSection::flushSizeBefore() const {
    std::int64_t size = 0;
    // The highest byte goes in first: with byte 1 set to 1 and the others 0 the result is 256.
    for (int i = 7; i >= 0; --i)
        size = size << 8 | std::to_integer<std::uint8_t>(base_[kFlushSizeOffset + i]);
    return size;
}

void SharedSection::setFlushSizeBefore(std::int64_t size) const {
    for (int i = 0; i < 8; ++i)
        base_[kFlushSizeOffset + i] = static_cast<std::byte>(std::uint64_t(size) >> (8 * i));
}

void SharedSection::setLogPath(const std::string& path) const {
    char* field = reinterpret_cast<char*>(base_ + kPathOffset);
    // At most 260 bytes are copied and the rest is zeroed, so the field ends in a NUL and keeps no
    // tail of a longer path.
    const std::size_t n = std::min(path.size(), kPathField - 1);
    std::memcpy(field, path.data(), n);
    std::memset(field + n, 0, kPathField - n);
}

AuditState::AuditState()
    : pid_(::getpid()),
      logMutex_(win::NamedMutex::openOrCreate(kLogMutexName)),
      bufferMutex_(win::NamedMutex::openOrCreate(kBufferMutexName)),
      memory_(win::SharedMemory::openOrCreate(kSectionName, kSectionSize, {}, carryOverSection)),
      logPath_(auditPath(kLogFileName)) {}

AuditState::~AuditState() {
    // In a child made by fork() the state is the parent's.
    if (::getpid() != pid_) return;
    // Has to come before the drain and the flush below, as both may open the log.
    forgoLogProtection();
    std::optional<Flush> flushed;
    if (!backlog_.empty()) drainBacklog(*this, kExitWait, flushed);
    // The first function tells whether anything is left to write, the second writes it. Pending
    // bytes count even when used is 0, and a result other than Flush::Written is reported as a
    // failure.
    memory_.close({[](std::span<const std::byte> bytes) {
                       const SharedSection::Fill fill =
                           SharedSection(const_cast<std::byte*>(bytes.data())).fill();
                       return fill.used != 0 || fill.pending != 0;
                   },
                   [this](std::span<std::byte>) { return flushAll(*this, kLogWait) == Flush::Written; }});
}

std::string AuditState::logPath() const {
    std::lock_guard guard(pathLock_);
    return logPath_;
}

void AuditState::setLogPath(std::string path) {
    std::lock_guard guard(pathLock_);
    logPath_ = std::move(path);
}

void AuditState::writeCarriedOver() {
    const SharedSection::Fill fill = section().fill();
    // A section that was already there is left alone; its records are flushed in the ordinary
    // course.
    if (!memory_.created() || (fill.used == 0 && fill.pending == 0)) return;
    reportWrite(flushAll(*this, kLogWait));
}

AuditState* auditState() {
    // One state per machine root, kept for the life of the process as the
    // section lives as long as a process that uses the library.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<AuditState>> states;
    try {
        const std::string& key = win::MachineRoot::current().hash();
        AuditState* made = nullptr;
        {
            std::lock_guard guard(lock);
            auto& slot = states[key];
            if (slot) return slot.get();
            // If the constructor throws, the slot stays null and the caller gets null, so a later
            // call tries again.
            slot = std::make_unique<AuditState>();
            made = slot.get();
        }
        // Runs after the lock is released: the flush can wait for the log, and a call of
        // auditState from inside it would otherwise lock the same mutex twice.
        made->writeCarriedOver();
        return made;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void carryOverSection(std::span<const std::byte> leftover, std::span<std::byte> fresh) {
    // A span that is too short leaves the fresh section as it came.
    if (leftover.size() < kSectionSize || fresh.size() < kSectionSize) return;
    const auto* old = reinterpret_cast<const std::uint8_t*>(leftover.data());
    const std::uint16_t used = win::loadU16(old + kFillOffset);
    std::uint16_t pending = win::loadU16(old + kFillOffset + 2);
    const auto sizeBefore = static_cast<std::int64_t>(win::loadU64(old + kFlushSizeOffset));
    if (used > kBufferSize) return;  // not a section this library wrote
    // Whole records only: a file that lost pages in a crash of the machine
    // must not put half a record into the log.
    const std::size_t whole = wholeRecordsLength(std::span(old + kBufferOffset, used));
    if (sizeBefore < 0) pending = 0;  // no size to cut the log back to
    const SharedSection s(fresh.data());
    std::copy(old + kBufferOffset, old + kBufferOffset + whole, s.buffer());
    s.setFlushSizeBefore(sizeBefore < 0 ? 0 : sizeBefore);
    // The counts go in last, once the bytes and the size they describe are in place.
    s.setFill({static_cast<std::uint16_t>(whole), pending});
}

MutexHold::MutexHold(win::NamedMutex& mutex, std::chrono::milliseconds timeout) : mutex_(mutex) {
    const win::LockResult r = mutex.lock(timeout);
    // With another result owned_ stays false, so callers must ask owned() before they touch what
    // the mutex guards.
    owned_ = r == win::LockResult::Acquired || r == win::LockResult::Abandoned;
}

MutexHold::~MutexHold() {
    release();
}

void MutexHold::release() {
    if (owned_) mutex_.unlock();
    // Makes the destructor do nothing after an early release.
    owned_ = false;
}

}  // namespace osv::trelmark
