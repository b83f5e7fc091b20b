/*
 * Keeps a fixed table of issued challenges in shared memory, so that one process can issue a
 * challenge and another accept its answer. Each operation first locks out the other threads of
 * this process, then finds or opens the table for the current machine root, then takes the named
 * mutex against other processes. An entry is found by user and stamp together, and its state
 * decides whether it can be answered. Entries are never set free again: a full table is reused by
 * overwriting.
 */
#include "security-library/kernel/otp_issued_challenges.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/byte_order.h"
#include "platform/win/machine_root.h"
#include "platform/win/named_mutex.h"
#include "platform/win/shared_memory.h"
#include "security-library/core/status.h"

namespace osv::kvx {
namespace {

constexpr const char* kTableName = "KVXOTPCHALLENGES";

// Each entry, little-endian: identifier (20), stamp (4), moment of issue
// (int64 seconds), state (uint32: 0 free, 1 issued, 2 taken).
constexpr std::size_t kIdOffset = 0;
constexpr std::size_t kStampOffset = 20;
constexpr std::size_t kIssuedOffset = 24;
constexpr std::size_t kStateOffset = 32;
// 20 + 4 + 8 + 4 bytes; 64 entries take 2304. Entry 1 has its moment of issue at byte 60, which is
// no multiple of 8, so fields must not be reached through typed pointers. Processes share this
// layout, so it has to be the same in each of them.
constexpr std::size_t kEntrySize = 36;
constexpr std::size_t kEntries = 64;
constexpr std::size_t kTableSize = kEntrySize * kEntries;

// Remembering a challenge makes its entry issued, a logon attempt makes it taken, and a failed
// logon makes it issued again.
enum State : std::uint32_t { kFree = 0, kIssued = 1, kTaken = 2 };

// The root is stored beside the handles so that a change of root can be noticed.
struct Table {
    std::string root;
    win::SharedMemory memory;
    win::NamedMutex mutex;
};

// Guards the held table pointer between threads. The named mutex cannot do that, since it is
// itself reached through this pointer.
std::mutex& processLock() {
    static std::mutex lock;
    return lock;
}

std::unique_ptr<Table>& heldTable() {
    static std::unique_ptr<Table> table;
    return table;
}

// The table of the current root, opened on first use and held while the
// process lives. Caller holds processLock().
Table& table() {
    auto& held = heldTable();
    const std::string root = win::MachineRoot::current().hash();
    if (!held || held->root != root) {
        try {
            auto fresh = std::make_unique<Table>();
            fresh->root = root;
            fresh->mutex = win::NamedMutex::openOrCreate(kTableName);
            fresh->memory = win::SharedMemory::openOrCreate(kTableName, kTableSize);
            // Replaced only when both the mutex and the memory are open. After a failure the
            // earlier table, if there was one, stays held, and the next call tries again.
            held = std::move(fresh);
        } catch (const std::exception&) {
            raise(kMemory);
        }
    }
    return *held;
}

// Holds the named mutex for one operation. Callers create it after the process lock, so it is
// released first, while the table is still sure to exist.
class TableLock {
  public:
    explicit TableLock(Table& table) : table_(table) {
        const auto result = table_.mutex.lock(std::chrono::seconds(10));
        // An abandoned mutex has still been acquired: its last owner ended without unlocking it.
        // On a timeout the constructor raises, so the destructor does not run and does not unlock
        // a mutex that is not held.
        if (result != win::LockResult::Acquired && result != win::LockResult::Abandoned) raise(kMemory);
    }
    ~TableLock() { table_.mutex.unlock(); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

  private:
    Table& table_;
};

std::uint8_t* entry(Table& t, std::size_t i) {
    return reinterpret_cast<std::uint8_t*>(t.memory.data()) + i * kEntrySize;
}

// Looks at user and stamp only; callers check the state themselves.
bool matches(const std::uint8_t* e, const tdKVXUUID& user, std::span<const std::uint8_t, 4> stamp) {
    return std::memcmp(e + kIdOffset, &user, sizeof user) == 0 &&
           std::memcmp(e + kStampOffset, stamp.data(), stamp.size()) == 0;
}

std::uint32_t state(const std::uint8_t* e) {
    return win::loadU32(e + kStateOffset);
}
std::int64_t issuedAt(const std::uint8_t* e) {
    return static_cast<std::int64_t>(win::loadU64(e + kIssuedOffset));
}

}  // namespace

void rememberChallenge(const tdKVXUUID& user, std::span<const std::uint8_t, 4> stamp, std::int64_t issued) {
    static_assert(sizeof(tdKVXUUID) == 20);
    std::lock_guard process(processLock());
    Table& t = table();
    TableLock lock(t);
    // The same user and stamp again (two challenges in one minute): the
    // later moment of issue counts. Else a free entry, else the oldest.
    std::size_t chosen = kEntries;
    // A value of kEntries means that nothing is chosen yet, and it also ends each loop at its
    // first hit.
    for (std::size_t i = 0; i < kEntries && chosen == kEntries; ++i)
        if (state(entry(t, i)) != kFree && matches(entry(t, i), user, stamp)) chosen = i;
    for (std::size_t i = 0; i < kEntries && chosen == kEntries; ++i)
        if (state(entry(t, i)) == kFree) chosen = i;
    if (chosen == kEntries) {
        chosen = 0;
        // The strict comparison keeps the first of equals: with moments 500, 300 and 300, entry 1
        // is overwritten. Taken entries compete here as well.
        for (std::size_t i = 1; i < kEntries; ++i)
            if (issuedAt(entry(t, i)) < issuedAt(entry(t, chosen))) chosen = i;
    }
    std::uint8_t* e = entry(t, chosen);
    std::memcpy(e + kIdOffset, &user, sizeof user);
    std::memcpy(e + kStampOffset, stamp.data(), stamp.size());
    win::storeU64(e + kIssuedOffset, static_cast<std::uint64_t>(issued));
    win::storeU32(e + kStateOffset, kIssued);
}

bool takeChallenge(const tdKVXUUID& user, std::span<const std::uint8_t, 4> stamp, std::int64_t now) {
    std::lock_guard process(processLock());
    Table& t = table();
    TableLock lock(t);
    for (std::size_t i = 0; i < kEntries; ++i) {
        std::uint8_t* e = entry(t, i);
        if (state(e) != kIssued || !matches(e, user, stamp)) continue;
        const std::int64_t age = now - issuedAt(e);
        // Both ends count: a challenge issued at 10000 can be taken at 11200 but not at 11201. A
        // negative age, as after the clock was set back, is refused.
        if (age < 0 || age > kOtpAnswerSeconds) continue;
        win::storeU32(e + kStateOffset, kTaken);
        return true;
    }
    return false;
}

void giveBackChallenge(const tdKVXUUID& user, std::span<const std::uint8_t, 4> stamp) {
    std::lock_guard process(processLock());
    Table& t = table();
    TableLock lock(t);
    for (std::size_t i = 0; i < kEntries; ++i) {
        std::uint8_t* e = entry(t, i);
        if (state(e) == kTaken && matches(e, user, stamp)) {
            // The moment of issue is left alone, so a failed logon does not extend the time for
            // answering.
            win::storeU32(e + kStateOffset, kIssued);
            return;
        }
    }
}

void closeIssuedChallenges() {
    // The other functions keep the lock while they use the table, so it cannot vanish under them.
    // The next operation opens it again.
    std::lock_guard process(processLock());
    heldTable().reset();
}

}  // namespace osv::kvx
