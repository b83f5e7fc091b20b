#include "platform/enterprise/hvadb32.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/enterprise/backend.h"
#include "platform/enterprise/t32db7.h"
#include "platform/enterprise/user_records.h"
#include "platform/win/text.h"

namespace ent = osv::enterprise;

namespace {

constexpr int32_t kKnownWithKeys = 0;
constexpr int32_t kNotKnown = 1;
constexpr int32_t kRefused = 65;
constexpr int32_t kKnownWithoutKeys = 71;
// A user name field holds at most this many bytes.
constexpr std::size_t kNameRoom = 100;

}  // namespace

namespace {

// The exported slot offered under the name, checked; nullopt otherwise.
std::optional<ent::Bytes> offeredSlot(const char* consoleDb, const char* userName) {
    const std::size_t nameLength = strnlen(userName, kNameRoom + 1);
    if (nameLength == 0 || nameLength > kNameRoom) return std::nullopt;
    const std::string name = osv::win::toUpper(std::string_view(userName, nameLength));
    auto user = ent::openBackend(consoleDb, ent::OpenMode::Existing)->findUser(name);
    if (!user || user->kind != ent::UserKind::Exported) return std::nullopt;
    const auto checked = ent::inspectExportedSlot(user->record);
    if (!checked || checked->size > ent::kUserBufferSize) return std::nullopt;
    user->record.resize(checked->size);
    return std::move(user->record);
}

}  // namespace

HVADB_API int32_t HVADB_KVXReadUserRecord(const char* consoleDb, const char* userName, int32_t /*mode*/,
                                          uint8_t* buffer8192) {
    if (!consoleDb || !userName || !buffer8192) return kNotKnown;
    try {
        const std::size_t nameLength = strnlen(userName, kNameRoom + 1);
        if (nameLength == 0 || nameLength > kNameRoom) return kNotKnown;
        const std::string name = osv::win::toUpper(std::string_view(userName, nameLength));
        const auto user = ent::openBackend(consoleDb, ent::OpenMode::Existing)->findUser(name);
        if (!user) return kNotKnown;
        if (user->kind == ent::UserKind::Refused) return kRefused;
        // A stored record is checked again: the store is outside input too.
        const auto& record = user->record;
        const bool exported = user->kind == ent::UserKind::Exported;
        const auto checked = exported ? ent::inspectExportedSlot(record) : ent::inspectPublicRecord(record);
        if (!checked || checked->size > ent::kUserBufferSize) return kNotKnown;
        std::memset(buffer8192, 0, ent::kUserBufferSize);
        std::memcpy(buffer8192, record.data(), checked->size);
        return exported ? kKnownWithKeys : kKnownWithoutKeys;
    } catch (...) {
        return kNotKnown;
    }
}

HVADB_API int32_t HVADB_WSInstallWriteUserRecord(const char* consoleDb, const uint8_t* buffer8192) {
    if (!consoleDb || !buffer8192) return 0;
    try {
        const std::span<const uint8_t> buffer(buffer8192, ent::kUserBufferSize);
        const auto user = ent::inspectExportedSlot(buffer);
        if (!user) return 0;
        ent::openBackend(consoleDb, ent::OpenMode::Existing)
            ->putReport(
                ent::ReportedUser{user->name, ent::Bytes(buffer.begin(), buffer.begin() + user->size)});
        return 1;
    } catch (...) {
        return 0;
    }
}

HVADB_API int32_t HVADB_IsUserDeletedByConsole(const char* consoleDb, const uint8_t* identifier16) {
    if (!consoleDb || !identifier16) return -1;
    try {
        ent::Identifier id{};
        std::memcpy(id.data(), identifier16, id.size());
        return ent::openBackend(consoleDb, ent::OpenMode::Existing)->isDeleted(id) ? 1 : 0;
    } catch (...) {
        return -2;
    }
}

HVADB_API int32_t HVADB_EnumUserIDs(const char* consoleDb, int32_t /*systemUsers*/,
                                    HVADB_AddUserIdProc callback) {
    if (!consoleDb || !callback) return 1;
    std::vector<std::string> names;
    try {
        for (const auto& u : ent::openBackend(consoleDb, ent::OpenMode::Existing)->users()) {
            if (u.kind == ent::UserKind::Exported && ent::inspectExportedSlot(u.record))
                names.push_back(u.name);
        }
    } catch (...) {
        return 1;
    }
    // The store is closed before the caller's code runs.
    for (const auto& n : names) callback(n.c_str());
    return 0;
}

