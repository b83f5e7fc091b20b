#include "platform/win/named_mutex.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "platform/win/shared_memory.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace osv::win {
namespace {

// The shared block: the pthread mutex and, beside it, who owns it and how
// deeply. The owner fields let a release by a non-owner be refused without
// asking pthread (which the thread sanitizer would report as a misuse); only
// the owner writes them, while holding the mutex.
struct Block {
    pthread_mutex_t mutex;
    std::uint32_t ownerTid;  // 0: not owned (read by anyone, atomically)
    std::uint32_t depth;     // lock levels of the owner
};
constexpr std::size_t kBlockSize = (sizeof(Block) + 63) / 64 * 64;

std::uint32_t loadOwner(Block* b) { return std::atomic_ref<std::uint32_t>(b->ownerTid).load(std::memory_order_relaxed); }
void storeOwner(Block* b, std::uint32_t tid) {
    std::atomic_ref<std::uint32_t>(b->ownerTid).store(tid, std::memory_order_relaxed);
}

// The calling thread's id, cached: a system call per lock would cost more than
// the lock. A child made by fork() starts with the cache cleared.
thread_local std::uint32_t cachedTid = 0;

std::uint32_t currentTid() {
    if (cachedTid == 0) {
        static const bool registered = [] {
            pthread_atfork(nullptr, nullptr, [] { cachedTid = 0; });
            return true;
        }();
        (void)registered;
        cachedTid = static_cast<std::uint32_t>(::gettid());
    }
    return cachedTid;
}

void initMutex(std::span<std::byte> bytes) {
    Block* block = new (bytes.data()) Block {};
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&block->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_mutex_init");
}

// The absolute deadline for pthread_mutex_timedlock, which measures on the
// real-time clock.
timespec deadlineAfter(std::chrono::milliseconds timeout) {
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    auto ms = timeout.count();
    ts.tv_sec += static_cast<time_t>(ms / 1000);
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

}  // namespace

struct NamedMutex::State {
    SharedMemory shm;
    Block* block = nullptr;
    // Lock levels that threads of this process hold through this mapping.
    // While any is held the mapping must stay: the owner's robust list points
    // into it, and the kernel needs it to hand the mutex on when that thread
    // ends.
    std::atomic<int> holds {0};
};

NamedMutex::NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
    }
    return *this;
}

NamedMutex::~NamedMutex() { reset(); }

void NamedMutex::reset() noexcept {
    if (state_ && state_->holds.load() > 0) {
        // Closed while owned: like a Windows handle closed by the owner, the
        // mutex stays owned until its thread releases it or ends. Keep the
        // mapping for the rest of the process.
        (void)state_.release();
    }
    state_.reset();
}

NamedMutex NamedMutex::openOrCreate(std::string_view name) {
    NamedMutex m;
    m.state_ = std::make_unique<State>();
    m.state_->shm = SharedMemory::openOrCreate("mutex." + std::string(name), kBlockSize, initMutex);
    m.state_->block = reinterpret_cast<Block*>(m.state_->shm.data());
    return m;
}

bool NamedMutex::created() const { return state_ && state_->shm.created(); }

LockResult NamedMutex::lock(std::chrono::milliseconds timeout) {
    if (!state_) return LockResult::Failed;
    Block* b = state_->block;
    pthread_mutex_t* mx = &b->mutex;
    int rc;
    bool timed = false;
    if (timeout == kInfinite || timeout.count() < 0) {
        rc = pthread_mutex_lock(mx);
    } else {
        rc = pthread_mutex_trylock(mx);
        if (rc == EBUSY && timeout.count() > 0) {
            timed = true;
            timespec deadline = deadlineAfter(timeout);
            do rc = pthread_mutex_timedlock(mx, &deadline);
            while (rc == EINTR);
        }
    }
    (void)timed;
    switch (rc) {
    case 0: {
        std::uint32_t me = currentTid();
        if (loadOwner(b) == me) {
            ++b->depth;
        } else {
            storeOwner(b, me);
            b->depth = 1;
        }
        state_->holds.fetch_add(1);
        return LockResult::Acquired;
    }
    case EOWNERDEAD:
#if defined(__SANITIZE_THREAD__)
        // The sanitizer's timed-lock wrapper records no ownership for this
        // result (its plain and try wrappers do).
        if (timed) {
            __tsan_mutex_pre_lock(mx, __tsan_mutex_try_lock);
            __tsan_mutex_post_lock(mx, __tsan_mutex_try_lock, 0);
        }
#endif
        // We own it now; make it usable again and report the abandonment.
        // The dead owner's levels are gone: we hold one.
        pthread_mutex_consistent(mx);
        storeOwner(b, currentTid());
        b->depth = 1;
        state_->holds.fetch_add(1);
        return LockResult::Abandoned;
    case EBUSY:
    case ETIMEDOUT:
        return LockResult::Timeout;
    default:
        return LockResult::Failed;
    }
}

bool NamedMutex::unlock() {
    if (!state_) return false;
    Block* b = state_->block;
    if (loadOwner(b) != currentTid() || b->depth == 0) return false;
    bool last = --b->depth == 0;
    if (last) storeOwner(b, 0);
    if (pthread_mutex_unlock(&b->mutex) != 0) {
        // pthread disagrees about the owner: put our record back.
        if (last) storeOwner(b, currentTid());
        ++b->depth;
        return false;
    }
    state_->holds.fetch_sub(1);
    return true;
}

}  // namespace osv::win
