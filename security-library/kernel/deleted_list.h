#pragma once
// CKVXDELETELIST: the identifiers of every record of the delete-list
// database, held sorted in one array so that the label code can ask, for
// each access-list entry it reads, whether the user was deleted: a halving
// search, no allocation. Each process loads its own copy at start and after
// each addition it makes itself.
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "security-library/core/uuid.h"

class CKVXKernel;
class CKVXUSER;

class CKVXDELETELIST {
  public:
    explicit CKVXDELETELIST(CKVXKernel& kernel) : kernel_(kernel) {}

    // Rebuilds the list from the kernel's delete-list database (empty when
    // it has none or it is closed). A record that cannot be read ends the
    // load: the identifiers read before it are kept, sorted.
    void Load();
    // 1 when the identifier (20 bytes) is on the list.
    int IsDeleted(const std::uint8_t* id) const;
    int IsDeleted(const tdKVXUUID& id) const { return IsDeleted(id.id); }
    // Stores the user's delete-list record (only a local user's is kept) and
    // loads the list again. 1, or throws CKVXException.
    int Add(const CKVXUSER& user);

    std::int32_t Count() const;

  private:
    CKVXKernel& kernel_;
    // Readers (lookups from several threads) share; a load replaces both.
    mutable std::shared_mutex mutex_;
    std::unique_ptr<tdKVXUUID[]> ids_;
    std::int32_t count_ = 0;
};
