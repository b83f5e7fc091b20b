/*
 * Describes the public user record twice: as a struct of typed values and as a table that ties
 * each member to its byte offset in the record. The offsets live only in the table, so the
 * struct's own memory layout does not matter. Two compile-time checks hold the table to the
 * record's size, which means a change to a member's type or place has to be made in both and still
 * add up.
 */
#pragma once
// The public user record tdKVXUSER field by field: 318 bytes, little-endian,
// which programs exchange and which open every user record. The word at 286
// belongs to no field: the library leaves it as it finds it.
#include <array>
#include <cstddef>
#include <cstdint>

#include "security-library/kernel/record_layout.h"

// Values in host form, not an image of the record, so it must not be copied to or from record
// bytes as a whole. With usual alignment the compiler puts rights at 272, after two bytes of
// padding, while the record has it at 270. Members start at zero, so an unfilled one reads as 0 or
// an empty field.
struct KVXUserFields {
    std::array<std::uint8_t, 100> name{};
    std::array<std::uint8_t, 100> description{};
    std::array<std::uint8_t, 20> id{};
    std::uint16_t origin = 0;
    std::uint16_t userClass = 0;
    std::uint16_t reservedFlagWord = 0;
    std::array<std::uint8_t, 8> lastLogon{};
    std::array<std::uint8_t, 8> secondDate{};
    std::array<std::uint8_t, 8> keyDate{};
    std::array<std::uint8_t, 8> lastChange{};
    std::array<std::uint8_t, 8> passwordDate{};
    std::uint16_t disabled = 0;
    std::uint16_t loggable = 0;
    std::uint32_t rights = 0;
    std::uint16_t maxLife = 0;
    std::uint16_t minLife = 0;
    std::uint16_t prompt = 0;
    std::uint16_t grace = 0;
    std::uint16_t minLength = 0;
    std::uint16_t history = 0;
    std::uint16_t caseSensitive = 0;
    std::uint16_t oneTime = 0;
    std::uint16_t reservedFlag = 0;
    std::uint16_t lettersAndDigits = 0;
    std::uint16_t mixedCase = 0;
    std::uint16_t mustChange = 0;
    // This member and the next are named after their offsets, 300 and 302. They stay in the table
    // so that their four bytes count as covered.
    std::uint16_t zero300 = 0;
    std::uint16_t zero302 = 0;
    std::uint16_t guestLogons = 0;
    std::uint16_t reservedWord = 0;
    std::uint16_t highAscii = 0;
    std::uint32_t driveLocks = 0;
    std::uint16_t keySize = 0;
    std::uint16_t fullRecord = 0;
};

namespace osv::kvx {

constexpr std::size_t kUserPublicSize = 318;
// The gap between the history depth, which ends at 286, and the case-sensitive word, which starts
// at 288. Code that needs a fixed value here must set it before the record is written.
constexpr std::size_t kUserNotWrittenAt = 286;

// clang-format off
inline constexpr std::array kUserPublicLayout = {
    layout::field<&KVXUserFields::name>("name", 0),
    layout::field<&KVXUserFields::description>("description", 100),
    layout::field<&KVXUserFields::id>("identifier", 200),
    layout::field<&KVXUserFields::origin>("origin", 220),
    layout::field<&KVXUserFields::userClass>("user class", 222),
    layout::field<&KVXUserFields::reservedFlagWord>("reserved flag word", 224),
    layout::field<&KVXUserFields::lastLogon>("last logon date", 226),
    layout::field<&KVXUserFields::secondDate>("second date", 234),
    layout::field<&KVXUserFields::keyDate>("key date", 242),
    layout::field<&KVXUserFields::lastChange>("last change date", 250),
    layout::field<&KVXUserFields::passwordDate>("password date", 258),
    layout::field<&KVXUserFields::disabled>("disabled", 266),
    layout::field<&KVXUserFields::loggable>("loggable", 268),
    layout::field<&KVXUserFields::rights>("rights", 270),
    layout::field<&KVXUserFields::maxLife>("maximum password life", 274),
    layout::field<&KVXUserFields::minLife>("minimum password life", 276),
    layout::field<&KVXUserFields::prompt>("prompt word", 278),
    layout::field<&KVXUserFields::grace>("grace logons", 280),
    layout::field<&KVXUserFields::minLength>("minimum password length", 282),
    layout::field<&KVXUserFields::history>("history depth", 284),
    layout::field<&KVXUserFields::caseSensitive>("case-sensitive", 288),
    layout::field<&KVXUserFields::oneTime>("one-time password", 290),
    layout::field<&KVXUserFields::reservedFlag>("reserved flag", 292),
    layout::field<&KVXUserFields::lettersAndDigits>("letters and digits", 294),
    layout::field<&KVXUserFields::mixedCase>("mixed case", 296),
    layout::field<&KVXUserFields::mustChange>("must change", 298),
    layout::field<&KVXUserFields::zero300>("zero", 300),
    layout::field<&KVXUserFields::zero302>("zero", 302),
    layout::field<&KVXUserFields::guestLogons>("guest logons left", 304),
    layout::field<&KVXUserFields::reservedWord>("reserved word", 306),
    layout::field<&KVXUserFields::highAscii>("8-bit password", 308),
    layout::field<&KVXUserFields::driveLocks>("drive locks", 310),
    layout::field<&KVXUserFields::keySize>("key size", 314),
    layout::field<&KVXUserFields::fullRecord>("full-record flag", 316),
};
// clang-format on
// Everything but the two bytes at 286.
static_assert(layout::endOffset(kUserPublicLayout) == kUserPublicSize);
// The widths add up to 316: 286 bytes up to the gap and 30 from 288 to 318. The end offset alone
// would not notice a word dropped from the middle: the end would still be 318, but the covered
// size would fall to 314 and stop the build.
static_assert(layout::coveredSize(kUserPublicLayout) == kUserPublicSize - 2);

}  // namespace osv::kvx
