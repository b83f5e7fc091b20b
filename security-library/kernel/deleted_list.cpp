#include "security-library/kernel/deleted_list.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/user_records.h"

namespace kvx = osv::kvx;

namespace {

bool lessUuid(const tdKVXUUID& a, const tdKVXUUID& b) {
    return kvx::compareUuid(a.id, b.id) < 0;
}

}  // namespace

void CKVXDELETELIST::Load() {
    std::unique_ptr<tdKVXUUID[]> ids;
    std::int32_t count = 0;
    CKVXDBDeleteList* db = kernel_.DeleteListDb.get();
    try {
        if (db && db->IsOpen()) {
            // Counted with the cursor that reads them: a slot that cannot be
            // read ends both walks at the same place.
            std::int32_t live = 0;
            for (int ok = db->FindFirst(); ok; ok = db->FindNext()) ++live;
            if (live > 0) {
                // One allocation for the whole list.
                ids = std::make_unique<tdKVXUUID[]>(static_cast<std::size_t>(live));
                for (int ok = db->FindFirst(); ok && count < live; ok = db->FindNext()) {
                    const auto data = db->CurrentData();
                    kvx::checkDeleteListRecordData(data);
                    std::memcpy(&ids[count], data.data() + kvx::kDeleteListRecordIdAt, sizeof(tdKVXUUID));
                    ++count;
                }
            }
        }
    } catch (const CKVXException&) {
        // A record that cannot be read ends the load; what was read stays.
    } catch (const osv::win::FileException&) {
    }
    if (count > 0) std::sort(ids.get(), ids.get() + count, lessUuid);
    std::unique_lock lock(mutex_);
    ids_ = std::move(ids);
    count_ = count;
}

int CKVXDELETELIST::IsDeleted(const std::uint8_t* id) const {
    tdKVXUUID key;
    std::memcpy(&key, id, sizeof key);
    std::shared_lock lock(mutex_);
    return count_ > 0 && std::binary_search(ids_.get(), ids_.get() + count_, key, lessUuid) ? 1 : 0;
}

int CKVXDELETELIST::Add(const CKVXUSER& user) {
    if (!kernel_.DeleteListDb) kvx::raise(kvx::kNotOpen);
    kernel_.DeleteListDb->Put(user);
    Load();
    return 1;
}

std::int32_t CKVXDELETELIST::Count() const {
    std::shared_lock lock(mutex_);
    return count_;
}
