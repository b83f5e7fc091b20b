#pragma once
// CKVXDBDeleteList: HVDELLST.OSV in the "Product" folder: one 136-byte
// record per deleted local user (name at 0, identifier at 100, two dates).
#include <cstdint>
#include <span>

#include "security-library/kernel/database.h"

class CKVXUSER;

class CKVXDBDeleteList : public CKVXDatabase {
  public:
    explicit CKVXDBDeleteList(CKVXKernel& kernel);

    // Stores the user's delete-list record (name, identifier, last change
    // date, now), signed by the current user, over the record with the same
    // identifier; only for a local user (origin 3501): for any other, 1 and
    // nothing stored. 1, or throws CKVXException.
    int Put(const CKVXUSER& user);

    // Stores the record of a deleted user, signed by the current user, over
    // the record with the same identifier when there is one. A user who is
    // not local (origin other than 3501) is not kept: 1 and nothing stored.
    // Otherwise 1, or throws CKVXException (7 for fewer than 136 bytes).
    int Put(std::uint16_t origin, std::span<const std::uint8_t> record);

    // The data of the record the cursor stands on (FindFirst, FindNext);
    // code 7 when the cursor stands on none.
    std::span<const std::uint8_t> CurrentData();
};
