#include "platform/enterprise/hvadb32.h"

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/enterprise/backend.h"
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
