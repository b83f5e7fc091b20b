#include "audit-log-library/shared_section.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win/machine_root.h"

namespace osv::trelmark {

static_assert(std::endian::native == std::endian::little, "the section's words are stored little-endian");

namespace {

std::atomic_ref<std::uint64_t> fillWord(std::byte* base) {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base + kFillOffset));
}

}  // namespace

SharedSection::Fill SharedSection::fill() const {
    const std::uint64_t word = fillWord(base_).load(std::memory_order_relaxed);
    return Fill{static_cast<std::uint16_t>(word & 0xFFFF), static_cast<std::uint16_t>(word >> 16 & 0xFFFF)};
}

void SharedSection::setFill(Fill fill) const {
    fillWord(base_).store(std::uint64_t(fill.used) | std::uint64_t(fill.pending) << 16,
                          std::memory_order_relaxed);
}

std::int64_t SharedSection::flushSizeBefore() const {
    std::int64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = size << 8 | std::to_integer<std::uint8_t>(base_[kFlushSizeOffset + i]);
    return size;
}

void SharedSection::setFlushSizeBefore(std::int64_t size) const {
    for (int i = 0; i < 8; ++i)
        base_[kFlushSizeOffset + i] = static_cast<std::byte>(std::uint64_t(size) >> (8 * i));
}

std::string SharedSection::logPath() const {
    const char* field = reinterpret_cast<const char*>(base_ + kPathOffset);
    return std::string(field, strnlen(field, kPathField - 1));
}

void SharedSection::setLogPath(const std::string& path) const {
    char* field = reinterpret_cast<char*>(base_ + kPathOffset);
    const std::size_t n = std::min(path.size(), kPathField - 1);
    std::memcpy(field, path.data(), n);
    std::memset(field + n, 0, kPathField - n);
}

AuditState::AuditState()
    : memory_(win::SharedMemory::openOrCreate(kSectionName, kSectionSize)),
      bufferMutex_(win::NamedMutex::openOrCreate(kBufferMutexName)) {}

std::shared_ptr<win::NamedMutex> AuditState::logMutex() {
    std::lock_guard guard(lock_);
    if (!logMutex_) {
        try {
            logMutex_ = std::make_shared<win::NamedMutex>(win::NamedMutex::openOrCreate(kLogMutexName));
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return logMutex_;
}

void AuditState::closeLogMutex() {
    std::lock_guard guard(lock_);
    logMutex_.reset();
}

AuditState* auditState() {
    // One state per machine root, kept for the life of the process as the
    // section lives as long as a process that uses the library.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<AuditState>> states;
    try {
        const std::string& key = win::MachineRoot::current().hash();
        std::lock_guard guard(lock);
        auto& slot = states[key];
        if (!slot) slot = std::make_unique<AuditState>();
        return slot.get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

MutexHold::MutexHold(win::NamedMutex& mutex, std::chrono::milliseconds timeout) : mutex_(mutex) {
    const win::LockResult r = mutex.lock(timeout);
    owned_ = r == win::LockResult::Acquired || r == win::LockResult::Abandoned;
}

MutexHold::~MutexHold() {
    release();
}

void MutexHold::release() {
    if (owned_) mutex_.unlock();
    owned_ = false;
}

}  // namespace osv::trelmark
