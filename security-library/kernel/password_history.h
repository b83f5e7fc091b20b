#pragma once
// The password history: per user, the digests of the passwords set before,
// each with the date it was set, oldest first, kept as one record of the
// history database keyed by the user's identifier. A new password may be
// none of them.
//
// Record data (little-endian):
//    0 20 bytes   user identifier
//   20 u16        number of entries n
//   22 u32        data length, 26 + 24 n
//   26 24 n bytes entries: the public date (8 bytes), then the digest (16)
//
// The record comes from a file: it is taken only when its count and length
// agree and fit the bytes read (code 7 otherwise). However deep a user's
// history is set (imported users carry any depth), at most 20 entries are
// kept, so the record always fits the database's 8192-byte limit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/win/secure_memory.h"
#include "security-library/core/value_classes.h"

class CKVXKernel;
class CKVXUSER;

namespace osv::kvx {

constexpr std::uint16_t kMaxHistoryDepth = 20;
constexpr std::size_t kHistoryCountAt = 20;
constexpr std::size_t kHistoryFixedSize = 26;
constexpr std::size_t kHistoryEntrySize = 24;

struct HistoryEntry {
    std::array<std::uint8_t, 8> date{};
    std::array<std::uint8_t, 16> digest{};
};

struct PasswordHistory {
    std::array<std::uint8_t, 20> id{};
    SecureVector<HistoryEntry> entries;  // oldest first
};

// The record data of a history.
SecureBytes EncodeHistory(const PasswordHistory& history);
// The history in record data (or in a block that holds the data and more
// after it). Code 7 unless the length word is 26 + 24 n and within the
// bytes given.
PasswordHistory DecodeHistory(std::span<const std::uint8_t> block);

// The user's history from the database, its signature checked: no entries
// when the user has none; a damaged or badly signed record throws its code.
PasswordHistory ReadHistory(CKVXKernel& kernel, const CKVXUSER& user);

// The history check of a password change. Unless the user's skip-history
// flag is set, the old password's digest must be the user's current one
// (else code 9) and the new one must differ from it (else code 21); the new
// digest may be none of the history's (code 21). Clears the skip-history
// flag.
void HistoryCheck(CKVXKernel& kernel, CKVXUSER& user, const CKVXPASSHASH& newDigest,
                  const CKVXPASSHASH& oldDigest);

// Records the new digest, dated now, as the user's latest entry: the history
// keeps min(depth, 20) places (none for depth 0), the oldest entry dropped
// first. A history longer than the places left keeps its newest entries; a
// shorter one leaves zero places between its entries and the new one.
// Stored over the user's record, signed by the current user.
void HistoryUpdate(CKVXKernel& kernel, const CKVXUSER& user, const CKVXPASSHASH& newDigest);

}  // namespace osv::kvx
