#pragma once
// Where the records of the user, mini and delete-list databases keep what the
// database layer looks at (offsets into the record's data). The records
// themselves are written and read by the user object.
#include <cstddef>
#include <cstdint>
#include <span>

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
constexpr std::uint16_t kLocalUserOrigin = 3501;

// User classes the database finds by.
constexpr std::uint16_t kSuperUserClass = 4001;
constexpr std::uint16_t kPrimaryUserClass = 4002;

// The data length a record's fixed part announces: the fixed size plus its
// area lengths; 0 when `data` is shorter than the fixed part.
std::size_t announcedDataLength(std::span<const std::uint8_t> data, std::size_t fixedSize,
                                std::size_t lengthsAt, std::size_t areaCount);

}  // namespace osv::kvx
