#pragma once
// The work of the exported user functions, on a given kernel. Each raises
// CKVXException on failure; the exported functions turn that into the
// caller's status block.
#include <cstdint>

#include "security-library/kernel/kernel.h"

namespace osv::kvx {

// The user the record names (by name, or by identifier when the name is
// empty) as a public record into it. Nobody logged on: code 19.
int GetUser(CKVXKernel& kernel, tdKVXUSER& record);
// The current user as a public record. Nobody logged on: code 19.
int GetCurrentUser(CKVXKernel& kernel, tdKVXUSER& record);
// The number of live user records. Nobody logged on: code 19.
int GetUserCount(CKVXKernel& kernel, std::uint16_t& count);
// Up to count user names of 100 bytes each, in index order.
int GetUserNames(CKVXKernel& kernel, char* names, std::uint16_t count);
// The name of the last user who logged on, upper case, zero-filled into 100
// bytes. Needs no logon.
int LastUser(CKVXKernel& kernel, char* name);

// Changes the public values of the user with the record's identifier: name,
// description, flags, rights and policy copies; never the class (code 2).
// Needs a current user who may manage users (19, 31); an unknown identifier
// is code 10, a new name that another user has is code 22. The stored user
// is written back into the record.
int setUser(CKVXKernel& kernel, tdKVXUSER& record);

// The mini database's rewrite that gives every user of it the workstation
// key and must change (CKVXDBMini::RewriteMiniFile: all or nothing, its
// result and status), for a current user who may manage users (19, 31).
// Every user's mini and user records must read with their signatures
// checked first (else code 1 with the read's code as reason, nothing done).
int PunchWorkstationKey(CKVXKernel& kernel, tdKVXVALIDATE* status);

}  // namespace osv::kvx
