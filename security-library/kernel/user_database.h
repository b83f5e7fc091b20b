#pragma once
// CKVXDBUser: HVUSER.OSV in the "Product" folder, one record per user, with
// the shared name index that hands out every user's public key.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "security-library/core/buffer.h"
#include "security-library/kernel/database.h"

class CKVXDBUser : public CKVXDatabase {
  public:
    explicit CKVXDBUser(CKVXKernel& kernel);

    // Stores a user record (its data as the user object writes it), signed
    // by the current user, over the user's record when there is one. 1, or
    // throws CKVXException (7 when the data is shorter than its area lengths
    // say or too large for a record).
    int PutUserRecord(std::span<const std::uint8_t> data);

    // The data of the user's record, found by name when a name is given,
    // otherwise by identifier (10 when there is none). The read stirs the
    // random generator; with verify set, a signature that does not check
    // gives 16. 0 with the status filled on failure. A copy of the record as
    // read stays in the record buffer.
    int GetUserRecord(std::string_view name, const std::uint8_t* id, osv::kvx::SecureBytes& data,
                      tdKVXVALIDATE* status, int verify);

    // The user's public key (DER) from the index; 0 when the user is unknown.
    int GetUserBlob(std::string_view name, CKVXBuffer& key) { return GetIndexedBlob(name, key); }

    // Through the index; NotFound (10) when no entry matches.
    std::string NameById(const std::uint8_t* id);
    std::array<std::uint8_t, 20> IdByName(std::string_view name);

    // The first live user record of class 4001 (super user) or 4002 (primary
    // user), walking the file; records of another type are passed over. 0
    // when there is none or the walk fails.
    int FindSuperUser(osv::kvx::SecureBytes& data);
    int FindPrimaryUser(osv::kvx::SecureBytes& data);

  protected:
    bool MakeIndexEntry(std::span<const std::uint8_t> slot, osv::kvx::IndexEntry& entry) override;

  private:
    int findUserOfClass(std::uint16_t userClass, osv::kvx::SecureBytes& data);
};
