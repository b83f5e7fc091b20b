/*
 * Keeps the delete list keyed by identifier: the overload taking a user turns it into record
 * bytes, and the overload taking bytes searches for that identifier and stores over the match or
 * as a new record.
 */
#include "security-library/kernel/delete_list_database.h"

#include "security-library/core/status.h"
#include "security-library/kernel/database_classes.h"
#include "security-library/kernel/user_record_fields.h"
#include "security-library/kernel/user_records.h"

namespace kvx = osv::kvx;

CKVXDBDeleteList::CKVXDBDeleteList(CKVXKernel& kernel) : CKVXDatabase(kernel, kvx::kDeleteListDatabase) {}

int CKVXDBDeleteList::Put(const CKVXUSER& user) {
    // Tested before the record is built, so a user who is not local costs no serialising.
    if (user.Origin.Get() != kvx::kLocalUserOrigin) return 1;
    return Put(user.Origin.Get(), kvx::WriteDeleteListRecord(user));
}

int CKVXDBDeleteList::Put(std::uint16_t origin, std::span<const std::uint8_t> record) {
    if (origin != kvx::kLocalUserOrigin) return 1;
    if (record.size() < kvx::kDeleteListRecordSize) kvx::raise(kvx::kBadArea);
    Access access(*this, Mode::Write);
    requireOpen();
    // A longer span is cut to its first 136 bytes.
    buildRecord(record.first(kvx::kDeleteListRecordSize));
    std::uint32_t offset = 0;
    const bool found = FindById(record.data() + kvx::kDeleteListRecordIdAt, offset);
    return storeRecord(found, offset);
}

std::span<const std::uint8_t> CKVXDBDeleteList::CurrentData() {
    Access access(*this, Mode::Read);
    if (AtEnd()) kvx::raise(kvx::kBadArea);
    return recordData();
}
