#pragma once
// The work of the workstation-level exports: the logon messages, the two
// authorisations that hand out the workstation key, a user's raw mini record
// and the boot-lock removal markers. Each raises CKVXException on failure
// unless it says otherwise; the exported functions turn that into the
// caller's status block.
#include <cstdint>

#include "security-library/kernel/kernel.h"
#include "security-library/kvx.h"

namespace osv::kvx {

// The text with the message's number (1001-1006, else code 7) into the
// message; the result of the record's signature check, 0 also when there is
// none. A text of 256 bytes or more: code 7 in the status block and 0.
int GetMessage(CKVXKernel& kernel, tdKVXWSMESSAGE& message, tdKVXVALIDATE* status);
// Stores the message's text for a current user with right 0x02 (else 31).
// A number outside 1001-1006, or a text without a terminator in its field or
// longer than 254 bytes: code 7. Refreshes the boot lock's copy of the texts;
// text 1001 is audited.
int SetMessage(CKVXKernel& kernel, const tdKVXWSMESSAGE& message);

// The uninstall authorisation: 1 with the workstation key in the request's
// password field for a user with right 0x10 (audited, the agent told);
// unattended (status word 22) only for a user logged on already. The typed
// password never stays in the request.
int IsOkToUninstall(CKVXKernel& kernel, tdKVXLOGON& request, tdKVXVALIDATE* status);
// The boot-lock authorisation for a user with right 0x80: operation 1 (add)
// hands out nothing, any other (remove) the workstation key.
int IsOkToChangeBootLock(CKVXKernel& kernel, tdKVXLOGON& request, std::uint16_t operation,
                         tdKVXVALIDATE* status);

// The named user's mini record as stored (prefix, data, signature block),
// unchecked, into the 8192-byte buffer, zero after it. 0 when there is none.
// A workstation key area that holds the key unsealed (must change set) is
// zeroed unless the caller is logged on as that user or holds right 0x10.
int GetMiniUser(CKVXKernel& kernel, const char* name, std::uint8_t* buffer, tdKVXVALIDATE* status);

}  // namespace osv::kvx
