#pragma once
// The two sections every process that loads the library shares, as named
// shared memory of the machine root (readable and writable by its owner only,
// zero when the first process opens it, gone when the last one closes it):
//
// "KVX.KVXSHAR", 124 bytes:
//   0   120  reserved, zero
//   120 u32  boot-safe value
//
// "KVX.SHARDAT", 22 bytes:
//   0   i32  audit-active flag (nonzero: events are written)
//   4   u32  the agent's window (the platform's 32-bit window handle)
//   8   u16  command id for screen-lock changes
//   10  u16  reserved
//   12  u16  command id for protected-folder list changes
//   14  u16  reserved
//   16  u16  command id for audit-switch changes
//   18  u16  reserved
//   20  u16  command id for uninstall
//
// Every field is one aligned store of its width, with no lock: each is read
// and written on its own. A process opens the sections the first time it uses
// one and keeps them until it ends (or unloads the library).
#include <cstddef>
#include <cstdint>
#include <optional>

namespace osv::kvx {

constexpr std::size_t kKvxShareSize = 124;
constexpr std::size_t kBootSafeAt = 120;
constexpr std::size_t kSharedDataSize = 22;
constexpr std::size_t kAuditActiveAt = 0;
constexpr std::size_t kAgentWindowAt = 4;

// The agent's four command ids, by their offset in "KVX.SHARDAT".
enum class AgentCommand : std::size_t {
    ScreenLock = 8,
    SecureDir = 12,
    Audit = 16,
    Uninstall = 20,
};

// The window and the id of one command, as registered.
struct AgentTarget {
    std::uint32_t window = 0;
    std::uint16_t id = 0;
};

// Each throws std::system_error when the section cannot be opened.
std::uint32_t bootSafeValue();
void setBootSafeValue(std::uint32_t value);

bool auditActive();
void setAuditActive(std::int32_t flag);

// Stores the window and the command's id.
void registerAgentCommand(AgentCommand command, std::uint32_t window, std::uint16_t id);
// The registered window and the command's id; nullopt when either is 0.
std::optional<AgentTarget> agentTarget(AgentCommand command);

}  // namespace osv::kvx
