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

class CKVXUSER;

class CKVXDBUser : public CKVXDatabase {
  public:
    explicit CKVXDBUser(CKVXKernel& kernel);

    // ---- users -------------------------------------------------------------------
    // The user's complete record (prefix, user record data with the user's
    // full-record flag, signature block of the current user) in `buffer`,
    // which holds 8192 bytes; the rest of the buffer is zero. Throws
    // CKVXException (7 when the user's areas do not fit a record).
    void BuildUserRecord(const CKVXUSER& user, std::uint8_t* buffer);
    // Stores the user's record, signed by the current user, over the record
    // of that name when there is one. 1, or throws CKVXException.
    int PutUser(const CKVXUSER& user);
    // Loads the user whose name the object holds, or when its name is empty
    // the one with its identifier (10 when there is none; 16 for a bad
    // signature when verify is set; 7 for a record that does not hold
    // together; 2 for a bad value). 0 with the status filled on failure.
    int GetUser(CKVXUSER& user, tdKVXVALIDATE* status, int verify);

    // ---- record data ------------------------------------------------------------

    // Stores a user record (its data as the user object writes it), signed
    // by the current user, over the user's record when there is one. 1, or
    // throws CKVXException (7 when the data is not exactly what its area
    // lengths say or too large for a record).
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
