/*
 * Stores and reads back one variable-length block per user, found by the identifier at its start.
 * Put trusts the length word only after checking it against the bytes given.
 */
#include "security-library/kernel/history_database.h"

#include <algorithm>

#include "platform/win/byte_order.h"
#include "security-library/core/status.h"
#include "security-library/kernel/database_classes.h"

namespace kvx = osv::kvx;
namespace win = osv::win;

CKVXDBHistory::CKVXDBHistory(CKVXKernel& kernel) : CKVXDatabase(kernel, kvx::kHistoryDatabase) {}

int CKVXDBHistory::Put(std::span<const std::uint8_t> block) {
    if (block.size() < kvx::kHistoryLengthAt + 4) kvx::raise(kvx::kBadArea);
    const std::uint32_t length = win::loadU32(block.data() + kvx::kHistoryLengthAt);
    // With 8192 bytes given and a length word of 300, only the first 300 are stored; 25 or 8193 is
    // refused.
    if (length < kvx::kHistoryLengthAt + 4 || length > block.size()) kvx::raise(kvx::kBadArea);
    Access access(*this, Mode::Write);
    requireOpen();
    buildRecord(block.first(length));
    std::uint32_t offset = 0;
    const bool found = FindById(block.data(), offset);
    return storeRecord(found, offset);
}

// The block is both input and output: its first 20 bytes are the search key, then the copy
// overwrites them.
int CKVXDBHistory::Get(std::span<std::uint8_t, kvx::kHistoryBlockRoom> block, tdKVXVALIDATE* status,
                       int verify) {
    return kvx::guardExport(status, [&] {
        Access access(*this, Mode::Read);
        std::uint32_t offset = 0;
        if (!FindById(block.data(), offset)) kvx::raise(kvx::kNotFound);
        const auto slot = readLiveSlot(offset);
        // Checked on the slot as read, before the conversion and before anything reaches the
        // caller.
        if (verify && !VerifyRecord(slot, 0, nullptr)) kvx::raise(kvx::kBadSignature);
        convertRecordBuffer();
        // Everything after the prefix: the block, its signature block and
        // zeros.
        const std::uint8_t* after = RecordBuffer() + kvx::kPrefixSize;
        // The copy is 8164 bytes, so the last 28 of the caller's 8192 keep their old content.
        std::copy(after, after + (kvx::kRecordLimit - kvx::kPrefixSize), block.begin());
        return 1;
    });
}
