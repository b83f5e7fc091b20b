#pragma once
// The library's side of the audit log: events go to the audit log library
// only while the machine's audit-active flag (in "KVX.SHARDAT",
// library_sections.h) is set. The agent sets it when it starts auditing
// (InitializeAuditing, which first takes in the boot-time audit file) and
// clears it when it stops; the control center's audit switch turns it on and
// off (AuditConfigurationChange) and tells the agent. Each operation on the
// log works through a temporary CTrelmark of its own.
#include <cstdint>
#include <string_view>

namespace osv::kvx {

// Adds an event through KVXAuditAdd: 0 when auditing is off, else the
// result of adding it.
int addAuditEvent(std::uint16_t code, std::string_view text1 = {}, std::string_view text2 = {},
                  std::uint32_t value = 0);

}  // namespace osv::kvx
