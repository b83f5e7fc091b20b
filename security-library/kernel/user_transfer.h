#pragma once
// Exported user files: a user's record, signed by the current user, handed
// to the control center, which keeps it as "<name>.DEU"; and such a record
// stored as a user of this workstation. The record is one user-database slot
// (prefix, user record data, signature block), so its length is the u32 at
// its start.
//
// An imported record comes from outside: nothing in it is believed before
// its sizes have been checked, only the bytes its own prefix counts are read,
// and the import works on a copy of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "security-library/kernel/record_layout.h"
#include "security-library/kvx.h"

class CKVXKernel;

// The transfer request field by field.
struct KVXUserTransferFields {
    std::array<std::uint8_t, 100> name{};
    std::uint16_t userClass = 0;       // 0: 4003
    std::uint16_t acceptUnsigned = 0;  // 1: no signature check
    std::uint32_t rights = 0;          // 0: the record's
    std::uint16_t fullRecord = 0;      // export
};

namespace osv::kvx {

constexpr std::size_t kUserTransferSize = 368;

inline constexpr std::array kUserTransferLayout = {
    layout::field<&KVXUserTransferFields::name>("name", 0),
    layout::field<&KVXUserTransferFields::userClass>("user class", 358),
    layout::field<&KVXUserTransferFields::acceptUnsigned>("accept unsigned", 360),
    layout::field<&KVXUserTransferFields::rights>("rights", 362),
    layout::field<&KVXUserTransferFields::fullRecord>("full-record flag", 366),
};
static_assert(layout::endOffset(kUserTransferLayout) == kUserTransferSize);

KVXUserTransferFields decodeTransfer(const tdKVXUSERTRANSFER& request);

// Who imports: a program through KVXUserImport (the caller's class and
// rights are checked), or the library itself (installation, the first
// primary user).
enum class ImportCaller { Program, Library };

// The user an import stored, for its audit event.
struct ImportedUser {
    std::string name;
    std::string className;
};

// Stores the user of the exported record at `record` as the request says
// (the body of KVXUserImport). Throws CKVXException: 19 nobody logged on, 31
// a program without the rights, 22 a program's import over a user of
// another class, 7 a record that does not hold together, 16 a signature
// that does not check, 32 an older record without a working converter, 42 a
// deleted user, 36 a key above 512 bits, 2 a bad value, and the databases'
// codes (7 also for a user whose mini record would not fit). Nothing is
// stored then. The record is read only up to the used size its prefix
// gives, once that size has passed its checks, and never written.
ImportedUser importUserRecord(CKVXKernel& kernel, const KVXUserTransferFields& request, const void* record,
                              ImportCaller caller);

}  // namespace osv::kvx
