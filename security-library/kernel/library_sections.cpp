/*
 * Gives access to a few fields in two memory sections shared with other processes: the boot-safe
 * value, the audit flag and the agent's window and command ids. Each access finds the sections of
 * the current machine root, opening both on first use, and then reads or writes one field
 * atomically at its offset. Nothing is cached in the process, so a read sees what another process
 * last stored.
 */
#include "security-library/kernel/library_sections.h"

#include <atomic>
#include <bit>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/machine_root.h"
#include "platform/win/shared_memory.h"

namespace osv::kvx {
namespace {

static_assert(std::endian::native == std::endian::little, "the sections' fields are read in place");
// An atomic that is not lock-free would rely on a lock private to one process, which cannot hold
// off another.
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free &&
                  std::atomic_ref<std::uint16_t>::is_always_lock_free,
              "the sections' fields are shared between processes");

constexpr std::string_view kKvxShareName = "KVX.KVXSHAR";
constexpr std::string_view kSharedDataName = "KVX.SHARDAT";

struct Sections {
    win::SharedMemory kvxShare;
    win::SharedMemory sharedData;
};

// The sections of the current machine root, opened at first use and kept
// for the life of the process.
Sections& sections() {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<Sections>> byRoot;
    // Taken on each call, so after a change of machine root the next access goes to that root's
    // sections.
    const std::string& key = win::MachineRoot::current().hash();
    std::lock_guard guard(lock);
    auto& slot = byRoot[key];
    // The slot is filled only when both sections are open; if either throws it stays null and the
    // next call tries again.
    if (!slot) {
        auto made = std::make_unique<Sections>();
        made->kvxShare = win::SharedMemory::openOrCreate(kKvxShareName, kKvxShareSize);
        made->sharedData = win::SharedMemory::openOrCreate(kSharedDataName, kSharedDataSize);
        slot = std::move(made);
    }
    return *slot;
}

template <class T>
std::atomic_ref<T> fieldAt(const win::SharedMemory& memory, std::size_t offset) {
    // The offset must be a multiple of T's size and leave room for T inside the section; neither
    // is checked here.
    return std::atomic_ref<T>(*reinterpret_cast<T*>(memory.data() + offset));
}

}  // namespace

std::uint32_t bootSafeValue() {
    return fieldAt<std::uint32_t>(sections().kvxShare, kBootSafeAt).load();
}

void setBootSafeValue(std::uint32_t value) {
    fieldAt<std::uint32_t>(sections().kvxShare, kBootSafeAt).store(value);
}

bool auditActive() {
    // Any non-zero value counts as active, so a flag of -1, stored as 0xFFFFFFFF, does too.
    return fieldAt<std::uint32_t>(sections().sharedData, kAuditActiveAt).load() != 0;
}

void setAuditActive(std::int32_t flag) {
    fieldAt<std::uint32_t>(sections().sharedData, kAuditActiveAt).store(static_cast<std::uint32_t>(flag));
}

// There is one window for all commands: registering a second command with another window moves the
// first one there as well.
void registerAgentCommand(AgentCommand command, std::uint32_t window, std::uint16_t id) {
    const win::SharedMemory& data = sections().sharedData;
    fieldAt<std::uint32_t>(data, kAgentWindowAt).store(window);
    // The enumerator's value is itself the byte offset of the command's id field, so renumbering
    // the enum changes the shared layout.
    fieldAt<std::uint16_t>(data, static_cast<std::size_t>(command)).store(id);
}

std::optional<AgentTarget> agentTarget(AgentCommand command) {
    const win::SharedMemory& data = sections().sharedData;
    AgentTarget target;
    target.window = fieldAt<std::uint32_t>(data, kAgentWindowAt).load();
    target.id = fieldAt<std::uint16_t>(data, static_cast<std::size_t>(command)).load();
    // Zero in either field means not registered, so registering a command with id 0 withdraws it,
    // and window 0 withdraws them all.
    if (target.window == 0 || target.id == 0) return std::nullopt;
    return target;
}

}  // namespace osv::kvx
