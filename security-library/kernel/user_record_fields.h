#pragma once
// Where the records of the user, mini and delete-list databases keep what the
// database layer looks at (offsets into the record's data). The records
// themselves are written and read by the user object.
#include <cstddef>
#include <cstdint>

namespace osv::kvx {

// User record: a 362-byte fixed part, then twelve areas whose lengths are
// the u16 words at 320-342, the public key (DER) first.
constexpr std::size_t kUserRecordNameAt = 0;
constexpr std::size_t kUserRecordIdAt = 200;
constexpr std::size_t kUserRecordClassAt = 222;
constexpr std::size_t kUserRecordAreaLengthsAt = 320;
constexpr std::size_t kUserRecordAreaCount = 12;
constexpr std::size_t kUserRecordFixedSize = 362;

// Mini record: a 152-byte fixed part, then eight areas whose lengths are the
// u16 words at 126-140.
constexpr std::size_t kMiniRecordNameAt = 0;
constexpr std::size_t kMiniRecordIdAt = 100;
constexpr std::size_t kMiniRecordAreaLengthsAt = 126;
constexpr std::size_t kMiniRecordAreaCount = 8;
constexpr std::size_t kMiniRecordFixedSize = 152;

// Delete-list record: 136 bytes, name at 0 and identifier at 100.
constexpr std::size_t kDeleteListRecordSize = 136;
constexpr std::size_t kDeleteListRecordNameAt = 0;
constexpr std::size_t kDeleteListRecordIdAt = 100;

// Origins: created on this workstation, or imported (from an exported user
// file or the enterprise database).
constexpr std::uint16_t kLocalUserOrigin = 3501;
constexpr std::uint16_t kImportedUserOrigin = 3502;

// User classes.
constexpr std::uint16_t kSuperUserClass = 4001;
constexpr std::uint16_t kPrimaryUserClass = 4002;
constexpr std::uint16_t kSecondaryUserClass = 4003;
constexpr std::uint16_t kGuestUserClass = 4004;
constexpr std::uint16_t kKeyListUserClass = 4005;   // known only by its public key
constexpr std::uint16_t kInternalUserClass = 4006;  // the library's own users

}  // namespace osv::kvx
