#include "platform/enterprise/pexdb32.h"

#include <cstring>
#include <mutex>
#include <set>

#include "platform/enterprise/audit_db_record.h"
#include "platform/enterprise/backend.h"

namespace ent = osv::enterprise;

namespace {

constexpr int16_t kOk = 0;
constexpr int16_t kFailed = 1;

struct AuditHandle {
    std::unique_ptr<ent::Backend> db;
};

// The states this library made and has not closed: an area is believed only
// when it names one of them, so a stale or never-opened area is harmless.
std::mutex& liveMutex() {
    static std::mutex m;
    return m;
}
std::set<AuditHandle*>& live() {
    static std::set<AuditHandle*> s;
    return s;
}

void storeHandle(void* area, AuditHandle* h) {
    std::memset(area, 0, kPexdbHandleAreaSize);
    std::memcpy(area, &h, sizeof h);
}

AuditHandle* handleOf(void* area) {
    if (!area) return nullptr;
    AuditHandle* h = nullptr;
    std::memcpy(&h, area, sizeof h);
    std::lock_guard lock(liveMutex());
    return live().count(h) ? h : nullptr;
}

}  // namespace

PEXDB_API int16_t THVDB_OpenAudit(void* area, const char* path) {
    if (!area) return kFailed;
    storeHandle(area, nullptr);
    if (!path || !*path) return kFailed;
    try {
        auto h = std::make_unique<AuditHandle>();
        h->db = ent::openBackend(path, ent::OpenMode::Existing);
        h->db->checkAuditTable();
        {
            std::lock_guard lock(liveMutex());
            live().insert(h.get());
        }
        storeHandle(area, h.release());
        return kOk;
    } catch (...) {
        return kFailed;
    }
}

PEXDB_API int16_t THVDB_WriteAuditRecord(void* area, const uint8_t* record) {
    AuditHandle* h = handleOf(area);
    if (!h || !record) return kFailed;
    try {
        const auto row = ent::decodeAuditDbRecord(
            std::span<const uint8_t, ent::kAuditDbRecordSize>(record, ent::kAuditDbRecordSize));
        if (!row) return kFailed;
        h->db->appendAudit(*row);
        return kOk;
    } catch (...) {
        return kFailed;
    }
}

PEXDB_API void THVDB_CloseAudit(void* area) {
    AuditHandle* h = handleOf(area);
    if (!h) return;
    {
        std::lock_guard lock(liveMutex());
        live().erase(h);
    }
    storeHandle(area, nullptr);
    delete h;
}
