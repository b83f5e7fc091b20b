/*
 * Keeps a label's entries in order and converts them to and from part B, the entries laid end to
 * end. Encode drops deleted identifiers before it writes, and Decode rebuilds the entries by
 * walking the bytes. Changes made through Append, RemoveUser or GetEntries do not reach PartB
 * until the next Encode.
 */
#include "security-library/protection/acl_list.h"

#include <limits>

#include "platform/win/byte_order.h"
#include "security-library/core/status.h"
#include "security-library/kernel/deleted_list.h"

namespace kvx = osv::kvx;
namespace win = osv::win;
using namespace osv::kvx::label;

void CKVXACLLIST::Clear() {
    entries_.clear();
}

void CKVXACLLIST::Append(std::unique_ptr<CKVXACLENTRY> entry) {
    entries_.push_back(std::move(entry));
}

CKVXACLENTRY& CKVXACLLIST::Find(const tdKVXUUID& id) {
    const CKVXUUID wanted(id);
    CKVXACLENTRY* group = nullptr;
    for (auto& entry : entries_) {
        if (entry->Id != wanted) continue;
        if (entry->EntryType == kEntryUser) return *entry;
        // No return here: a user entry further on still takes precedence, and a later group entry
        // replaces this one.
        if (entry->EntryType == kEntryGroup) group = entry.get();
    }
    if (!group) kvx::raise(kvx::kNotFound);
    return *group;
}

const CKVXACLENTRY& CKVXACLLIST::Find(const tdKVXUUID& id) const {
    return const_cast<CKVXACLLIST*>(this)->Find(id);
}

bool CKVXACLLIST::Contains(const tdKVXUUID& id) const {
    try {
        Find(id);
        return true;
    } catch (const CKVXException&) {
        return false;
    }
}

void CKVXACLLIST::RemoveUser(const tdKVXUUID& id) {
    const CKVXUUID wanted(id);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->Id == wanted && (*it)->EntryType == kEntryUser) {
            entries_.erase(it);
            // Leaves at once, since erase has invalidated the iterator; a second user entry with
            // the same identifier stays.
            return;
        }
    }
    kvx::raise(kvx::kNotFound);
}

void CKVXACLLIST::DropDeleted(const CKVXDELETELIST& deleted) {
    std::erase_if(entries_, [&](const auto& entry) { return deleted.IsDeleted(entry->Id.Get()) != 0; });
}

void CKVXACLLIST::Encode(const CKVXDELETELIST& deleted) {
    DropDeleted(deleted);
    // Built aside, so an oversized result leaves the previous partB_ in place, though deleted
    // entries are already gone. With 298-byte entries, 219 take 65262 bytes and fit, while 220
    // take 65560 and fail.
    std::vector<std::uint8_t> encoded;
    for (const auto& entry : entries_) entry->Encode(encoded);
    if (encoded.size() > std::numeric_limits<std::uint16_t>::max()) kvx::raise(kvx::kBadArea);
    partB_ = std::move(encoded);
}

void CKVXACLLIST::Decode(const std::uint8_t* partB, std::size_t length) {
    entries_.clear();
    partB_.assign(partB, partB + length);
    try {
        std::size_t at = 0;
        while (at < length) {
            if (length - at < kEntryHeaderSize) kvx::raise(kvx::kBadArea);
            auto entry = std::make_unique<CKVXACLENTRY>();
            entry->ParseImage(partB + at);
            const std::size_t wrapped = win::loadU16(partB + at + kEntryWrappedLengthAt);
            // Compares by subtraction, which cannot wrap because the check above left at least a
            // header. For 340 bytes, a first entry of 42 + 256 leaves 42, enough for a second with
            // no wrapped key.
            if (length - at - kEntryHeaderSize < wrapped) kvx::raise(kvx::kBadArea);
            const std::uint8_t* key = partB + at + kEntryHeaderSize;
            entry->WrappedKey.assign(key, key + wrapped);
            at += kEntryHeaderSize + wrapped;
            entries_.push_back(std::move(entry));
        }
    } catch (...) {
        entries_.clear();
        throw;
    }
}
