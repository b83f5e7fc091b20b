#include "platform/win/named_mutex.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>
#include <system_error>

#include "platform/win/shared_memory.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace osv::win {
namespace {

// The shared block: the pthread mutex alone (cache-line padded).
struct Block {
    pthread_mutex_t mutex;
};
constexpr std::size_t kBlockSize = (sizeof(Block) + 63) / 64 * 64;

// The thread that owns the mutex, as glibc records it for robust and
// recursive mutexes (0 when free). Checking it first lets a release by a
// non-owner be refused without asking pthread, which the thread sanitizer
// would report as a misuse; pthread refuses it all the same.
std::uint32_t ownerOf(Block* b) {
    return static_cast<std::uint32_t>(
        std::atomic_ref<int>(b->mutex.__data.__owner).load(std::memory_order_relaxed));
}

// The calling thread's id, cached: a system call per lock would cost more than
// the lock. A child made by fork() starts with the cache cleared.
// Initial-exec: a plain segment-relative load, where the general model would
// call into the dynamic linker on every lock.
thread_local std::uint32_t cachedTid __attribute__((tls_model("initial-exec"))) = 0;

__attribute__((noinline)) void cacheTid() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { cachedTid = 0; });
        return true;
    }();
    (void)registered;
    cachedTid = static_cast<std::uint32_t>(::gettid());
}

inline __attribute__((always_inline)) std::uint32_t currentTid() {
    if (__builtin_expect(cachedTid == 0, 0)) cacheTid();
    return cachedTid;
}

void initMutex(std::span<std::byte> bytes) {
    Block* block = new (bytes.data()) Block{};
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
// real-time clock. (pthread_mutex_clocklock would take the monotonic clock,
// but the thread sanitizer does not know it and would lose track of owners.)
timespec deadlineAfter(std::chrono::milliseconds timeout) {
    timespec ts{};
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

NamedMutex::~NamedMutex() {
    reset();
}

void NamedMutex::reset() noexcept {
    if (state_ && state_->block) {
        std::uint32_t owner = ownerOf(state_->block);
        if (owner != 0 && ::access(("/proc/self/task/" + std::to_string(owner)).c_str(), F_OK) == 0) {
            // Closed while a thread of this process owns it: like a Windows
            // handle closed by the owner, the mutex stays owned until that
            // thread releases it or ends. The owner's robust list points into
            // this mapping and the kernel needs it to hand the mutex on when
            // the thread ends, so the mapping stays for the rest of the process.
            (void)state_.release();
        }
    }
    state_.reset();
}

NamedMutex NamedMutex::openOrCreate(std::string_view name) {
    // The state is made whole before the handle takes it: a failed open
    // throws and leaves nothing half made behind.
    auto state = std::make_unique<State>();
    state->shm = SharedMemory::openOrCreate("mutex." + std::string(name), kBlockSize, initMutex);
    state->block = reinterpret_cast<Block*>(state->shm.data());
    NamedMutex m;
    m.state_ = std::move(state);
    return m;
}

bool NamedMutex::created() const {
    return state_ && state_->shm.created();
}

LockResult NamedMutex::lock(std::chrono::milliseconds timeout) {
    if (!state_) return LockResult::Failed;
    pthread_mutex_t* mx = &state_->block->mutex;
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
        case 0:
            return LockResult::Acquired;
        case EOWNERDEAD:
#if defined(__SANITIZE_THREAD__)
            // The sanitizer's timed-lock wrapper records no ownership for this
            // result (its plain and try wrappers do).
            if (timed) {
                __tsan_mutex_pre_lock(mx, __tsan_mutex_try_lock);
                __tsan_mutex_post_lock(mx, __tsan_mutex_try_lock, 0);
            }
#endif
            // We own it now (one level: the dead owner's are gone); make it
            // usable again and report the abandonment.
            pthread_mutex_consistent(mx);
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
    if (ownerOf(b) != currentTid()) return false;
    return pthread_mutex_unlock(&b->mutex) == 0;
}

}  // namespace osv::win
