/*
 * Keeps a user's earlier password digests as one database record and tests a new password against
 * them. ReadHistory fetches and decodes the record. HistoryCheck only reads it, while
 * HistoryUpdate reads it again, shifts the entries and stores the result through EncodeHistory.
 * Both take the new digest, so that must be computed before either is called.
 */
#include "security-library/kernel/password_history.h"

#include <algorithm>

#include "platform/win/byte_order.h"
#include "security-library/core/status.h"
#include "security-library/kernel/kernel.h"
#include "security-library/kernel/password_digest.h"

namespace osv::kvx {

SecureBytes EncodeHistory(const PasswordHistory& history) {
    const std::size_t n = history.entries.size();
    const std::size_t length = kHistoryFixedSize + kHistoryEntrySize * n;
    // The count must fit its u16 field and the whole record the database's room. With 20 entries
    // the length is 26 + 24 * 20 = 506.
    if (n > 0xFFFF || length > kHistoryBlockRoom) raise(kBadArea);
    SecureBytes data(length, 0);
    std::copy(history.id.begin(), history.id.end(), data.begin());
    win::storeU16(data.data() + kHistoryCountAt, static_cast<std::uint16_t>(n));
    win::storeU32(data.data() + kHistoryLengthAt, static_cast<std::uint32_t>(length));
    std::uint8_t* at = data.data() + kHistoryFixedSize;
    for (const HistoryEntry& e : history.entries) {
        at = std::copy(e.date.begin(), e.date.end(), at);
        at = std::copy(e.digest.begin(), e.digest.end(), at);
    }
    return data;
}

PasswordHistory DecodeHistory(std::span<const std::uint8_t> block) {
    if (block.size() < kHistoryFixedSize) raise(kBadArea);
    const std::size_t n = win::loadU16(block.data() + kHistoryCountAt);
    const std::uint32_t length = win::loadU32(block.data() + kHistoryLengthAt);
    // The count and the length word must agree before the count sizes anything: n = 2 needs a
    // length of 74, and the block must hold those 74 bytes. This bounds the copying below.
    if (length != kHistoryFixedSize + kHistoryEntrySize * n || length > block.size()) raise(kBadArea);
    PasswordHistory history;
    std::copy_n(block.begin(), history.id.size(), history.id.begin());
    history.entries.resize(n);
    const std::uint8_t* at = block.data() + kHistoryFixedSize;
    for (HistoryEntry& e : history.entries) {
        std::copy_n(at, e.date.size(), e.date.begin());
        std::copy_n(at + e.date.size(), e.digest.size(), e.digest.begin());
        at += kHistoryEntrySize;
    }
    return history;
}

PasswordHistory ReadHistory(CKVXKernel& kernel, const CKVXUSER& user) {
    if (!kernel.HistoryDb) raise(kNotOpen);
    // One buffer serves both ways: the user's identifier goes in at its start as the key, and the
    // record found comes back in it.
    SecureArray<kHistoryBlockRoom> block;
    user.Id.Get20(block->data());
    tdKVXVALIDATE status{};
    if (!kernel.HistoryDb->Get(*block, &status, 1)) {
        // Only "not found" means an empty history; other failures are raised, so an unreadable
        // record is not taken for a user without one.
        if (status.code != kNotFound) raise(status.code, status.reason);
        PasswordHistory none;
        user.Id.Get20(none.id.data());
        return none;
    }
    return DecodeHistory(*block);
}

void HistoryCheck(CKVXKernel& kernel, CKVXUSER& user, const CKVXPASSHASH& newDigest,
                  const CKVXPASSHASH& oldDigest) {
    // The flag skips just the two comparisons with the current password. The search through the
    // stored entries below runs in either case.
    if (!user.SkipHistory.IsSet()) {
        if (!SameDigest(user.PasswordDigest, oldDigest)) raise(kLoginFailure);
        if (SameDigest(newDigest, oldDigest)) raise(kPasswordReuse);
    }
    const PasswordHistory history = ReadHistory(kernel, user);
    for (const HistoryEntry& e : history.entries) {
        if (SameDigest(e.digest.data(), newDigest->data())) raise(kPasswordReuse);
    }
    // Reached only when no check has thrown, so a refused password leaves the flag set. The change
    // is made in the user object; nothing is stored here.
    user.SkipHistory.Set(0);
}

void HistoryUpdate(CKVXKernel& kernel, const CKVXUSER& user, const CKVXPASSHASH& newDigest) {
    const std::size_t depth = std::min<std::size_t>(user.History.Get(), kMaxHistoryDepth);
    // Depth 0 leaves before the database is touched, so a record already there stays as it is.
    // Past this point depth - 1 cannot wrap.
    if (depth == 0) return;
    const PasswordHistory old = ReadHistory(kernel, user);

    // The entries after the oldest, as many of the newest as leave the last
    // place free.
    std::size_t first = old.entries.empty() ? 0 : 1;
    const std::size_t moved = old.entries.size() - first;
    // Depth 3 with 5 old entries: first is 1 and moved 4, two more than the 2 free places, so
    // first becomes 3 and the last two entries stay.
    if (moved > depth - 1) first += moved - (depth - 1);

    PasswordHistory now;
    user.Id.Get20(now.id.data());
    now.entries.assign(old.entries.begin() + static_cast<std::ptrdiff_t>(first), old.entries.end());
    // Growing adds zeroed entries at the end. Depth 5 with 3 old entries keeps 2, leaves two zero
    // places and puts the new digest in the fifth.
    now.entries.resize(depth);
    HistoryEntry& latest = now.entries.back();
    writePublicDate(CKVXDATE().Get(), latest.date.data());
    std::copy(newDigest->begin(), newDigest->end(), latest.digest.begin());

    if (!kernel.HistoryDb) raise(kNotOpen);
    kernel.HistoryDb->Put(EncodeHistory(now));
}

}  // namespace osv::kvx
