/*
 * Stores user records and finds them again by name, identifier or class, and supplies the entries
 * of the name index. Writing turns a user object into record data, checks it and builds the signed
 * record in the database's record buffer; reading goes the other way and copies the data out. That
 * buffer is shared by all these operations, so each one works on it inside an Access scope and
 * copies what it needs before leaving. Lookups by name rely on the upper-case names that the index
 * entries carry.
 */
#include "security-library/kernel/user_database.h"

#include "platform/win/byte_order.h"
#include "platform/win/text.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_classes.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/user_record_fields.h"
#include "security-library/kernel/user_records.h"

namespace kvx = osv::kvx;
namespace win = osv::win;

CKVXDBUser::CKVXDBUser(CKVXKernel& kernel) : CKVXDatabase(kernel, kvx::kUserDatabase) {}

namespace {

// The name of a record's 100-byte name field in the upper-case form names
// are compared in; empty when it does not fit the field once upper-cased.
std::string upperName(std::span<const std::uint8_t> data, std::size_t at) {
    std::string name = win::toUpper(win::readField(data.subspan(at, 100)));
    // Measured after the conversion because upper-casing can change the number of bytes. A result
    // of 100 bytes is kept; one of 101 gives the empty string.
    return name.size() <= 100 ? name : std::string();
}

}  // namespace

void CKVXDBUser::BuildUserRecord(const CKVXUSER& user, std::uint8_t* buffer) {
    // The data is made before access is taken, so a user that cannot be written fails without
    // touching the database.
    const kvx::SecureBytes data = kvx::WriteUserRecord(user);
    Access access(*this, Mode::Read);
    buildRecord(data);
    std::copy_n(RecordBuffer(), kvx::kRecordLimit, buffer);
}

int CKVXDBUser::PutUser(const CKVXUSER& user) {
    return PutUserRecord(kvx::WriteUserRecord(user));
}

// The name and identifier in the object are the search key, and the object is refilled only once
// the record has been read, so a failed search leaves it unchanged.
int CKVXDBUser::GetUser(CKVXUSER& user, tdKVXVALIDATE* status, int verify) {
    return kvx::guardExport(status, [&] {
        kvx::SecureBytes data;
        tdKVXVALIDATE local{};
        std::array<std::uint8_t, 20> id;
        user.Id.Get20(id.data());
        // The inner call reports through its own status; raising it again lets the outer guard
        // pass the same code and reason to the caller.
        if (!GetUserRecord(user.Name.Get(), id.data(), data, &local, verify))
            kvx::raise(local.code, local.reason);
        kvx::ReadUserRecord(user, data);
        return 1;
    });
}

int CKVXDBUser::PutUserRecord(std::span<const std::uint8_t> data) {
    // Comes first so that malformed data never reaches the record buffer, and so that the name
    // field read below is known to lie inside the data.
    kvx::checkUserRecordData(data);
    Access access(*this, Mode::Write);
    requireOpen();
    buildRecord(data);
    std::uint32_t offset = 0;
    // The name comes from the data itself. A match makes storeRecord() replace the record at that
    // offset; otherwise the record is stored as a new one.
    const bool found = FindByName(upperName(data, kvx::kUserRecordNameAt), offset);
    return storeRecord(found, offset);
}

int CKVXDBUser::GetUserRecord(std::string_view name, const std::uint8_t* id, kvx::SecureBytes& data,
                              tdKVXVALIDATE* status, int verify) {
    return kvx::guardExport(status, [&] {
        Access access(*this, Mode::Read);
        std::uint32_t offset = 0;
        // A given name decides alone: if it is unknown, the identifier is not tried. An empty name
        // with a null identifier ends as not found.
        const bool found = !name.empty() ? FindByName(name, offset) : (id != nullptr && FindById(id, offset));
        if (!found) kvx::raise(kvx::kNotFound);
        const auto slot = readLiveSlot(offset);
        kernel().StirRandom(RecordBuffer(), kvx::kRecordLimit);
        // The signature is checked on the slot as it was read, so this has to stay ahead of the
        // conversion.
        if (verify && !VerifyRecord(slot, 0, nullptr)) kvx::raise(kvx::kBadSignature);
        convertRecordBuffer();
        const auto bytes = recordData();
        // Copied out because the record buffer is reused by the next read.
        data.assign(bytes.begin(), bytes.end());
        return 1;
    });
}