HVADB_API int32_t HVADB_ReadUserRecord(const char* consoleDb, const char* userId, int32_t /*systemUsers*/,
                                       uint8_t* buffer8192) {
    if (!consoleDb || !userId || !buffer8192) return 1;
    try {
        const auto slot = offeredSlot(consoleDb, userId);
        if (!slot) return 1;
        std::memset(buffer8192, 0, ent::kUserBufferSize);
        std::memcpy(buffer8192, slot->data(), slot->size());
        return 0;
    } catch (...) {
        return 1;
    }
}

namespace {

// An open deleted-users table: the walk state T32DB7 keeps, and the store
// its pages come from.
struct OpenDelUsers {
    TDB_TABLE table{};
    std::unique_ptr<ent::Backend> db;
};

// The tables this library opened and not yet closed: a handle is trusted
// only when it is one of them.
std::mutex openTablesMutex;
std::map<const void*, OpenDelUsers*> openTables;

int32_t fetchDeletedUsers(void* source, int64_t afterSequence, TDB_ROW* rows, int32_t room) {
    try {
        auto* open = static_cast<OpenDelUsers*>(source);
        const auto page = open->db->deletedUsersAfter(afterSequence, static_cast<std::size_t>(room));
        int32_t n = 0;
        for (const auto& listed : page) {
            if (n == room) break;
            TDB_ROW& row = rows[n++];
            std::memset(&row, 0, sizeof row);
            row.sequence = listed.sequence;
            // The store keeps the 16 identifying bytes; the 4 further bytes of
            // every identifier a workstation makes are zero.
            std::memcpy(row.identifier, listed.user.identifier.data(), listed.user.identifier.size());
            const std::size_t length = std::min(listed.user.name.size(), sizeof row.name - 1);
            std::memcpy(row.name, listed.user.name.data(), length);
        }
        return n;
    } catch (...) {
        return -1;
    }
}

OpenDelUsers* openTableOf(const THVDB_DELUSERS* block) {
    if (!block || !block->table) return nullptr;
    std::lock_guard lock(openTablesMutex);
    const auto found = openTables.find(block->table);
    return found == openTables.end() ? nullptr : found->second;
}

}  // namespace

HVADB_API int16_t THVDB_OpenDelUsers(THVDB_DELUSERS* block, const char* path) {
    if (!block) return 1;
    std::string where;
    if (path) {
        where = path;
    } else if (block->table) {
        const char* area = static_cast<const char*>(block->table) + kThvdbWorkAreaPathOffset;
        const std::size_t length = strnlen(area, kThvdbWorkAreaSize - kThvdbWorkAreaPathOffset);
        if (length == kThvdbWorkAreaSize - kThvdbWorkAreaPathOffset) {
            block->table = nullptr;
            return 1;
        }
        where.assign(area, length);
    }
    block->table = nullptr;
    if (where.empty()) return 1;
    try {
        auto open = std::make_unique<OpenDelUsers>();
        open->db = ent::openBackend(where, ent::OpenMode::Existing);
        // A store without the table fails here rather than at the first read.
        open->db->deletedUsersAfter(0, 0);
        open->table.magic = kTdbTableMagic;
        open->table.source = open.get();
        open->table.fetch = fetchDeletedUsers;
        {
            std::lock_guard lock(openTablesMutex);
            openTables.emplace(&open->table, open.get());
        }
        block->table = &open.release()->table;
        return 0;
    } catch (...) {
        return 1;
    }
}

HVADB_API int16_t THVDB_KVXToDelUserData(THVDB_DELUSERS* block) {
    const OpenDelUsers* open = openTableOf(block);
    if (!open || !block->recordBuffer || !open->table.haveCurrent) return 1;
    const TDB_ROW& row = open->table.current;
    uint8_t* out = block->recordBuffer;
    std::memset(out, 0, kThvdbDelUserRecordSize);
    const std::size_t nameLength = strnlen(row.name, kThvdbDelUserNameSize - 1);
    std::memcpy(out + kThvdbDelUserNameOffset, row.name, nameLength);
    std::memcpy(out + kThvdbDelUserIdOffset, row.identifier, kThvdbDelUserIdSize);
    return 0;
}

HVADB_API int16_t THVDB_CloseDelUsers(THVDB_DELUSERS* block) {
    if (!block) return 1;
    OpenDelUsers* open = openTableOf(block);
    block->table = nullptr;
    if (!open) return 0;
    {
        std::lock_guard lock(openTablesMutex);
        openTables.erase(&open->table);
    }
    delete open;
    return 0;
}
