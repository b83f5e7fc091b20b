#pragma once
// CKVXACLLIST: a label's access list, in order, and part B as last encoded
// or read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "security-library/protection/acl_entry.h"

class CKVXDELETELIST;

class CKVXACLLIST {
  public:
    using Entries = std::vector<std::unique_ptr<CKVXACLENTRY>>;

    void Clear();
    void Append(std::unique_ptr<CKVXACLENTRY> entry);
    std::size_t Size() const { return entries_.size(); }
    Entries& GetEntries() { return entries_; }
    const Entries& GetEntries() const { return entries_; }

    // The first user entry (3401) with the identifier; else the last group
    // entry (3402) with it; else NotFound (10, 0).
    CKVXACLENTRY& Find(const tdKVXUUID& id);
    const CKVXACLENTRY& Find(const tdKVXUUID& id) const;
    bool Contains(const tdKVXUUID& id) const;
    // Removes the first user entry with the identifier; NotFound (10, 0)
    // when there is none. Group entries are never removed by it.
    void RemoveUser(const tdKVXUUID& id);
    // Drops the entries whose identifier is on the deleted list.
    void DropDeleted(const CKVXDELETELIST& deleted);

    // Drops deleted identifiers, then encodes part B from the entries that
    // remain. Part B over 65535 bytes is BadArea (7, 0): its length is a
    // 16-bit field.
    void Encode(const CKVXDELETELIST& deleted);
    // Replaces the entries by those of part B (`length` bytes), which is kept
    // as read: fewer than 42 bytes left, or fewer than an entry's wrapped key
    // says, is BadArea (7, 0); the entry checks give (2, n). On failure the
    // list is left empty.
    void Decode(const std::uint8_t* partB, std::size_t length);

    // Part B as last encoded or decoded.
    const std::vector<std::uint8_t>& PartB() const { return partB_; }
    std::uint32_t PartBLength() const { return static_cast<std::uint32_t>(partB_.size()); }

  private:
    Entries entries_;
    std::vector<std::uint8_t> partB_;
};
