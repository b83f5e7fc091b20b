#pragma once
// CKVXDBHistory: HVHIST.OSV in the "Product" folder: one password-history
// block per user. A block starts with the user's 20-byte identifier, and the
// u32 at its offset 22 is its length.
#include <cstdint>
#include <span>

#include "security-library/kernel/database.h"

namespace osv::kvx {

constexpr std::size_t kHistoryLengthAt = 22;
// Room callers give a block that is read back.
constexpr std::size_t kHistoryBlockRoom = 8192;

}  // namespace osv::kvx

class CKVXDBHistory : public CKVXDatabase {
  public:
    explicit CKVXDBHistory(CKVXKernel& kernel);

    // Stores the block (as many bytes as its length word says), signed by
    // the current user, over the user's block when there is one. 1, or
    // throws CKVXException (7 when the length word is below 26, beyond the
    // bytes given or too large for a record).
    int Put(std::span<const std::uint8_t> block);
    // Reads the block of the user whose identifier starts `block` (10 when
    // there is none; 16 for a bad signature when verify is set): the 8164
    // bytes after the record's prefix go into `block`, which holds 8192. 0
    // with the status filled on failure.
    int Get(std::span<std::uint8_t, osv::kvx::kHistoryBlockRoom> block, tdKVXVALIDATE* status, int verify);
};