std::string CKVXDBUser::NameById(const std::uint8_t* id) {
    std::string name;
    if (!FindNameById(id, name)) kvx::raise(kvx::kNotFound);
    return name;
}

std::array<std::uint8_t, 20> CKVXDBUser::IdByName(std::string_view name) {
    std::array<std::uint8_t, 20> id{};
    if (!FindIdByName(name, id.data())) kvx::raise(kvx::kNotFound);
    return id;
}

int CKVXDBUser::FindSuperUser(kvx::SecureBytes& data) {
    return findUserOfClass(kvx::kSuperUserClass, data);
}
int CKVXDBUser::FindPrimaryUser(kvx::SecureBytes& data) {
    return findUserOfClass(kvx::kPrimaryUserClass, data);
}

// The walk only notes where the match lies. The slot is then read again by its offset, so that
// recordData() describes that record.
int CKVXDBUser::findUserOfClass(std::uint16_t userClass, kvx::SecureBytes& data) {
    try {
        Access access(*this, Mode::Read);
        std::uint32_t found = 0;
        bool any = false;
        walkLive([&](std::uint32_t at, std::span<const std::uint8_t> slot) {
            const KVXDBRecordPrefix p = kvx::decodePrefix(slot.data());
            if (p.type != kvx::kUserRecordType) return false;
            const auto recordData = slot.subspan(kvx::kPrefixSize, kvx::dataLength(p));
            // The class is a 16-bit value, so the data must reach two bytes past its offset; a
            // shorter record is passed over instead of being read beyond its end.
            if (recordData.size() < kvx::kUserRecordClassAt + 2 ||
                win::loadU16(recordData.data() + kvx::kUserRecordClassAt) != userClass)
                return false;
            found = at;
            // The assignment both records the match and returns true, which ends the walk at the
            // first one.
            return any = true;
        });
        if (!any) return 0;
        readLiveSlot(found);
        const auto bytes = recordData();
        data.assign(bytes.begin(), bytes.end());
        return 1;
    } catch (const CKVXException&) {
        return 0;
    }
}

bool CKVXDBUser::MakeIndexEntry(std::span<const std::uint8_t> stored, kvx::IndexEntry& entry) {
    kvx::SecureBytes converted;
    // Starts at the stored bytes, but convertedForIndex() may point it into converted, which must
    // therefore live as long as slot is used.
    std::span<const std::uint8_t> slot = stored;
    if (!convertedForIndex(stored, converted, slot)) return false;
    const KVXDBRecordPrefix p = kvx::decodePrefix(slot.data());
    const auto data = slot.subspan(kvx::kPrefixSize, kvx::dataLength(p));
    // A record that does not hold together gives no entry.
    try {
        kvx::checkUserRecordData(data);
    } catch (const CKVXException&) {
        return false;
    }
    // The first entry of the length table belongs to the public key, whose bytes follow the fixed
    // part directly. With a length of 60, the key is the 60 bytes starting at
    // kUserRecordFixedSize. The check above has matched the lengths to the data, so the range
    // holds.
    const std::size_t keyLength = win::loadU16(data.data() + kvx::kUserRecordAreaLengthsAt);
    entry.name = upperName(data, kvx::kUserRecordNameAt);
    if (entry.name.empty()) return false;
    std::copy_n(data.begin() + kvx::kUserRecordIdAt, entry.id.size(), entry.id.begin());
    const auto key = data.subspan(kvx::kUserRecordFixedSize, keyLength);
    entry.blob.assign(key.begin(), key.end());
    return true;
}
