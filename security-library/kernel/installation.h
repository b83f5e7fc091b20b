#pragma once
// The installation of a workstation (KVXCreateNewKernel), the report of the
// primary user to the enterprise console's database, and the two index
// look-ups between user names and identifiers.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "security-library/kvx.h"

class CKVXKernel;
class CKVXUSER;
class CKVXPASSWORD;

namespace osv::kvx {

// Adds the user as the primary user (class 4002) with the password: the
// add's result, 1; or 0 with the add's failure in the status block.
int CreatePrimaryUser(CKVXKernel& kernel, CKVXUSER& user, CKVXPASSWORD& password, tdKVXVALIDATE* status);

// Reports the primary user, exported with its full record, to the console's
// database through the enterprise library: 1 when it took the report; 0
// when reporting is off (configuration flag word 9), the library or its
// function is missing, it refused the report, or the primary user cannot be
// read with a good signature (that failure in the status block).
int ReportPrimary(CKVXKernel& kernel, tdKVXVALIDATE* status);

// The name of the user with the 20-byte identifier, from the user index;
// NotFound (10) when there is none (the name is left empty).
void UserNameById(CKVXKernel& kernel, const std::uint8_t* id, std::string& name);
// The identifier of the named user, from the index; NotFound (10) when there
// is none (the identifier is left zero).
void UuidByName(CKVXKernel& kernel, std::string_view name, std::array<std::uint8_t, 20>& id);

}  // namespace osv::kvx
